/*
 * Operates the state object of the pose page as an operator would and checks what reaches the
 * arm's controller. A test connects an arm, opens the page, moves sliders or starts a path, and
 * then compares recorded requests, queued notices and slider values. Requests and state frames
 * arrive asynchronously, so results are mostly polled with eventually(), which keeps the Qt event
 * loop running. Path runs advance when the test steps the manual clock, which makes their progress
 * independent of real time.
 */
#include "e2e_connect/connect_flow_fixture.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/arm_control_mode.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/pose/pose_control_screen.h"
#include "kestrix_gui_core/screens/trajectory/trajectory_controls_state.h"
#include "kestrix_gui_core/screens/trajectory/trajectory_editor_state.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "kestrix_gui_core/services/trajectory/adaptive_trajectory_executor.h"

#include "support/manual_clock.h"
#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace std::chrono_literals;

namespace kestrix::e2e {
namespace {

// Returns as soon as the condition holds. Tests that expect silence negate the result and pass a
// short limit, since in the good case they wait it out in full.
bool eventually(const std::function<bool()> &condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

// Axes 0, 1 and 2 are x, y and z in metres. Missing keys do not fail here: Qt's JSON getters fall
// back to empty values, so a request without a position reads as 0.0.
double positionOf(const QJsonObject &move, int axis)
{
    return move.value("target").toObject().value("position_m").toArray().at(axis).toDouble();
}

// The pose page of the pose tab on an arm that the connect flow reached at a test address, with the
// application's own providers, coordinator and state fan-out in between; path runs tick on a clock the
// test steps.
class PosePageEndToEnd : public ConnectFlowFixture {
protected:
    void TearDown() override
    {
        // The page goes while the arm is still connected, because closing it may still send a
        // cancel request.
        page.reset();
        releaseConnectedArm();
    }

    // A connected arm streaming its pose, whose stops confirm and whose new motions end the one before.
    bool connectArm(const QHostAddress &address, const QJsonObject &helloOverrides = {})
    {
        coordinator = connectArmWithSession(address, helloOverrides);
        // A null coordinator means that the connection failed. Waiting for a first pose matters
        // because openPage() sets the sliders from it straight away.
        return coordinator && eventually([&] { return container().read(activeEndEffectorPoseProvider).has_value(); });
    }

    void openPage()
    {
        // Hands the manual clock to the page, so path runs get no tick unless a test moves the
        // clock.
        page = std::make_unique<PoseControlScreenState>(container(), clock);
        page->initializeSliders();
    }

    // The arm reports this pose from its next state frame on; returns once the page can read it.
    bool armStandsAt(double x, double y, double z)
    {
        // The quaternion is the identity, which is why the tests expect the three rotation sliders
        // at 0.
        controller().arm().eefPose = {{"x", x}, {"y", y}, {"z", z}, {"qw", 1.0}, {"qx", 0.0}, {"qy", 0.0}, {"qz", 0.0}};
        controller().sendStateFrameNow();
        return eventually([&] {
            const std::optional<Pose> pose = container().read(activeEndEffectorPoseProvider);
            // Exact equality on purpose: the held drag reports poses just 0.001 apart, and the
            // previous one must not pass for the new one.
            return pose && pose->x() == x && pose->y() == y && pose->z() == z;
        });
    }

    // Returns the parameters of every move recorded so far, not just those of the latest action,
    // so tests that look for new moves note the count beforehand.
    QList<QJsonObject> moves()
    {
        QList<QJsonObject> params;
        for (const QJsonObject &request : controller().bridgeRequests(QStringLiteral("api_request"))) {
            if (request.value("method").toString() == "move_once") {
                params.append(request.value("params").toObject());
            }
        }
        return params;
    }

    qsizetype requestCount(const QString &method)
    {
        qsizetype count = 0;
        for (const QJsonObject &request : controller().bridgeRequests(QStringLiteral("api_request"))) {
            count += request.value("method").toString() == method ? 1 : 0;
        }
        return count;
    }

    // Waits until the newest move the arm received goes to x on the base X axis.
    bool newestMoveGoesTo(double x)
    {
        return eventually([&] {
            const QList<QJsonObject> sent = moves();
            // The tolerance absorbs rounding: 0.2 with 0.01 added twice need not equal the value
            // that other arithmetic gives for 0.22. Just the last request is compared, earlier
            // targets of the same drag do not matter.
            return !sent.isEmpty() && std::abs(positionOf(sent.last(), 0) - x) < 1e-9;
        });
    }

    // Every notice the page queued, oldest first; the queue is empty afterwards.
    QStringList drainNotices()
    {
        QStringList texts;
        SnackBarMessenger *messenger = page->messenger();
        // Removing the current notice brings up the next one, so the loop ends when none is left.
        while (messenger->hasCurrent()) {
            texts.append(messenger->currentLines().join('\n'));
            messenger->removeCurrentSnackBar();
        }
        return texts;
    }

    // Lets `step` pass on the executor's clock and waits until the tick that fires has been processed.
    void tickAfter(std::chrono::milliseconds step)
    {
        // The spy exists before the clock moves, so a tick that is processed while stall() runs
        // counts too.
        QSignalSpy processed(page->executor(), &AdaptiveTrajectoryExecutor::changed);
        clock.stall(step);
        ASSERT_TRUE(eventually([&] { return processed.count() > 0; })) << "the tick was never processed";
    }

    void runToCompletion()
    {
        // Bounds the run to 2000 ticks of 20 ms, 40 s on the manual clock. A path that does not
        // end leaves the loop and fails at the assertion below.
        for (int tick = 0; tick < 2000 && page->executor()->state() == TrajectoryExecutorState::running; ++tick) {
            // An ASSERT inside a helper leaves just that helper, so its failure has to be passed
            // on here to stop the loop.
            ASSERT_NO_FATAL_FAILURE(tickAfter(20ms));
        }
        ASSERT_TRUE(eventually([&] { return page->executor()->state() == TrajectoryExecutorState::completed; }));
    }

    // Declared before the page and therefore destroyed after it; the page and its executor work
    // with this clock.
    testing::ManualClock clock;
    ArmCommandCoordinator *coordinator = nullptr;
    std::unique_ptr<PoseControlScreenState> page;
};

TEST_F(PosePageEndToEnd, EachPlanAndControlModeSendsItsRequirementsOrNothing)
{
    // One case of the table. The rows share a single connection and page, so each one also shows
    // that nothing is left over from the row before.
    struct Row {
        const char *name;
        QString plan;
        ArmControlMode mode;
        // Requirement values by key; none: nothing is sent.
        std::optional<QJsonObject> requirements;
        // Read just for the row without requirements; the accepted rows leave it empty.
        QString refusal;
    };
    // The joint rows take their limits from the application's speed table and follow it when it
    // changes. The Cartesian row spells its numbers out.
    const SpeedParams normal = speedParamsTable().value(kSpeedModeNormal);
    const QList<Row> rows{
        {"joint, dynamic",
         PoseControlScreenState::kJointPlan,
         ArmControlMode::dynamic,
         QJsonObject{{"path", "JOINT"},
                     {"mode", 1},
                     {"speed_scale", 1.0},
                     {"limits_contract", "kestrix.tf_limits.v1"},
                     {"max_vel", normal.vel},
                     {"max_acc", normal.acc},
                     {"max_jerk", normal.jerk}},
         {}},
        {"joint, precise",
         PoseControlScreenState::kJointPlan,
         ArmControlMode::precise,
         QJsonObject{{"path", "JOINT"},
                     {"mode", 4},
                     {"speed_scale", 1.0},
                     {"limits_contract", "kestrix.tf_limits.v1"},
                     {"max_vel", normal.vel}},
         {}},
        {"cartesian, dynamic",
         PoseControlScreenState::kCartesianPlan,
         ArmControlMode::dynamic,
         QJsonObject{{"path", "CARTESIAN"},
                     {"mode", 1},
                     {"speed_scale", 1.0},
                     {"limits_contract", "kestrix.tf_limits.v1"},
                     {"max_vel", 0.125},
                     {"max_acc", 0.25},
                     {"max_jerk", 1.25},
                     {"max_omega", 0.25},
                     {"max_alpha", 0.5},
                     {"max_beta", 2.5}},
         {}},
        {"joint again after the Cartesian limits",
         PoseControlScreenState::kJointPlan,
         ArmControlMode::precise,
         QJsonObject{{"path", "JOINT"},
                     {"mode", 4},
                     {"speed_scale", 1.0},
                     {"limits_contract", "kestrix.tf_limits.v1"},
                     {"max_vel", normal.vel}},
         {}},
        {"cartesian, precise", PoseControlScreenState::kCartesianPlan, ArmControlMode::precise, std::nullopt,
         describeArmCommandException(ArmCommandException(QStringLiteral("tf_requires_dynamic")))},
    };
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    // Grows through all rows, so every drag ends at a target not used before: about 0.22 for the
    // first row, 0.24 for the second, and so on.
    double x = 0.2;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        container().set(requestedArmControlModeProvider, row.mode);
        // The requested mode must have become the effective one, otherwise the row would test the
        // wrong combination.
        ASSERT_EQ(container().read(armControlModeProvider), row.mode);
        page->choosePlanMode(row.plan);
        const qsizetype before = moves().size();
        // Two events of one drag.
        page->beginDrag(0);
        // Changes x first and then passes it on, so the second event goes 0.01 further and x ends
        // as the target expected below.
        page->changeAxis(0, x += 0.01);
        page->changeAxis(0, x += 0.01);
        page->endDrag(0);
        if (!row.requirements) {
            ASSERT_TRUE(eventually([&] { return page->messenger()->hasCurrent(); }));
            const QStringList notices = drainNotices();
            // Both drag events are refused for the same reason, yet the operator must be told
            // once.
            ASSERT_EQ(notices.size(), 1) << "one notice for the repeated refusal";
            // Compares the beginning, so the notice may carry more text after the refusal.
            EXPECT_TRUE(notices.first().startsWith(row.refusal)) << notices.first().toStdString();
            // The next accepted move is the first thing the arm hears after the refused ones.
            container().set(requestedArmControlModeProvider, ArmControlMode::dynamic);
            page->changeAxis(0, x += 0.01);
            ASSERT_TRUE(newestMoveGoesTo(x));
            // Requests are recorded as they come in, so this replaces a wait for silence: had a
            // refused event been sent after all, the count would be before + 2 or more.
            EXPECT_EQ(moves().size(), before + 1);
            continue;
        }
        ASSERT_TRUE(newestMoveGoesTo(x));
        const QJsonObject move = moves().last();
        // The whole object is compared, so a leftover key fails too, for instance max_omega in the
        // joint row that follows the Cartesian one.
        EXPECT_EQ(move.value("requirements").toObject(), *row.requirements);
        const QJsonObject target = move.value("target").toObject();
        EXPECT_EQ(target.value("type").toString(), "POSE");
        EXPECT_EQ(target.value("frame").toString(), "base");
        EXPECT_EQ(target.value("tool_id").toString(), "gripper_standard");
        // The control mode belongs in the requirements and must not appear in the target as well.
        EXPECT_FALSE(target.contains("mode"));
        EXPECT_TRUE(drainNotices().isEmpty());
    }
}

TEST_F(PosePageEndToEnd, TheFirstPoseSetsTheSlidersOnceAndModeSwitchesZeroOrCopy)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    ASSERT_TRUE(armStandsAt(0.3, -0.1, 0.62));
    openPage();
    ASSERT_TRUE(page->slidersInitialized());
    // The order is x, y, z, followed by the three rotations.
    EXPECT_EQ(page->sliderValues(), (QList<double>{0.3, -0.1, 0.62, 0.0, 0.0, 0.0}));
    EXPECT_EQ(page->sliderMinimums().at(2), -0.5);
    // The upper end equals the reported height of 0.62 while the lower end keeps its -0.5, so the
    // range gives way just on the side where the arm stands.
    EXPECT_EQ(page->sliderMaximums().at(2), 0.62) << "the Z slider takes in the arm's height";

