/*
 * Runs one asynchronous action at a time for a page and announces each change of its state. run()
 * sets the busy state and hands the body to a coroutine, which records a failure, clears the busy
 * state and announces again.
 */
#include "kestrix_gui_core/screens/page_action_runner.h"

#include "kestrix_gui_core/utils/guarded_zone.h"

namespace kestrix {

PageActionRunner::PageActionRunner(QObject *page, std::function<void()> announce, StatusWhileBusy statusWhileBusy,
                                   FailureText failureText)
    : _page(page), _announce(std::move(announce)), _statusWhileBusy(statusWhileBusy),
      _failureText(std::move(failureText))
{
}

void PageActionRunner::run(const QString &label, Body body)
{
    if (_busy) {
        return;
    }
    // Set before announcing, so an action started from within the announcement is refused.
    _busy = true;
    _busyLabel = label;
    if (_statusWhileBusy == StatusWhileBusy::cleared) {
        _statusMessage.reset();
    }
    _errorMessage.reset();
    _announce();
    startGuarded(_runBody(QPointer<QObject>(_page), this, std::move(body)));
}

// Static, with the body held in the coroutine's own parameters, so what its closure captured lives
// until the action ends.
QCoro::Task<void> PageActionRunner::_runBody(QPointer<QObject> page, PageActionRunner *runner, Body body)
{
    std::optional<QString> failure;
    try {
        co_await body();
    } catch (...) {
        // The runner lives as long as its page: without the page it is gone too.
        if (page) {
            failure = runner->_failureText(std::current_exception());
        }
    }
    if (!page) {
        co_return;
    }
    if (failure) {
        runner->_errorMessage = failure;
    }
    // Cleared before the announcement, so a listener may start the next action from it.
    runner->_busy = false;
    runner->_busyLabel.reset();
    runner->_announce();
}

void PageActionRunner::fail(const QString &message)
{
    _errorMessage = message;
    _announce();
}

void PageActionRunner::setStatus(const QString &text)
{
    _statusMessage = text;
    _announce();
}

void PageActionRunner::showStatusAlone(const QString &text)
{
    // setStatus announces, so the error has to go first for both changes to appear together.
    _errorMessage.reset();
    setStatus(text);
}

void PageActionRunner::clearMessages()
{
    _statusMessage.reset();
    _errorMessage.reset();
    _announce();
}

void PageActionRunner::setBusyLabel(const QString &text)
{
    _busyLabel = text;
    _announce();
}

} // namespace kestrix
