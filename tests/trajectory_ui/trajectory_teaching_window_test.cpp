/*
 * Runs the teaching page in a window against a fake arm controller, from the operator's click down
 * to the stored trajectory. The fixture builds on the coordinator tests: it opens their session,
 * passes the coordinator, connection and link to the page through providers, and fills the store
 * with two trajectories in a temporary folder. A scripted chooser takes the place of the file
 * dialog. Teaching, saving and importing finish on the event loop, so the tests click, wait for
 * the page state or the saved list to change, and then check what is shown.
 */
#include "coordinator/coordinator_test_support.h"

#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/providers/joint_states_notifier.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/trajectory_provider.h"
#include "kestrix_gui_core/screens/trajectory/trajectory_teaching_screen.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"

#include "support/dialog_window_fixture.h"
#include "support/event_loop_wait.h"
#include "support/qt_test_printers.h"
#include "support/scripted_file_chooser.h"
#include "support/task_outcome.h"

#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// The teaching page in a real window, opened directly as the home panel will push it, over an arm of a fake
// controller on 127.0.0.1 with the coordinator's waits shortened. The operator's mouse and keys drive it.
class TeachingPageWindow : public CoordinatorTest {
protected:
    void SetUp() override
    {
        // The base has to run first, because the fake controller, the coordinator and the link
        // used below come from it.
        CoordinatorTest::SetUp();
        ASSERT_TRUE(support.isValid());
        fake->arm().stopState = QStringLiteral("CONFIRMED");
        fake->setSupersedeArmMotions(true);
        openSession();
        // The coordinator is passed as a plain pointer and stays owned by the base fixture. The
        // overrides are given when the scope is built, before the page can read any of these
        // providers.
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            ProviderOverride::withValue<ArmCommandCoordinator *>(activeArmCommandCoordinatorProvider,
                                                                 coordinator.get()),
            ProviderOverride::withNotifier<SavedTrajectoriesNotifier>(
                savedTrajectoriesProvider, [folder = support.path()] {
                    return std::make_unique<SavedTrajectoriesNotifier>([folder] { return folder; });
                })});
        ProviderContainer &container = scope->container();
        container.set(connectedArmsProvider, BySlot<ArmConnection>{{ArmSlot::left, connection()}});
        container.set(communicatorProvider, static_cast<RobotCommunicator *>(link.get()));
        JointStates states;
        for (int joint = 1; joint <= 6; ++joint) {
            // Gives each of the six joints a different first value, 0.05 to 0.30, so the page has
            // a reading for every joint from the start.
            states.insert(joint, MotorState(0.05 * joint, 0.0, 0.0, true, 1));
        }
        container.notifier(jointStatesProvider).updateAll(states);
        for (const QString &name : {QStringLiteral("上料路径"), QStringLiteral("取放演示")}) {
            // A sweep of the base wide enough to be seen as a line in the 3D view.
            store().addTrajectory(name, JointTrajectoryPoints{{-1.2, 1.0, 1.2, 0.0, 0.8, 0.0},
                                                              {0.0, 1.1, 1.3, 0.0, 0.8, 0.0},
                                                              {1.2, 1.0, 1.2, 0.0, 0.8, 0.0}});
        }
        // Registered by address, so TearDown has to unregister it before the fixture's members are
        // destroyed.
        PlatformRegistry::instance().registerPlugin(QString::fromUtf8(FileChooser::kChannel), &chooser);
        // The alias exposes the page under the name by which window.object looks it up in state()
        // and in the tests.
        ASSERT_TRUE(window.load("TrajectoryTeachingScreen { id: page; anchors.fill: parent }\n"
                                "property alias page: page"));
    }

    void TearDown() override
    {
        PlatformRegistry::instance().unregisterPlugin(QString::fromUtf8(FileChooser::kChannel));
        window.settle();
        // The store has to finish before its temporary folder disappears. The base is torn down
        // last because the coordinator and link that the page was given belong to it.
        ASSERT_TRUE(test::runToOutcome(store().settled()).finished());
        CoordinatorTest::TearDown();
    }

    SavedTrajectoriesNotifier &store() { return scope->container().notifier(savedTrajectoriesProvider); }
    QList<JointTrajectoryDocument> saved() { return scope->container().read(savedTrajectoriesProvider); }
    // Gives null when the property does not hold this type, which the first test asserts before
    // going on.
    TrajectoryTeachingScreenState *state() const
    {
        return window.object("page")->property("pageState").value<TrajectoryTeachingScreenState *>();
    }
    QString textOf(const char *key) const { return window.keyed(QString::fromUtf8(key))->property("text").toString(); }

    // Members are destroyed in reverse order: the window first, then the chooser and the scope it
    // depends on, and the folder last.
    QTemporaryDir support;
    std::unique_ptr<ProviderScope> scope;
    ScriptedFileChooser chooser;
    DialogWindow window;
};