    // A second, different pose: the sliders must ignore it, and it tells below whether a mode
    // switch copies the current pose or the first one.
    ASSERT_TRUE(armStandsAt(0.2, 0.0, 0.4));
    EXPECT_EQ(page->sliderValues(), (QList<double>{0.3, -0.1, 0.62, 0.0, 0.0, 0.0})) << "set once";

    page->choosePoseMode(PoseControlScreenState::kRelative);
    EXPECT_EQ(page->sliderValues(), QList<double>(6, 0.0));
    page->choosePoseMode(PoseControlScreenState::kAbsolute);
    // Returning to absolute mode copies the pose of now, 0.2, 0.0, 0.4, and not the 0.3, -0.1,
    // 0.62 the sliders showed earlier.
    EXPECT_EQ(page->sliderValues(), (QList<double>{0.2, 0.0, 0.4, 0.0, 0.0, 0.0}));
    EXPECT_TRUE(moves().isEmpty()) << "switching modes moves nothing";
}

TEST_F(PosePageEndToEnd, ARelativeStepMovesFromTheArmsPoseAndZeroesTheSliders)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    ASSERT_TRUE(armStandsAt(0.3, 0.1, 0.4));
    openPage();
    page->choosePoseMode(PoseControlScreenState::kRelative);

    // There is no beginDrag() here, so this is a single step: the offset is applied once and the
    // sliders must be back at zero when the call returns.
    page->changeAxis(1, 0.05);
    EXPECT_EQ(page->sliderValues(), QList<double>(6, 0.0));
    ASSERT_TRUE(eventually([&] { return !moves().isEmpty(); }));
    const QJsonArray position = moves().last().value("target").toObject().value("position_m").toArray();
    EXPECT_DOUBLE_EQ(position.at(0).toDouble(), 0.3);
    // Y is the arm's 0.1 plus the offset, X and Z keep the arm's values. The sum is written out so
    // that the expected value is rounded like a computed one.
    EXPECT_DOUBLE_EQ(position.at(1).toDouble(), 0.1 + 0.05);
    EXPECT_DOUBLE_EQ(position.at(2).toDouble(), 0.4);
}

