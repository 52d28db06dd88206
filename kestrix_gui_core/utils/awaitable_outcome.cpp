/*
 * Stores one result and wakes whoever waits for it. Both succeed and fail record the state before
 * emitting settled, so a coroutine resumed by the signal can call result straight away.
 */
#include "kestrix_gui_core/utils/awaitable_outcome.h"

#include <QDeadlineTimer>

#include <qcoro/qcorosignal.h>

namespace kestrix {

bool AwaitableOutcome::succeed(const QVariant &value)
{
    if (_settled) {
        return false;
    }
    _settled = true;
    _value = value;
    emit settled();
    return true;
}

bool AwaitableOutcome::fail(std::exception_ptr error)
{
    if (_settled) {
        return false;
    }
    _settled = true;
    _error = std::move(error);
    emit settled();
    return true;
}

QVariant AwaitableOutcome::result() const
{
    if (_error) {
        std::rethrow_exception(_error);
    }
    return _value;
}

QCoro::Task<bool> AwaitableOutcome::waitFor(std::shared_ptr<AwaitableOutcome> outcome, std::chrono::milliseconds limit)
{
    // One deadline spans the whole loop, so waking without a settled outcome leaves only the
    // remaining time to wait. The outcome is tested first: one already settled gives true even for
    // a zero limit.
    const QDeadlineTimer deadline(limit);
    while (!outcome->isSettled()) {
        const auto remaining = std::chrono::milliseconds(deadline.remainingTime());
        if (remaining.count() <= 0) {
            co_return false;
        }
        // The shared pointer held by this frame keeps the object, and so the signal's connection, alive.
        co_await qCoro(outcome.get(), &AwaitableOutcome::settled, remaining);
    }
    co_return true;
}

} // namespace kestrix
