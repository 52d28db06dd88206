/*
 * Checks the filter that keeps a repeated diagnostic from being shown again within five seconds.
 * Most cases drive a fake clock by moving one field of the fixture, then ask shouldNotify, which
 * both answers and records the notice. The later cases fill the store to its limit to show that
 * ended windows are forgotten and that the count stays bounded.
 */
#include "kestrix_gui_core/models/robot_diagnostic_deduper.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix;

namespace {

// The clock counts microseconds, so one second is 1'000'000 ticks.
constexpr qint64 kSecond = 1'000'000;

// A deduper whose clock the test sets by hand.
class DeduperWithClock : public ::testing::Test {
protected:
    // The lambda reads the field on each call, so assigning to now is enough to move the deduper's
    // time.
    RobotDiagnosticDeduper deduper{[this] { return now; }};
    qint64 now = 100 * kSecond;

    static RobotDiagnosticEvent event(const char *code, std::optional<qint64> canId = std::nullopt,
                                      RobotDiagnosticLayer layer = RobotDiagnosticLayer::motionLayer)
    {
        return RobotDiagnosticEvent(layer, RobotDiagnosticSeverity::error, QString::fromUtf8(code), canId);
    }
};

} // namespace

TEST_F(DeduperWithClock, SuppressesTheSameKeyForFiveSecondsFromItsLastNotice)
{
    const qint64 start = now;
    struct Step {
        qint64 at;
        bool shown;
    };
    // Offsets count from the start, not from the previous step. The repeat at 4'999'999 is still
    // held back and the one at exactly five seconds passes, so the end of the window is exclusive.
    // The step at 9.9 s is only 4.9 s after the notice shown at 5 s; had it restarted the window,
    // the one at 10 s would be suppressed.
    const std::vector<Step> steps{
        {0, true},
        {4'900'000, false},
        {4'999'999, false},
        {5 * kSecond, true}, // the window restarts here
        {9'900'000, false},  // a suppressed notice does not restart it
        {10 * kSecond, true},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.at);
        now = start + step.at;
        EXPECT_EQ(deduper.shouldNotify(event("MOTION_COMMAND_INVALID")), step.shown);
    }
}

TEST_F(DeduperWithClock, KeysSeparateLayersCodesAndDevices)
{
    EXPECT_TRUE(deduper.shouldNotify(event("A")));
    EXPECT_TRUE(deduper.shouldNotify(event("B")));
    EXPECT_TRUE(deduper.shouldNotify(event("A", 3)));
    EXPECT_TRUE(deduper.shouldNotify(event("A", std::nullopt, RobotDiagnosticLayer::comLayer)));
    EXPECT_FALSE(deduper.shouldNotify(event("A")));
    EXPECT_FALSE(deduper.shouldNotify(event("A", 3)));
}

TEST_F(DeduperWithClock, LetsANoticeThroughAfterTheClockWasSetBack)
{
    EXPECT_TRUE(deduper.shouldNotify(event("A")));
    // The last notice now lies in the future. It must not silence the key until the clock catches
    // up; the notice passes and is recorded at the new time, so the next repeat is suppressed.
    now -= kSecond;
    EXPECT_TRUE(deduper.shouldNotify(event("A")));
    EXPECT_FALSE(deduper.shouldNotify(event("A")));
}

TEST_F(DeduperWithClock, ForgetsEndedWindowsOnceManyKeysAreRemembered)
{
    const qsizetype limit = RobotDiagnosticDeduper::kMaxRememberedKeys;
    // The clock stands still here, so no window can end while the store fills exactly to its
    // limit.
    for (qsizetype i = 0; i < limit; ++i) {
        ASSERT_TRUE(deduper.shouldNotify(event("OLD", i)));
    }
    EXPECT_EQ(deduper.rememberedKeyCount(), limit);

    // Ends all the old windows at once. The next notice finds a full store and clears them,
    // leaving just FRESH and NEWER, and FRESH is still suppressed afterwards because its own
    // window is running.
    now += 5 * kSecond;
    EXPECT_TRUE(deduper.shouldNotify(event("FRESH")));
    EXPECT_TRUE(deduper.shouldNotify(event("NEWER")));
    EXPECT_EQ(deduper.rememberedKeyCount(), 2);
    EXPECT_FALSE(deduper.shouldNotify(event("FRESH")));
}

TEST_F(DeduperWithClock, StaysBoundedWhenAControllerFloodsDistinctKeysWithinOneWindow)
{
    const qsizetype limit = RobotDiagnosticDeduper::kMaxRememberedKeys;
    // Each key gets a later time than the one before it, which lets the oldest be told from the
    // newest when room has to be made.
    for (qsizetype i = 0; i < 4 * limit; ++i) {
        now += 1;
        ASSERT_TRUE(deduper.shouldNotify(event("FLOOD", i)));
        ASSERT_LE(deduper.rememberedKeyCount(), limit);
    }
    // The newest notices are the ones still remembered.
    EXPECT_FALSE(deduper.shouldNotify(event("FLOOD", 4 * limit - 1)));
    // The first key was pushed out long ago, so it is treated as new.
    EXPECT_TRUE(deduper.shouldNotify(event("FLOOD", 0)));
}

TEST(RobotDiagnosticDeduper, DefaultClockSuppressesAnImmediateRepeat)
{
    RobotDiagnosticDeduper deduper;
    const RobotDiagnosticEvent repeated(RobotDiagnosticLayer::comLayer, RobotDiagnosticSeverity::critical,
                                        QStringLiteral("COM_SAFE_MODE_ENTERED"));
    EXPECT_TRUE(deduper.shouldNotify(repeated));
    EXPECT_FALSE(deduper.shouldNotify(repeated));
}