TEST_F(PosePageEndToEnd, AHeldRelativeDragEndsAtTheCapturedPosePlusTheOffsetNotBeyond)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    ASSERT_TRUE(armStandsAt(0.3, 0.0, 0.4));
    openPage();
    page->choosePoseMode(PoseControlScreenState::kRelative);

    // From here on offsets count from the pose the arm has now, even though the reported pose
    // moves during the drag.
    page->beginDrag(0);
    constexpr int kEvents = 30;
    constexpr double kStep = 0.001;
    for (int event = 1; event <= kEvents; ++event) {
        // Each event carries the total offset since the start, not the increment. At event 30 the
        // feed stands at 0.328 and the offset is 0.030: the captured pose gives 0.330, while
        // adding to the live pose would give 0.358.
        page->changeAxis(0, kStep * event);
        // The arm follows a step behind: the feed reports where the previous event sent it.
        ASSERT_TRUE(armStandsAt(0.3 + kStep * (event - 1), 0.0, 0.4));
    }
    // Unlike after a single step, the slider keeps its 0.03 as long as the drag is held.
    EXPECT_DOUBLE_EQ(page->sliderValues().at(0), kStep * kEvents) << "the slider stays under the hand";
    page->endDrag(0);
    ASSERT_TRUE(newestMoveGoesTo(0.3 + kStep * kEvents));
    ASSERT_TRUE(eventually([&] { return page->sliderValues() == QList<double>(6, 0.0); }))
        << "back to zero once the session drained";
    // Looks at every move sent, since an overshoot on the way would not show in the final target.
    // The other two axes must stay at their captured values throughout.
    double farthest = 0.0;
    for (const QJsonObject &move : moves()) {
        farthest = std::max(farthest, positionOf(move, 0));
        EXPECT_DOUBLE_EQ(positionOf(move, 1), 0.0);
        EXPECT_DOUBLE_EQ(positionOf(move, 2), 0.4);
    }
    // The tiny allowance covers rounding in the sum.
    EXPECT_LE(farthest, 0.3 + kStep * kEvents + 1e-12) << "a held slider never makes the arm creep";
}

