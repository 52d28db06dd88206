/*
 * Exercises the teaching page's state object without a window, an arm or real time. Each fixture
 * test gets a provider container whose trajectory store works in a temporary folder and already
 * holds three entries, and a page driven by a manual clock. Calls on the page change its
 * selection, which is mirrored in selectedTrajectoryProvider, so the tests read the drawing from
 * the container and the messages from the collected notices. The page can be closed and reopened
 * over the same container, which separates what belongs to the page from what belongs to the
 * store.
 */
#include "kestrix_gui_core/providers/trajectory_provider.h"
#include "kestrix_gui_core/screens/trajectory/trajectory_teaching_screen.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"

#include "support/await_task.h"
#include "support/manual_clock.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;

namespace {

TEST(TeachingReplayPeriod, IsFiftyMillisecondsOverTheSpeedWithinItsLimits)
{
    // The period is 50 ms divided by the speed, rounded and kept within 25 to 300 ms: 50 / 0.55 is
    // 90.9, giving 91; 50 / 0.1 is 500, cut to 300; 50 / 2.5 is 20, raised to 25.
    const struct {
        double speed;
        int milliseconds;
    } rows[] = {{0.5, 100}, {0.55, 91}, {1.0, 50}, {0.1, 300}, {2.5, 25}, {3.0, 25}};
    for (const auto &row : rows) {
        EXPECT_EQ(TrajectoryTeachingScreenState::replayPeriod(row.speed).count(), row.milliseconds) << row.speed;
    }
}

// The page without an arm: the saved list, selection, deletion and the refusals of what needs an arm.
class TeachingPageWithoutArm : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(support.isValid());
        // The override has to be in place before the first store() call, so that the notifier
        // works in the temporary folder. The path is captured by value, and the notifier gets it
        // through a callback.
        container = std::make_unique<ProviderContainer>(
            std::vector<ProviderOverride>{ProviderOverride::withNotifier<SavedTrajectoriesNotifier>(
                savedTrajectoriesProvider, [folder = support.path()] {
                    return std::make_unique<SavedTrajectoriesNotifier>([folder] { return folder; });
                })});
        const QList<std::pair<QString, double>> entries{{"甲", 0.1}, {"乙", 0.2}, {"丙", 0.3}};
        for (const auto &[name, j1] : entries) {
            // The first joint value differs per entry (0.1, 0.2, 0.3), so drawnJ1 can tell which
            // trajectory is drawn even after positions shift.
            store().addTrajectory(name, JointTrajectoryPoints{{j1, 0, 0, 0, 0, 0}, {j1, 0.1, 0, 0, 0, 0}});
        }
        openPage();
    }

    void TearDown() override
    {
        // The page goes first, while the container it refers to still exists. The store is then
        // given time to settle before the temporary folder is removed along with the fixture.
        page.reset();
        ASSERT_TRUE(test::runToOutcome(store().settled()).finished());
    }

    void openPage()
    {
        // The page keeps using the container and clock given here, so both have to outlive it.
        // Notices from every page opened in a test gather in the same list.
        page = std::make_unique<TrajectoryTeachingScreenState>(*container,
                                                               TrajectoryTeachingScreenState::Environment{&clock, {}});
        QObject::connect(page.get(), &TrajectoryTeachingScreenState::noticeShown,
                         [this](const QString &text) { notices.append(text); });
    }

    SavedTrajectoriesNotifier &store() { return container->notifier(savedTrajectoriesProvider); }
    // The first joint of the first drawn row, or nullopt when nothing is drawn.
    std::optional<double> drawnJ1() const
    {
        const std::optional<TrajectoryJointRows> drawn = container->read(selectedTrajectoryProvider);
        return drawn ? std::optional<double>(drawn->first().first()) : std::nullopt;
    }

    QTemporaryDir support;
    std::unique_ptr<ProviderContainer> container;
    kestrix::testing::ManualClock clock;
    std::unique_ptr<TrajectoryTeachingScreenState> page;
    QStringList notices;
};

