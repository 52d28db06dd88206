/*
 * Runs the pose page's state on a bare provider container with no arm connected, to check what it
 * takes from the pose and speed providers and what it tells the user when nothing can be sent.
 * Slider lists have six entries, x, y and z in metres and then rx, ry and rz in radians. A value
 * set on a provider reaches the page at once, so these tests need no event loop. The first pose
 * fills the sliders; after that a pose is copied only when the mode returns to absolute.
 */
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/pose/pose_control_screen.h"
#include "kestrix_gui_core/screens/trajectory/trajectory_editor_state.h"
#include "kestrix_gui_core/utils/clock.h"

#include "support/await_task.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrix;
using test::awaitTask;

namespace {

// The pose page before and without an arm's coordinator: what it shows from the pose and mode
// providers alone, and what it refuses.
class PoseControlScreenWithoutArm : public ::testing::Test {
protected:
    QList<double> values() const { return page->sliderValues(); }
    void publishPose(const Pose &pose) { container.set(endEffectorPoseProvider, std::optional<Pose>(pose)); }

    // Declared before the page, which holds on to it, and therefore destroyed after it.
    ProviderContainer container;
    std::unique_ptr<PoseControlScreenState> page = std::make_unique<PoseControlScreenState>(container, Clock::system());
};

TEST_F(PoseControlScreenWithoutArm, SlidersStartAtTheirInitialValuesAndTakeTheFirstPoseOnce)
{
    EXPECT_EQ(values(), (QList<double>{0.25, 0.15, 0.3, 0.0, M_PI / 4, 0.0}));
    EXPECT_EQ(page->valueTexts(),
              (QStringList{"0.250 m", "0.150 m", "0.300 m", "0.000 rad", "0.785 rad", "0.000 rad"}));
    page->changeAxis(0, 0.1);
    EXPECT_EQ(values().at(0), 0.1) << "the slider stores the value even though nothing can be sent";

    const double h = std::sqrt(0.5);
    // The quaternion is given scalar first, so (h, 0, 0, h) is a quarter turn about Z and shows as
    // π/2 in the last slider. The earlier change by hand does not count as initialisation, so this
    // pose is still taken.
    publishPose(Pose(0.3, -0.1, 0.62, h, 0, 0, h));
    EXPECT_TRUE(page->slidersInitialized());
    const QList<double> first = values();
    EXPECT_DOUBLE_EQ(first.at(2), 0.62);
    EXPECT_NEAR(first.at(5), M_PI / 2, 1e-12);
    // A pose beyond the bound widens the slider's range instead of being clipped.
    EXPECT_EQ(page->sliderMinimums().at(2), -0.5);
    // Only the bound that was passed moves: z at 0.62 exceeds 0.5, while x at 0.3 keeps its 0.5.
    EXPECT_EQ(page->sliderMaximums().at(2), 0.62);
    EXPECT_EQ(page->sliderMaximums().at(0), 0.5);
    EXPECT_EQ(page->sliderMaximums().at(5), M_PI);

    publishPose(Pose(0.1, 0.1, 0.1, 1, 0, 0, 0));
    EXPECT_EQ(values(), first) << "later poses leave the sliders alone";
}

TEST_F(PoseControlScreenWithoutArm, ModeSwitchesZeroTheSlidersOrCopyTheArmsPose)
{
    publishPose(Pose(0.3, 0.0, 0.4, 1, 0, 0, 0));
    QSignalSpy modes(page.get(), &PoseControlScreenState::modesChanged);
    page->choosePoseMode(PoseControlScreenState::kAbsolute);
    EXPECT_EQ(modes.count(), 0) << "the mode already chosen changes nothing";

    page->choosePoseMode(PoseControlScreenState::kRelative);
    EXPECT_EQ(values(), QList<double>(6, 0.0));
    // A pose arriving in relative mode does not touch the offsets but is remembered: the switch
    // back shows x 0.2 from this one, not 0.3 from the first.
    publishPose(Pose(0.2, 0.1, 0.5, 1, 0, 0, 0));
    page->choosePoseMode(PoseControlScreenState::kAbsolute);
    EXPECT_EQ(values(), (QList<double>{0.2, 0.1, 0.5, 0.0, 0.0, 0.0}));

    page->choosePlanMode(PoseControlScreenState::kCartesianPlan);
    page->setTrajectoryMode(true);
    EXPECT_EQ(page->planMode(), PoseControlScreenState::kCartesianPlan);
    EXPECT_TRUE(page->trajectoryMode());
    EXPECT_EQ(values(), (QList<double>{0.2, 0.1, 0.5, 0.0, 0.0, 0.0})) << "plan and path switches only store";
}

TEST_F(PoseControlScreenWithoutArm, WithoutAPoseSwitchingBackToAbsoluteKeepsTheSliders)
{
    page->choosePoseMode(PoseControlScreenState::kRelative);
    page->changeAxis(1, 0.05);
    page->choosePoseMode(PoseControlScreenState::kAbsolute);
    // With no pose to copy, the zeros from the relative switch and the 0.05 set by hand remain;
    // the initial 0.25, 0.15 and 0.3 do not come back.
    EXPECT_EQ(values(), (QList<double>{0.0, 0.05, 0.0, 0.0, 0.0, 0.0}));
}

TEST_F(PoseControlScreenWithoutArm, APreviewShowsItsSizeAndARunWithoutAnArmSaysSo)
{
    page->editor()->preview();
    ASSERT_TRUE(page->messenger()->hasCurrent());
    EXPECT_EQ(page->messenger()->currentLines(), QStringList{"轨迹已生成: 33 点, 时长 6.3s"});
    // Only the first two parts of the dotted key are compared, so whatever follows them may vary.
    EXPECT_EQ(page->messenger()->currentKey().section('.', 0, 1), "path.preview-notice");
    // Cleared so that the next check for a current message can only be met by the one from the
    // run.
    page->messenger()->removeCurrentSnackBar();

    page->editor()->generate();
    ASSERT_TRUE(page->messenger()->hasCurrent());
    EXPECT_EQ(page->messenger()->currentLines(), QStringList{"未连接到机器人"});
    EXPECT_EQ(page->messenger()->currentTone(), "error");
    EXPECT_EQ(page->executor(), nullptr);
    EXPECT_EQ(page->controls(), nullptr) << "no playback bar before a run";
    EXPECT_FALSE(page->starting());
}

TEST_F(PoseControlScreenWithoutArm, TheSpeedModeIsShownAsChosenElsewhere)
{
    QSignalSpy changed(page.get(), &PoseControlScreenState::speedModeChanged);
    // The mode is set on the provider, as another page would do it, and the page follows with a
    // single signal.
    container.set(speedModeProvider, QStringLiteral("sport"));
    EXPECT_EQ(page->speedMode(), "sport");
    EXPECT_EQ(changed.count(), 1);
}

} // namespace