TEST_F(PosePageEndToEnd, AnArmWithoutAToolIdIsSentNothingAndTheOperatorIsToldOnce)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address, QJsonObject{{"eef_name", ""}}));
    // Confirms the precondition: the empty eef_name in the arm's hello has led to an empty tool
    // id.
    ASSERT_TRUE(coordinator->connection().toolId().isEmpty());
    openPage();
    for (const QString &plan : {PoseControlScreenState::kJointPlan, PoseControlScreenState::kCartesianPlan}) {
        page->choosePlanMode(plan);
        // Moves Z by 0.01 from wherever the slider stands, once under each plan, so two commands
        // are refused.
        page->changeAxis(2, page->sliderValues().at(2) + 0.01);
    }
    ASSERT_TRUE(page->messenger()->hasCurrent());
    // Exactly one notice although both plans were tried: the same refusal is not repeated.
    EXPECT_EQ(drainNotices(), QStringList{"设备未发布有效 tool_id"});
    // Gives a request that might still be under way half a second to show up.
    EXPECT_FALSE(eventually([&] { return !moves().isEmpty(); }, 500));
}

TEST_F(PosePageEndToEnd, PathRunsKeepTheSpeedFactorAndTheBarStartsTheLastPathAgain)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    page->setTrajectoryMode(true);
    // Entering the path mode alone creates no control bar; the first run does.
    EXPECT_EQ(page->controls(), nullptr);

    page->editor()->generate();
    // The executor comes into being with the first run, and starting() has to be over before its
    // state says anything.
    ASSERT_TRUE(eventually([&] { return page->executor() && !page->starting(); }));
    AdaptiveTrajectoryExecutor *executor = page->executor();
    ASSERT_EQ(executor->state(), TrajectoryExecutorState::running);
    EXPECT_EQ(executor->owner(), ArmCommandOwners::trajectoryPose());
    ASSERT_NE(page->controls(), nullptr) << "the bar appears with the first run";
    // Changed during the first run, so that the replay below can show whether the factor is kept.
    page->controls()->changeSpeed(0.5);
    ASSERT_NO_FATAL_FAILURE(runToCompletion());
    ASSERT_TRUE(eventually([&] { return page->messenger()->hasCurrent(); }));
    EXPECT_EQ(drainNotices(), QStringList{"轨迹已到达终点并保持"});

    // Taken after the first run has finished, so a higher count can be put down to the replay.
    const qsizetype before = moves().size();
    ASSERT_TRUE(page->controls()->playPauseEnabled());
    page->controls()->pressPlayPause();
    ASSERT_TRUE(eventually([&] { return !page->starting() && moves().size() > before; }));
    EXPECT_EQ(page->executor(), executor) << "the same arm keeps its executor";
    EXPECT_EQ(executor->state(), TrajectoryExecutorState::running);
    // The replay has not been given a speed, so 0.5 must have been carried over from the completed
    // run.
    EXPECT_DOUBLE_EQ(executor->speedScale(), 0.5);

    // A stop the arm does not confirm keeps the next run from starting.
    controller().rejectMethod("cancel_operation", "CANCEL_REFUSED");
    // The clock is not stepped from here on, so the current run gets no tick that could raise this
    // count.
    const qsizetype runningMoves = moves().size();
    // A run is still active, so it has to be stopped first, and the arm now refuses that stop.
    page->editor()->generate();
    ASSERT_TRUE(eventually([&] { return !page->starting() && page->messenger()->hasCurrent(); }));
    // The refused stop puts the executor into its error state instead of letting the new path take
    // over.
    EXPECT_EQ(executor->state(), TrajectoryExecutorState::error);
    // Beside the coordinator's own notice of the refusal.
    EXPECT_TRUE(drainNotices().contains("执行错误: 停止未得到设备确认: CANCEL_REFUSED"));
    EXPECT_EQ(moves().size(), runningMoves) << "no new run started";
}

