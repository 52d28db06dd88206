/*
 * Wraps a step so that its end, by success or by exception, sets a flag shared between the
 * coroutine and the test.
 */
#include "support/task_helpers.h"

#include "kestrix_gui_core/utils/guarded_zone.h"

namespace kestrix::testing {

namespace {

QCoro::Task<> runAndFlag(QCoro::Task<> step, std::shared_ptr<bool> ended)
{
    try {
        co_await std::move(step);
    } catch (...) {
        *ended = true;
        // Rethrown so that the guarded start still receives the failure.
        throw;
    }
    *ended = true;
}

} // namespace

std::shared_ptr<bool> startFlowStep(QCoro::Task<> step)
{
    auto ended = std::make_shared<bool>(false);
    startGuarded(runAndFlag(std::move(step), ended));
    return ended;
}

} // namespace kestrix::testing
