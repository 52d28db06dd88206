/*
 * Pins down how a playhead turns clock readings into elapsed trajectory time, and how that time
 * picks the next point to send. Time comes from differences between successive millisecond ticks,
 * each multiplied by the speed scale passed with it, so a test first has to anchor the clock
 * before anything counts. The helpers build timed point lists and a playhead in a known state, and
 * the table-driven tests then check due points and seeking against them.
 */
#include "kestrix_gui_core/trajectory/trajectory_playhead.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kestrix;

namespace {

// Points due every `step` seconds from 0, each at its own x.
QList<TrajectoryPoint> evenlyTimed(int count, double step = 0.2)
{
    QList<TrajectoryPoint> points;
    for (int index = 0; index < count; ++index) {
        points.append(TrajectoryPoint(PathPoint(0.01 * index, 0, 0.25, 1, 0, 0, 0), step * index, 0, 0));
    }
    return points;
}

// Every point has the same pose, so only the times tell them apart; this allows equal times, which
// evenlyTimed cannot produce.
QList<TrajectoryPoint> timedAt(const QList<double> &times)
{
    QList<TrajectoryPoint> points;
    for (double time : times) {
        points.append(TrajectoryPoint(PathPoint(0, 0, 0.25, 1, 0, 0, 0), time, 0, 0));
    }
    return points;
}

TrajectoryPlayhead at(int currentIndex, double elapsed)
{
    // The credit at 0 only anchors the clock; the second one supplies the elapsed time. Adding 0.5
    // before the cast rounds to the nearest millisecond, because the cast alone would cut 149.99
    // down to 149.
    TrajectoryPlayhead playhead;
    playhead.setCurrentIndex(currentIndex);
    playhead.creditUntil(0, 1.0);
    playhead.creditUntil(static_cast<qint64>(elapsed * 1000.0 + 0.5), 1.0);
    return playhead;
}

} // namespace

TEST(TrajectoryPlayhead, TheFirstCreditCountsNothingAndLaterOnesCountWholeMillisecondsAtTheirScale)
{
    TrajectoryPlayhead playhead;
    playhead.creditUntil(5000, 1.0);
    EXPECT_EQ(playhead.elapsedTime(), 0.0);
    EXPECT_TRUE(playhead.hasLastTick());

    playhead.creditUntil(5650, 1.0);
    EXPECT_DOUBLE_EQ(playhead.elapsedTime(), 0.65);
    // A slower scale from here on counts only the time after the change at the new rate.
    playhead.creditUntil(5850, 0.5);
    // 0.65 s plus 200 ms at half speed, 0.1 s.
    EXPECT_DOUBLE_EQ(playhead.elapsedTime(), 0.75);
}

TEST(TrajectoryPlayhead, HoldingCreditsUpToNowAndThenCountsNothingUntilTheClockRestarts)
{
    TrajectoryPlayhead playhead;
    playhead.creditUntil(1000, 1.0);
    playhead.creditAndHold(1300, 0.5);
    EXPECT_DOUBLE_EQ(playhead.elapsedTime(), 0.15);
    EXPECT_FALSE(playhead.hasLastTick());

    // The paused time (1300 to 9000) is not credited after the restart.
    playhead.restartClockAt(9000);
    playhead.creditUntil(9100, 1.0);
    EXPECT_DOUBLE_EQ(playhead.elapsedTime(), 0.25);
}

TEST(TrajectoryPlayhead, LatestDuePointSkipsThePointsPassedOver)
{
    struct Row {
        const char *name;
        QList<TrajectoryPoint> points;
        int currentIndex;
        double elapsed;
        std::optional<int> expected;
    };
    // currentIndex is the next point to send, so 6 of 6 means none is left. In the first row
    // points 1, 2 and 3 (0.2, 0.4 and 0.6 s) are due at 0.65 s, and only the last is returned.
    const Row rows[] = {
        {"0.65 s sends only the 0.6 s point", evenlyTimed(6), 1, 0.65, 3},
        {"the next point not yet due", evenlyTimed(6), 1, 0.15, std::nullopt},
        {"a point exactly at its time is due", evenlyTimed(6), 1, 0.2, 1},
        {"past the end the last point", evenlyTimed(6), 2, 7.0, 5},
        {"all sent", evenlyTimed(6), 6, 7.0, std::nullopt},
        {"equal times go out as the later point", timedAt({0, 0.2, 0.2, 0.4}), 1, 0.2, 2},
        {"the first point of a fresh run at time 0", evenlyTimed(3), 0, 0.0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(at(row.currentIndex, row.elapsed).latestDuePoint(row.points), row.expected);
    }
}

TEST(TrajectoryPlayhead, SeekRoundsToTheNearestPointAndTakesItsTime)
{
    struct Row {
        int count;
        double progress;
        int index;
    };
    // Progress is limited to 0..1 and spread over count - 1 segments: 0.52 of 24 is 12.48, which
    // gives 12. A single point has no segments and yields 0.
    const Row rows[] = {
        {25, 0.5, 12},
        {25, 1.5, 24},
        {25, 1.0, 24},
        {25, -0.3, 0},
        {25, 0.52, 12},
        // 0.5 of 3 segments is 1.5 points: halves round away from zero.
        {4, 0.5, 2},
        {1, 0.7, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(testing::Message() << row.count << " points at " << row.progress);
        const QList<TrajectoryPoint> points = evenlyTimed(row.count);
        // Starts away from every expected result, so seek has to replace both the index and the
        // time.
        TrajectoryPlayhead playhead = at(3, 9.9);
        playhead.seek(points, row.progress);
        EXPECT_EQ(playhead.currentIndex(), row.index);
        EXPECT_DOUBLE_EQ(playhead.elapsedTime(), points.at(row.index).timeFromStart());
    }
}
