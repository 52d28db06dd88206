#include "kestrix_gui_core/utils/shared_future.h"

#include <QCoroTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

using namespace kestrix;
using namespace std::chrono_literals;

namespace {

QCoro::Task<int> addOne(SharedFuture<int> future, std::vector<QString> *trace, QString name)
{
    const int value = co_await future;
    trace->push_back(name);
    co_return value + 1;
}

QCoro::Task<QString> failureText(SharedFuture<> future)
{
    try {
        co_await future;
    } catch (const std::runtime_error &error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return QStringLiteral("no failure");
}

QCoro::Task<int> laterValue(int value)
{
    co_await QCoro::sleepFor(5ms);
    co_return value;
}

} // namespace

TEST(SharedFutureTest, EveryWaiterGetsTheValueAfterTheCompletingCodeHasReturned)
{
    SharedPromise<int> promise;
    std::vector<QString> trace;
    auto first = addOne(promise.future(), &trace, QStringLiteral("first"));
    auto second = addOne(promise.future(), &trace, QStringLiteral("second"));

    promise.complete(41);
    trace.push_back(QStringLiteral("completed"));

    EXPECT_EQ(QCoro::waitFor(first), 42);
    EXPECT_EQ(QCoro::waitFor(second), 42);
    EXPECT_EQ(trace, (std::vector<QString>{"completed", "first", "second"}));
}

TEST(SharedFutureTest, FirstCompletionWinsAndFailuresReachEveryWaiter)
{
    SharedPromise<> promise;
    auto waiter = failureText(promise.future());

    EXPECT_TRUE(promise.completeError(std::runtime_error("lost")));
    EXPECT_FALSE(promise.complete());

    EXPECT_EQ(QCoro::waitFor(waiter), QStringLiteral("lost"));
    EXPECT_EQ(QCoro::waitFor(failureText(promise.future())), QStringLiteral("lost"));
    EXPECT_TRUE(promise.future().hasError());
}

TEST(SharedFutureTest, FinishedFuturesAreAwaitedWithoutSuspending)
{
    std::vector<QString> trace;
    auto task = addOne(SharedFuture<int>::ready(1), &trace, QStringLiteral("ran"));
    EXPECT_EQ(trace, std::vector<QString>{"ran"});
    EXPECT_EQ(QCoro::waitFor(task), 2);
}

TEST(SharedFutureTest, SharedTaskCarriesItsOutcomeAndCallbacksRunQueued)
{
    auto shared = share(laterValue(7));
    bool called = false;
    shared.onFinished([&called] { called = true; });
    EXPECT_FALSE(shared.isFinished());

    EXPECT_EQ(QCoro::waitFor(shared), 7);
    QCoreApplication::processEvents();
    EXPECT_TRUE(called);
    EXPECT_EQ(shared.result(), 7);
}
