#pragma once

#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/widgets/snack_bar.h"
#include "kestrix_gui_core/widgets/snack_bar_controller.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

namespace kestrix {

// Shows short notices one at a time at the bottom of a window, queueing the rest: a notice becomes
// visible when it reaches the front and closes after its duration, by the operator (swipe,
// dismiss, its action) or by code (hide, remove). Its QML view only draws the current notice and
// forwards the operator's input. One per window, owned by the window's shell state.
class SnackBarMessenger : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY currentChanged)
    Q_PROPERTY(QString currentKey READ currentKey NOTIFY currentChanged)
    Q_PROPERTY(QStringList currentLines READ currentLines NOTIFY currentChanged)
    Q_PROPERTY(bool currentBoldFirstLine READ currentBoldFirstLine NOTIFY currentChanged)
    Q_PROPERTY(QString currentControlId READ currentControlId NOTIFY currentChanged)
    Q_PROPERTY(QString currentTone READ currentTone NOTIFY currentChanged)
    Q_PROPERTY(QString currentActionLabel READ currentActionLabel NOTIFY currentChanged)

public:
    explicit SnackBarMessenger(Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~SnackBarMessenger() override;

    // Queues the notice; it shows at once when nothing else is shown.
    SnackBarController *showSnackBar(SnackBar snackBar);
    void hideCurrentSnackBar();
    void removeCurrentSnackBar();
    // The operator closed the current notice: "swipe" or "dismiss".
    Q_INVOKABLE void dismissCurrent(const QString &reasonName);
    // The operator pressed the current notice's action.
    Q_INVOKABLE void triggerCurrentAction();

    SnackBarController *current() const { return _queue.isEmpty() ? nullptr : _queue.first().data(); }
    qsizetype queuedCount() const { return _queue.size(); }
    bool hasCurrent() const { return current() != nullptr; }
    QString currentKey() const;
    QStringList currentLines() const;
    bool currentBoldFirstLine() const;
    QString currentControlId() const;
    QString currentTone() const;
    QString currentActionLabel() const;

signals:
    void currentChanged();

private:
    friend class SnackBarController;

    void _close(SnackBarController *controller, SnackBarClosedReason reason);
    void _showFront();

    Clock &_clock;
    QList<QPointer<SnackBarController>> _queue;
    std::unique_ptr<ClockTimer> _durationTimer;
};

} // namespace kestrix