TEST_F(TeachingPageWithoutArm, BothMainButtonsWaitForAnArmAndSayWhyWhenCalled)
{
    EXPECT_FALSE(page->armConnected());
    EXPECT_FALSE(page->teachingEnabled());
    EXPECT_FALSE(page->replayEnabled());
    EXPECT_EQ(page->teachingKey(), "teaching.record");
    EXPECT_EQ(page->replayKey(), "teaching.replay");

    test::awaitTask(page->startTeaching());
    ASSERT_TRUE(page->preflight()->isOpen());
    EXPECT_EQ(page->preflight()->title(), "暂时不能开始示教");
    EXPECT_EQ(page->preflight()->message(), "当前还没有连接机械臂，无法进入零重力录制。");
    EXPECT_TRUE(page->preflight()->hasAction());
    page->preflight()->acknowledge();
    EXPECT_FALSE(page->isRecordingBusy());

    // With neither a selection nor an arm, the missing selection is reported first. That dialog
    // offers no action, unlike the ones about the missing arm.
    test::awaitTask(page->startReplay());
    EXPECT_EQ(page->preflight()->message(), "请先选择一条轨迹，再开始重播。");
    EXPECT_EQ(page->preflight()->hint(), "可以先录制一条轨迹，或从文件中导入轨迹。");
    EXPECT_FALSE(page->preflight()->hasAction());
    page->preflight()->acknowledge();

    // With a selection made, the same call gets as far as the arm check.
    page->selectTrajectory(0);
    test::awaitTask(page->startReplay());
    EXPECT_EQ(page->preflight()->title(), "暂时不能开始重播");
    EXPECT_EQ(page->preflight()->message(), "当前还没有连接机械臂，无法发送轨迹重播指令。");
    EXPECT_TRUE(page->preflight()->hasAction());
    EXPECT_FALSE(page->isReplayBusy());
}

TEST_F(TeachingPageWithoutArm, SelectionDrawsTheTrajectoryAndFollowsItThroughDeletions)
{
    EXPECT_EQ(drawnJ1(), std::nullopt);
    page->selectTrajectory(2);
    EXPECT_EQ(page->selectedIndex(), 2);
    ASSERT_EQ(drawnJ1(), 0.3);
    EXPECT_TRUE(page->savedTrajectories().at(2).toMap().value("selected").toBool());
    EXPECT_EQ(page->savedTrajectories().at(0).toMap().value("pointCount").toInt(), 2);

    // An entry above the selection goes: the same trajectory stays selected under its new position.
    page->deleteTrajectory(0);
    EXPECT_EQ(page->selectedIndex(), 1);
    EXPECT_EQ(page->savedTrajectories().at(1).toMap().value("name").toString(), "丙");
    EXPECT_EQ(drawnJ1(), 0.3);
    EXPECT_EQ(notices.last(), "轨迹已删除");

    // The selected one goes: nothing is selected or drawn.
    page->deleteTrajectory(1);
    EXPECT_EQ(page->selectedIndex(), -1);
    EXPECT_EQ(drawnJ1(), std::nullopt);
    EXPECT_EQ(container->read(savedTrajectoriesProvider).size(), 1);

    // With the selection gone, export ends in a notice.
    test::awaitTask(page->exportSelectedTrajectory());
    EXPECT_EQ(notices.last(), "请先选择一条要导出的轨迹");
}

TEST_F(TeachingPageWithoutArm, AReopenedPageStartsFreshAndDropsAnotherPagesDrawing)
{
    page->selectTrajectory(1);
    page->setReplaySpeed(0.7);
    page->setLoopReplay(true);
    EXPECT_EQ(page->replaySpeedLabel(), "0.7×");
    // Closing the page clears its drawing from the shared container.
    page.reset();
    EXPECT_EQ(drawnJ1(), std::nullopt);

    // Stands for a drawing left in the container by something other than this page; opening the
    // page has to clear it.
    container->set(selectedTrajectoryProvider,
                   std::optional<TrajectoryJointRows>(TrajectoryJointRows{{1, 2, 3, 4, 5, 6}}));
    openPage();
    EXPECT_EQ(drawnJ1(), std::nullopt);
    EXPECT_EQ(page->selectedIndex(), -1);
    EXPECT_EQ(page->replaySpeed(), 1.0);
    EXPECT_FALSE(page->loopReplay());
    // Selection, speed and looping start over with the page, while the saved list lives in the
    // container and keeps its three entries.
    EXPECT_EQ(container->read(savedTrajectoriesProvider).size(), 3);
    // The slider's range bounds the speed.
    page->setReplaySpeed(0.2);
    EXPECT_EQ(page->replaySpeed(), 0.5);
    EXPECT_EQ(page->replaySpeedLabel(), "0.5×");
}

} // namespace
