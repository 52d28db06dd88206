/*
 * Keeps notices in a queue and shows only the front one; the others wait their turn. Every way of
 * closing, whether by action, dismissal, timeout or the controller itself, ends in _close, which
 * takes the notice out, reports the reason and brings up the next. currentChanged tells listeners
 * to read the current notice again, and the accessors at the end return empty values when there is
 * none.
 */
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

namespace kestrix {

QString enumName(SnackBarClosedReason reason)
{
    switch (reason) {
    case SnackBarClosedReason::action:
        return QStringLiteral("action");
    case SnackBarClosedReason::dismiss:
        return QStringLiteral("dismiss");
    case SnackBarClosedReason::swipe:
        return QStringLiteral("swipe");
    case SnackBarClosedReason::hide:
        return QStringLiteral("hide");
    case SnackBarClosedReason::remove:
        return QStringLiteral("remove");
    case SnackBarClosedReason::timeout:
        return QStringLiteral("timeout");
    }
    return {};
}

SnackBarController::SnackBarController(SnackBar snackBar, SnackBarMessenger *messenger)
    : QObject(messenger), _snackBar(std::move(snackBar)), _messenger(messenger)
{
}

void SnackBarController::close()
{
    _messenger->_close(this, SnackBarClosedReason::hide);
}

SnackBarMessenger::SnackBarMessenger(Clock &clock, QObject *parent) : QObject(parent), _clock(clock) {}

SnackBarMessenger::~SnackBarMessenger()
{
    _durationTimer.reset();
}

SnackBarController *SnackBarMessenger::showSnackBar(SnackBar snackBar)
{
    auto *controller = new SnackBarController(std::move(snackBar), this);
    _queue.append(controller);
    // A size of one means the queue was empty, so the notice is shown at once; otherwise _close
    // gets to it later.
    if (_queue.size() == 1) {
        _showFront();
    }
    return controller;
}

void SnackBarMessenger::hideCurrentSnackBar()
{
    if (SnackBarController *controller = current()) {
        _close(controller, SnackBarClosedReason::hide);
    }
}

void SnackBarMessenger::removeCurrentSnackBar()
{
    if (SnackBarController *controller = current()) {
        _close(controller, SnackBarClosedReason::remove);
    }
}

// Any name other than "swipe" counts as a dismissal.
void SnackBarMessenger::dismissCurrent(const QString &reasonName)
{
    if (SnackBarController *controller = current()) {
        _close(controller, reasonName == QLatin1String("swipe") ? SnackBarClosedReason::swipe
                                                                 : SnackBarClosedReason::dismiss);
    }
}

void SnackBarMessenger::triggerCurrentAction()
{
    // The action may run any code, including code that destroys the controller, so it is held
    // weakly and tested again afterwards. If the action closed the notice itself, _close returns
    // early and the first reason stands.
    QPointer<SnackBarController> controller = current();
    if (!controller) {
        return;
    }
    if (controller->_snackBar.onAction) {
        controller->_snackBar.onAction();
    }
    if (controller) {
        _close(controller, SnackBarClosedReason::action);
    }
}

void SnackBarMessenger::_close(SnackBarController *controller, SnackBarClosedReason reason)
{
    const qsizetype index = _queue.indexOf(controller);
    // A notice closes once only; later calls, also from a slot of closed, end here.
    if (index < 0 || controller->_closedReason) {
        return;
    }
    const bool wasFront = index == 0;
    _queue.removeAt(index);
    // Only the front notice has a timer, so dropping one that is still waiting must leave it
    // running.
    if (wasFront) {
        _durationTimer.reset();
    }
    controller->_visible = false;
    controller->_closedReason = reason;
    emit controller->closed(reason);
    // Deferred because callers further up the stack may still be using the controller.
    controller->deleteLater();
    if (wasFront) {
        _showFront();
        // _showFront has already announced a next notice, so only an empty queue is announced
        // here.
        if (_queue.isEmpty()) {
            emit currentChanged();
        }
    }
}

void SnackBarMessenger::_showFront()
{
    SnackBarController *controller = current();
    if (!controller) {
        return;
    }
    controller->_visible = true;
    QPointer<SnackBarController> guard(controller);
    if (!controller->_snackBar.persistent) {
        // The timer is periodic but fires for a notice once, since closing the front notice resets
        // it.
        _durationTimer = _clock.startPeriodic(controller->_snackBar.duration, [this, guard] {
            if (guard) {
                _close(guard, SnackBarClosedReason::timeout);
            }
        });
    }
    emit currentChanged();
    // A slot of currentChanged may have destroyed the controller, hence the second look at the
    // guard.
    if (guard && guard->_snackBar.onVisible) {
        guard->_snackBar.onVisible();
    }
}

QString SnackBarMessenger::currentKey() const
{
    return hasCurrent() ? current()->snackBar().key : QString();
}

QStringList SnackBarMessenger::currentLines() const
{
    return hasCurrent() ? current()->snackBar().content.lines : QStringList();
}

bool SnackBarMessenger::currentBoldFirstLine() const
{
    return hasCurrent() && current()->snackBar().content.boldFirstLine;
}

QString SnackBarMessenger::currentControlId() const
{
    return hasCurrent() ? current()->snackBar().content.controlId : QString();
}

QString SnackBarMessenger::currentTone() const
{
    return hasCurrent() ? current()->snackBar().tone : QString();
}

QString SnackBarMessenger::currentActionLabel() const
{
    return hasCurrent() ? current()->snackBar().actionLabel : QString();
}

} // namespace kestrix