TEST_F(PosePageEndToEnd, ClosingStopsThePoseMotionAndEndsThePathRun)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    controller().setOperationScript(100000, QStringLiteral("SUCCEEDED"), true);
    openPage();
    page->setTrajectoryMode(true);
    page->editor()->generate();
    ASSERT_TRUE(eventually([&] { return page->executor() && !page->starting(); }));
    ASSERT_EQ(page->executor()->state(), TrajectoryExecutorState::running);
    // The one timer running is the tick of the path run; it is the reference for the count of 0
    // after closing.
    ASSERT_EQ(clock.runningTimers(), 1);
    // The pose target is the motion the arm holds when the page closes.
    page->changeAxis(0, 0.31);
    ASSERT_TRUE(newestMoveGoesTo(0.31));
    // Counted after the pose move has arrived, as that move may itself have ended an earlier
    // motion. What is added later stems from closing the page.
    const qsizetype cancels = requestCount("cancel_operation");

    // Destroying the state object is what closing the page means here.
    page.reset();
    // Checked without polling, so the timer must be stopped by the time the destructor returns.
    EXPECT_EQ(clock.runningTimers(), 0) << "the path run ends with the page";
    EXPECT_TRUE(eventually([&] { return requestCount("cancel_operation") > cancels; }))
        << "the page's session stops the motion it drove";
    // Counted once the cancel request has arrived, so moves sent before the page closed are not
    // held against it.
    const qsizetype after = moves().size();
    // A second on the manual clock would be room for 50 ticks of 20 ms, none of which may produce
    // a move any more.
    clock.stall(1s);
    EXPECT_FALSE(eventually([&] { return moves().size() > after; }, 300));
}

} // namespace
} // namespace kestrix::e2e
