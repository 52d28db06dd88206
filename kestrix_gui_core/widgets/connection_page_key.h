#pragma once

#include "kestrix_gui_core/widgets/connection_page_state.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace kestrix {

// The handle through which the shell reaches the connection page's state: the shell owns the
// key and hands it to the page builder; the page puts its state into it while it lives.
class ConnectionPageKey : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shell owns the connection page key")
    Q_PROPERTY(
        kestrix::ConnectionPageState *currentState READ currentState WRITE setCurrentState NOTIFY currentStateChanged)

public:
    using QObject::QObject;

    ConnectionPageState *currentState() const { return _state.data(); }
    void setCurrentState(ConnectionPageState *state)
    {
        if (_state == state) {
            return;
        }
        _state = state;
        emit currentStateChanged();
    }

signals:
    void currentStateChanged();

private:
    QPointer<ConnectionPageState> _state;
};

} // namespace kestrix