TEST_F(TeachingPageWindow, TheSavedListAndTheSelectedTrajectoryAreDrawnWithEveryControlReachable)
{
    ASSERT_NE(state(), nullptr);
    ASSERT_TRUE(window.shown("teaching.item.取放演示"));
    EXPECT_TRUE(window.showing("3 个轨迹点"));
    // An arm is connected here, so the missing selection alone keeps replay disabled.
    EXPECT_FALSE(window.keyed("teaching.replay")->isEnabled());
    // The list beside the 3D view leaves it its share of the width.
    auto *viewArea = window.object("page")->findChild<QQuickItem *>(QStringLiteral("teachingArmViewArea"));
    ASSERT_NE(viewArea, nullptr);
    EXPECT_GE(viewArea->width(), 0.3 * window.window().width());

    ASSERT_TRUE(window.click("teaching.item.取放演示"));
    // Entries keep the order in which SetUp added them, so the second one has index 1.
    EXPECT_EQ(state()->selectedIndex(), 1);
    EXPECT_TRUE(scope->container().read(selectedTrajectoryProvider).has_value());
    EXPECT_TRUE(window.keyed("teaching.replay")->isEnabled());
    EXPECT_EQ(textOf("teaching.replay"), "开始重播");
    EXPECT_TRUE(window.showing("重播会先到轨迹起点，正向完成后自动沿原轨迹返回起点。"));

    ASSERT_TRUE(window.click("teaching.loop"));
    EXPECT_TRUE(state()->loopReplay());
    EXPECT_EQ(window.usabilityProblems([this] { return window.window().contentItem(); }), QStringList{});
    EXPECT_FALSE(window.saveScreenshot(QStringLiteral("trajectory_teaching_screen.png")).isEmpty());

    // Deleting the entry above the selection keeps the same trajectory selected.
    ASSERT_TRUE(window.click("teaching.delete.上料路径"));
    // Only one entry is left, so the selection moves from index 1 to 0.
    ASSERT_TRUE(waitOnEventLoop([&] { return saved().size() == 1; }, 3s));
    EXPECT_EQ(state()->selectedIndex(), 0);
    EXPECT_TRUE(window.showing("轨迹已删除"));
}

TEST_F(TeachingPageWindow, ATrajectoryTaughtByHandIsNamedInTheSaveDialog)
{
    ASSERT_TRUE(window.click("teaching.record"));
    // Entering teaching takes an exchange with the fake controller, hence the long limit. On a
    // timeout the page's messages are printed, to show where it stopped.
    ASSERT_TRUE(waitOnEventLoop([&] { return state()->isTeaching(); }, 10s))
        << state()->messenger()->currentLines().join('\n').toStdString() << " starting "
        << state()->isStartingTeaching();
    EXPECT_EQ(textOf("teaching.finish"), "结束示教");
    // Finishing is delayed until there are several recorded points to save.
    ASSERT_TRUE(waitOnEventLoop([&] { return state()->recordedPoints().size() >= 3; }, 5s));

    ASSERT_TRUE(window.click("teaching.finish"));
    ASSERT_TRUE(waitOnEventLoop([&] { return state()->saveDialogOpen(); }, 10s));
    ASSERT_TRUE(window.shown("teaching.name"));
    window.settle();
    // The suggested number follows the two trajectories already stored.
    EXPECT_EQ(textOf("teaching.name"), "轨迹 3");
    EXPECT_EQ(window.usabilityProblems(), QStringList{});
    EXPECT_FALSE(window.saveScreenshot(QStringLiteral("trajectory_teaching_save_dialog.png")).isEmpty());

    // A blank name is refused in the dialog; a real one is stored.
    ASSERT_TRUE(window.type("teaching.name", QStringLiteral("  ")));
    ASSERT_TRUE(window.click("teaching.save"));
    EXPECT_TRUE(state()->saveDialogOpen());
    EXPECT_TRUE(window.showing("无法保存：轨迹名称不能为空"));
    ASSERT_TRUE(window.type("teaching.name", QStringLiteral("手教一")));
    ASSERT_TRUE(window.click("teaching.save"));
    ASSERT_TRUE(waitOnEventLoop([&] { return !state()->saveDialogOpen(); }, 3s));
    ASSERT_EQ(saved().size(), 3);
    EXPECT_EQ(saved().last().name, "手教一");
    EXPECT_TRUE(window.shown("teaching.item.手教一"));
}

TEST_F(TeachingPageWindow, ImportTakesTheChosenFileIntoTheList)
{
    QFile file(support.filePath(QStringLiteral("taught.json")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"({"name": "外部轨迹", "units": {"angle": "deg", "time": "s"}, "points": [[0, 0, 0, 0, 0, 90]]})");
    file.close();
    // The answer has to be set before the click, since the chooser replies with it when the page
    // asks for a file.
    chooser.answer = file.fileName();

    ASSERT_TRUE(window.click("teaching.import"));
    ASSERT_TRUE(waitOnEventLoop([&] { return saved().size() == 3; }, 5s));
    EXPECT_EQ(chooser.offered, (QList<QStringList>{{"json"}}));
    // The file gives angles in degrees, so the 90 of the sixth joint is stored as pi / 2 radians.
    EXPECT_EQ(saved().last().points.first()[5], 1.5707963267948966);
    ASSERT_TRUE(window.shown("teaching.item.外部轨迹"));
    // The single row in the file's points makes one frame.
    EXPECT_TRUE(window.showing("成功导入轨迹：外部轨迹 (1 帧)"));
}

} // namespace
