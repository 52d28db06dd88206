/*
 * Checks the playback bar against a scripted run whose state and point index the tests set
 * directly. The bar derives its texts, progress and enabled controls from that run, and sends
 * presses, seeks and speed changes back to it. The host is told only of a start from the idle form
 * and of a stop that the run confirmed. When there is no trajectory, or the run itself is gone,
 * the bar falls back to the empty form.
 */
#include "kestrix_gui_core/screens/trajectory/trajectory_controls_state.h"

#include "kestrix_gui_core/trajectory/line_generator.h"
#include "support/qt_test_printers.h"
#include "support/scripted_trajectory_playback.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::testing::ScriptedTrajectoryPlayback;

namespace {

// The editor's default line under the "normal" preset: 25 points over 4.756828 s.
Trajectory defaultLine()
{
    LineGeneratorConfig config;
    config.start = Point3D(0.3, 0.0, 0.2);
    config.end = Point3D(0.4, 0.1, 0.2);
    return LineGenerator(config).generate({0.3, 0.6, 0.8, 1.6});
}

// The bar over a scripted run, with the host's callbacks counted.
class TrajectoryControlsBar : public ::testing::Test {
protected:
    // Creates a new bar over the same run and drops the previous one. An empty function stands for
    // a host that offers no start action.
    void build(bool withStart = true)
    {
        bar = std::make_unique<TrajectoryControlsState>(
            run, [this] { ++stops; },
            withStart ? std::function<void()>([this] { ++starts; }) : std::function<void()>());
    }

    // Declared before the bar that refers to it, so it is destroyed after it.
    ScriptedTrajectoryPlayback run;
    std::unique_ptr<TrajectoryControlsState> bar;
    int stops = 0;
    int starts = 0;
};

} // namespace

TEST(TrajectoryControlsFormatTime, WritesTenthsBelowAMinuteAndWholeSecondsAtMost59Above)
{
    // The branch is chosen before rounding: 59.96 is below a minute and reads "60.0s", not "1m
    // 0s". Above that the remainder is rounded, so 89.5 leaves 29.5 and gives "1m 30s", but 119.5
    // leaves 59.5 and is held at 59. Minutes are not turned into hours.
    const struct {
        double seconds;
        const char *text;
    } cases[] = {
        {0.0, "0.0s"},
        {4.756828, "4.8s"},
        {59.94, "59.9s"},
        {59.96, "60.0s"},
        {60.0, "1m 0s"},
        {75.4, "1m 15s"},
        {89.5, "1m 30s"},
        {119.4, "1m 59s"},
        // A remainder of 59.5 s or more stays within its minute rather than reading "1m 60s".
        {119.5, "1m 59s"},
        {119.7, "1m 59s"},
        {119.999, "1m 59s"},
        {120.0, "2m 0s"},
        {125.2, "2m 5s"},
        {3599.9, "59m 59s"},
        {3600.0, "60m 0s"},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(TrajectoryControlsState::formatTime(row.seconds), QString::fromUtf8(row.text)) << row.seconds;
    }
}

TEST_F(TrajectoryControlsBar, AFreshRunShowsTheEmptyFormAndOffersStartOnlyWithAStartAction)
{
    build(true);
    EXPECT_FALSE(bar->hasTrajectory());
    EXPECT_EQ(bar->progress(), 0.0);
    EXPECT_EQ(bar->timeText(), QStringLiteral("0.0s / 0.0s"));
    EXPECT_EQ(bar->percentText(), QString());
    EXPECT_EQ(bar->playPauseAction(), QStringLiteral("start"));
    EXPECT_EQ(bar->playPauseTooltip(), QStringLiteral("开始"));
    EXPECT_TRUE(bar->playPauseEnabled());
    EXPECT_FALSE(bar->stopEnabled());
    EXPECT_EQ(bar->speedScale(), 1.0);
    EXPECT_EQ(bar->speedText(), QStringLiteral("1.0x"));

    // With nothing loaded the press goes to the host's callback and not to the run, as the empty
    // list of calls below confirms.
    bar->pressPlayPause();
    EXPECT_EQ(starts, 1);
    bar->pressStop();
    bar->seek(0.5);
    EXPECT_EQ(run.calls, QStringList()) << "an idle bar without a trajectory neither stops nor seeks";

    build(false);
    EXPECT_FALSE(bar->playPauseEnabled());
    bar->pressPlayPause();
    // Still 1 from the first bar: the disabled button called nothing.
    EXPECT_EQ(starts, 1);
}

