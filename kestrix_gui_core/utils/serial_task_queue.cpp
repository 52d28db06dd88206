#include "kestrix_gui_core/utils/serial_task_queue.h"

#include <QCoroSignal>

#include <exception>

namespace kestrix {

namespace {

QCoro::Task<void> waitForTurn(std::shared_ptr<detail::SerialTaskQueueState> state, quint64 ticket)
{
    while (state->finished + 1 < ticket) {
        co_await qCoro(state.get(), &detail::SerialTaskQueueState::advanced, SerialTaskQueue::kTurnCheckInterval);
    }
}

QCoro::Task<void> runInTurn(std::shared_ptr<detail::SerialTaskQueueState> state, quint64 ticket,
                            SerialTaskQueue::Step step)
{
    co_await waitForTurn(state, ticket);
    std::exception_ptr failure;
    try {
        co_await step();
    } catch (...) {
        failure = std::current_exception();
    }
    state->finished = ticket;
    emit state->advanced();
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
    return waitForTurn(_state, _state->issued + 1);
}

} // namespace kestrix
