#pragma once

#include <QGuiApplication>

namespace kestrix {

// The process's application object: event delivery runs inside the guarded zone, so an
// exception thrown by a slot, a timer or an event handler is reported and the loop goes on.
// Created by the host program (and by UI tests) before anything else.
class GuardedApplication : public QGuiApplication {
    Q_OBJECT

public:
    GuardedApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace kestrix