TEST_F(TrajectoryControlsBar, ARunningRunShowsItsProgressTimesAndPause)
{
    build();
    const Trajectory line = defaultLine();
    run.load(line, TrajectoryExecutorState::running, 12);
    EXPECT_TRUE(bar->hasTrajectory());
    // Progress is the index over the number of points, 12 / 25 = 0.48. The time comes from the
    // point itself, which lies midway between indices 0 and 24, so about 2.38 s reads "2.4s".
    EXPECT_DOUBLE_EQ(bar->progress(), 0.48);
    EXPECT_EQ(bar->percentText(), QStringLiteral("48%"));
    EXPECT_EQ(bar->timeText(),
              TrajectoryControlsState::formatTime(line.points().at(12).timeFromStart()) + QStringLiteral(" / 4.8s"));
    EXPECT_EQ(bar->timeText(), QStringLiteral("2.4s / 4.8s"));
    EXPECT_EQ(bar->playPauseAction(), QStringLiteral("pause"));
    EXPECT_EQ(bar->playPauseTooltip(), QStringLiteral("暂停"));
    EXPECT_TRUE(bar->stopEnabled());

    bar->pressPlayPause();
    EXPECT_EQ(run.calls, QStringList{QStringLiteral("pause")});
    EXPECT_EQ(bar->playPauseTooltip(), QStringLiteral("恢复"));

    // Paused: the slider moves the resume point, and play resumes.
    bar->seek(0.5);
    // A position past the end is limited to 1.0 before it reaches the run.
    bar->seek(1.5);
    EXPECT_EQ(run.seeks, (QList<double>{0.5, 1.0}));
    // Seeking to the end selects the last point, index 24 of 25, hence 96%. Only a completed run
    // reads 100%.
    EXPECT_EQ(bar->percentText(), QStringLiteral("96%"));
    bar->pressPlayPause();
    EXPECT_EQ(run.calls.last(), QStringLiteral("resume"));
    EXPECT_EQ(bar->playPauseTooltip(), QStringLiteral("暂停"));
}

TEST_F(TrajectoryControlsBar, ACompletedRunStaysLoadedAtItsEndUntilAConfirmedStop)
{
    build();
    const Trajectory line = defaultLine();
    // Index 25 is one past the last point. The bar must not look up a point there and shows the
    // total duration instead.
    run.load(line, TrajectoryExecutorState::completed, 25);
    EXPECT_EQ(bar->percentText(), QStringLiteral("100%"));
    EXPECT_EQ(bar->timeText(), QStringLiteral("4.8s / 4.8s"));
    EXPECT_EQ(bar->playPauseTooltip(), QStringLiteral("开始"));
    EXPECT_TRUE(bar->stopEnabled());

    // The run refuses to confirm, so the bar keeps the trajectory and the operator can press stop
    // again.
    run.stopConfirms = false;
    bar->pressStop();
    EXPECT_EQ(stops, 0) << "an unconfirmed stop is not reported to the host";
    EXPECT_TRUE(bar->hasTrajectory());

    run.stopConfirms = true;
    bar->pressStop();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(bar->hasTrajectory());
    EXPECT_EQ(bar->timeText(), QStringLiteral("0.0s / 0.0s"));
    EXPECT_FALSE(bar->stopEnabled());
}

TEST_F(TrajectoryControlsBar, SpeedChangesGoToTheRunInTenthsWithinItsRange)
{
    build();
    // A slider delivers values with binary noise, such as 0.30000000000000004, which must arrive
    // as exactly 0.3. The value 0.05 ends at the lowest speed, 0.1, and 0.55 rounds up to 0.6.
    for (const double moved : {0.30000000000000004, 0.1, 1.0000000000000002, 0.05, 0.55}) {
        bar->changeSpeed(moved);
    }
    EXPECT_EQ(run.speedScales, (QList<double>{0.3, 0.1, 1.0, 0.1, 0.6}));
    EXPECT_EQ(bar->speedText(), QStringLiteral("0.6x"));
}

TEST_F(TrajectoryControlsBar, ATickAnnouncesOnlyTheProgressAndAGoneRunLeavesTheEmptyForm)
{
    build();
    run.load(defaultLine(), TrajectoryExecutorState::running, 1);
    // The spies are attached after loading, so the signals of the load itself are not counted.
    QSignalSpy progress(bar.get(), &TrajectoryControlsState::progressChanged);
    QSignalSpy playback(bar.get(), &TrajectoryControlsState::playbackChanged);
    QSignalSpy speed(bar.get(), &TrajectoryControlsState::speedChanged);
    run.setCurrentIndex(2);
    // Repeating the same index is no change and must not announce progress again.
    run.setCurrentIndex(2);
    EXPECT_EQ(progress.count(), 1);
    EXPECT_EQ(playback.count(), 0);
    EXPECT_EQ(speed.count(), 0);

    auto gone = std::make_unique<ScriptedTrajectoryPlayback>();
    TrajectoryControlsState orphan(
        *gone, [] {}, [] {});
    gone->load(defaultLine(), TrajectoryExecutorState::paused, 3);
    EXPECT_TRUE(orphan.hasTrajectory());
    // The run is destroyed while the bar still refers to it. Even the start action given above is
    // no longer offered.
    gone.reset();
    EXPECT_FALSE(orphan.hasTrajectory());
    EXPECT_EQ(orphan.timeText(), QStringLiteral("0.0s / 0.0s"));
    EXPECT_FALSE(orphan.stopEnabled());
    EXPECT_FALSE(orphan.playPauseEnabled());
    // These calls have no expectation of their own; they must return without reaching the
    // destroyed run.
    orphan.pressPlayPause();
    orphan.pressStop();
    orphan.changeSpeed(0.5);
}
