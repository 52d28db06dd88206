/*
 * Serialises coroutines with numbered tickets: run() hands out the next number, and each step
 * waits until the one before it is recorded as finished. Every finish completes a shared promise
 * that wakes all waiters to check the counters again.
 */
#include "kestrix_gui_core/utils/serial_task_queue.h"

#include <exception>
#include <utility>

namespace kestrix {

namespace {

QCoro::Task<void> waitForTurn(std::shared_ptr<detail::SerialTaskQueueState> state, quint64 ticket)
{
    // Ticket 3 waits until finished is 2; ticket 1 starts at once.
    while (state->finished + 1 < ticket) {
        const SharedFuture<> advanced = state->advanced.future();
        co_await advanced;
    }
}

QCoro::Task<void> runInTurn(std::shared_ptr<detail::SerialTaskQueueState> state, quint64 ticket,
                            SerialTaskQueue::Step step)
{
    QCoro::Task<void> turn = waitForTurn(state, ticket);
    co_await std::move(turn);
    std::exception_ptr failure;
    try {
        QCoro::Task<void> running = step();
        co_await std::move(running);
    } catch (...) {
        // Held back until the turn is passed on; rethrowing here would leave every later ticket
        // waiting forever.
        failure = std::current_exception();
    }
    state->finished = ticket;
    // Every waiter looks again at the counters; the next advance gets a promise of its own.
    std::exchange(state->advanced, {}).complete();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

SerialTaskQueue::SerialTaskQueue() : _state(std::make_shared<detail::SerialTaskQueueState>()) {}

QCoro::Task<void> SerialTaskQueue::run(Step step)
{
    return runInTurn(_state, ++_state->issued, std::move(step));
}

QCoro::Task<void> SerialTaskQueue::drained()
{
    // Waits as the next ticket would but takes none, so steps queued later are not held up by it.
    return waitForTurn(_state, _state->issued + 1);
}

} // namespace kestrix
