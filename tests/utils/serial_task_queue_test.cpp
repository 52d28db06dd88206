#include "kestrix_gui_core/utils/serial_task_queue.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "support/task_outcome.h"

#include <QCoroTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::test::runToOutcome;

namespace {

// A step that records when it starts and ends and takes `delayMs` of event-loop time in between.
SerialTaskQueue::Step recordingStep(std::shared_ptr<QStringList> log, QString name, int delayMs, bool fails = false)
{
    return [log, name, delayMs, fails]() -> QCoro::Task<void> {
        return [](std::shared_ptr<QStringList> log, QString name, int delayMs, bool fails) -> QCoro::Task<void> {
            log->append(name + QStringLiteral(" start"));
            QTimer timer;
            timer.setSingleShot(true);
            timer.start(delayMs);
            co_await timer;
            log->append(name + QStringLiteral(" end"));
            if (fails) {
                throw KestrixException(name + QStringLiteral(" failed"));
            }
        }(log, name, delayMs, fails);
    };
}

QCoro::Task<void> runThree(SerialTaskQueue &queue, std::shared_ptr<QStringList> log, std::shared_ptr<QStringList> results)
{
    // Queued back to back before any of them has finished; the middle one fails.
    auto first = queue.run(recordingStep(log, QStringLiteral("a"), 30));
    auto second = queue.run(recordingStep(log, QStringLiteral("b"), 0, true));
    auto third = queue.run(recordingStep(log, QStringLiteral("c"), 10));
    co_await std::move(first);
    results->append(QStringLiteral("a ok"));
    try {
        co_await std::move(second);
        results->append(QStringLiteral("b ok"));
    } catch (const KestrixException &failure) {
        results->append(failure.message());
    }
    co_await std::move(third);
    results->append(QStringLiteral("c ok"));
}

} // namespace

TEST(SerialTaskQueue, RunsStepsOneAfterAnotherAndAFailureStopsOnlyItsOwnCaller)
{
    SerialTaskQueue queue;
    auto log = std::make_shared<QStringList>();
    auto results = std::make_shared<QStringList>();
    ASSERT_TRUE(runToOutcome(runThree(queue, log, results)).value.has_value());
    EXPECT_EQ(*log, QStringList({QStringLiteral("a start"), QStringLiteral("a end"), QStringLiteral("b start"),
                                 QStringLiteral("b end"), QStringLiteral("c start"), QStringLiteral("c end")}));
    EXPECT_EQ(*results, QStringList({QStringLiteral("a ok"), QStringLiteral("b failed"), QStringLiteral("c ok")}));
    EXPECT_TRUE(queue.idle());
}

TEST(SerialTaskQueue, DrainedWaitsForEveryStepQueuedSoFar)
{
    SerialTaskQueue queue;
    auto log = std::make_shared<QStringList>();
    QCoro::Task<void> pending = queue.run(recordingStep(log, QStringLiteral("slow"), 30));
    EXPECT_FALSE(queue.idle());
    ASSERT_TRUE(runToOutcome(queue.drained()).value.has_value());
    EXPECT_EQ(log->last(), QStringLiteral("slow end"));
    EXPECT_TRUE(runToOutcome(queue.drained()).value.has_value());
}
