#include "kestrix_gui_core/utils/save_chain_steps.h"

#include "kestrix_gui_core/utils/event_loop_turn.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

namespace kestrix {

namespace {

QCoro::Task<void> ignoringFailure(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        // Published by the store itself (its load error); nothing more to do here.
    }
}

} // namespace

QCoro::Task<void> completedTask()
{
    co_return;
}

QCoro::Task<void> runOnNextTurn(SerialTaskQueue::Step step)
{
    co_await nextEventLoopTurn();
    co_await step();
}

void startChainStepIgnoringFailure(QCoro::Task<void> chainStep)
{
    startGuarded(ignoringFailure(std::move(chainStep)));
}

} // namespace kestrix
