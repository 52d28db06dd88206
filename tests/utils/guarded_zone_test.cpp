#include "kestrix_gui_core/utils/guarded_zone.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrix;
using namespace std::chrono_literals;

namespace {

class GuardedZoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        GuardedZone::setHandler([this](const UncaughtError &error) { reported.push_back(error); });
    }
    void TearDown() override { GuardedZone::setHandler(nullptr); }

    std::vector<UncaughtError> reported;
};

QCoro::Task<int> failAfterATimer()
{
    QTimer timer;
    timer.start(1ms);
    co_await timer;
    throw FormatException(QStringLiteral("缺少字段 ip"));
}

} // namespace

TEST_F(GuardedZoneTest, ReportsAnExceptionThatEscapesAStartedTaskAndTheLoopGoesOn)
{
    startGuarded(failAfterATimer());
    ASSERT_TRUE(reported.empty()); // the task is still waiting on its timer

    bool loopStillRuns = false;
    QTimer::singleShot(20ms, [&] { loopStillRuns = true; });
    QCoro::waitFor([&]() -> QCoro::Task<> {
        QTimer timer;
        timer.start(40ms);
        co_await timer;
    }());

    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported.front().type, QStringLiteral("kestrix::FormatException"));
    EXPECT_EQ(reported.front().text, QStringLiteral("缺少字段 ip"));
    EXPECT_TRUE(loopStillRuns);
}

TEST_F(GuardedZoneTest, DescribesStandardAndForeignExceptions)
{
    runGuarded([] { throw std::runtime_error("boom"); });
    runGuarded([] { throw 42; });
    runGuarded([] {});
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0].type, QStringLiteral("std::runtime_error"));
    EXPECT_EQ(reported[0].text, QStringLiteral("boom"));
    EXPECT_EQ(reported[1].type, QStringLiteral("int"));
}

TEST_F(GuardedZoneTest, AFailingHandlerDoesNotEscape)
{
    GuardedZone::setHandler([](const UncaughtError &) { throw std::logic_error("handler failed"); });
    EXPECT_NO_THROW(runGuarded([] { throw std::runtime_error("boom"); }));
}
