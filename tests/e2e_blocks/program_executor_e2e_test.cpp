/*
 * Runs block programs through the real ProgramExecutor and checks what reaches a fake controller's
 * bridge as recorded api_request frames. A test connects the arm, adjusts `setup`, and starts a
 * run; the executor's callbacks fill the counters and lists that the assertions read next to the
 * recorded moves. Time inside a run comes from a manual clock, so a test waits until the executor
 * is asleep before stepping it. Counters and recorded requests accumulate, so a test that runs two
 * programs resets or offsets them between runs.
 */
#include "e2e_connect/connect_flow_fixture.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/blocks/program_executor.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include "support/await_task.h"
#include "support/manual_clock.h"
#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QTest>

#include <functional>

using namespace std::chrono_literals;

namespace kestrix::e2e {
namespace {

using test::awaitTask;

// Spins the Qt event loop until the condition holds and returns true at once, or returns false
// after `ms` of real time. The manual clock plays no part here, so waiting does not wake a
// sleeping executor.
bool eventually(const std::function<bool()> &condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

Block block(BlockType type, const OrderedVariantMap &params = {})
{
    // The counter is shared by the whole process, so ids keep rising across tests and two blocks
    // do not share one. Assertions therefore name blocks by their index in the program, not by id.
    static int next = 0;
    return Block(QStringLiteral("b%1").arg(++next), type, params);
}

// A trajectory whose point i has joint 1 at 0.01 i + `offset`, so that a sent angle names its point.
JointTrajectoryDocument trajectory(const QString &name, int count, double offset = 0.0)
{
    JointTrajectoryPoints points;
    for (int index = 0; index < count; ++index) {
        // Only joint 1 varies with the index. With offset 0.5 the first point has joint 1 at 0.5
        // and the third at 0.52.
        points.append(JointPositions{offset + 0.01 * index, 0.1, 0.2, 0.0, 0.3, 0.0});
    }
    return JointTrajectoryDocument{name, points};
}

DeviceConfig endEffector(EndEffectorType type)
{
    DeviceConfig::Fields fields;
    fields.endEffectorType = type;
    return DeviceConfig(fields);
}

// A block program run on an arm that the real connect flow reached at a test address, through the
// application's own coordinator; its sleeps and playback stopwatch come from a clock the test steps.
class ProgramExecutorEndToEnd : public ConnectFlowFixture {
protected:
    void TearDown() override
    {
        // The executor works through the coordinator pointer, so it has to be gone before the
        // connected arm is released.
        executor.reset();
        releaseConnectedArm();
    }

    // Gives the fake arm six distinct joint angles, connects, and returns true once the
    // coordinator holds a state frame. A moveJoint block fills in the other five joints from the
    // streamed state, so a program started earlier would have nothing to fill them from. Returns
    // false if the connection or the first state fails.
    bool connectArm(const QHostAddress &address)
    {
        coordinator = connectArmWithSession(address, {}, [](testing::FakeController &arm) {
            const double angles[] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
            for (int joint = 0; joint < 6; ++joint) {
                arm.arm().joints[joint].position = angles[joint];
            }
        });
        if (!coordinator) {
            return false;
        }
        // Asks for a state frame right away, so the wait below does not depend on when the fake
        // would next send one.
        controller().sendStateFrameNow();
        return eventually([&] { return coordinator->latestArmState().has_value(); });
    }

    // Runs the program to its end (completion or error).
    void runProgram(QList<Block> blocks)
    {
        // A count or error left from an earlier run would satisfy the wait below at once, so
        // callers running a second program clear `completions` and `errors` first. The ASSERT
        // leaves just this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
        start(std::move(blocks));
        ASSERT_TRUE(eventually([&] { return completions > 0 || !errors.isEmpty(); })) << "the run never ended";
    }

    // Starts a program without waiting for its end, for tests that step the clock or stop the run
    // midway. Changes to `setup` must be made before this call, because the executor is built from
    // it here.
    void start(QList<Block> blocks)
    {
        setup.blocks = std::move(blocks);
        setup.coordinator = coordinator;
        ProgramExecutorCallbacks callbacks;
        callbacks.onStart = [this] { ++starts; };
        callbacks.onComplete = [this] { ++completions; };
        callbacks.onError = [this](const QString &text) { errors.append(text); };
        callbacks.onBlockStart = [this](int index) { startedBlocks.append(index); };
        // The new executor is constructed before the assignment destroys the previous one. The
        // callbacks capture the fixture, which therefore has to outlive the run.
        executor = std::make_unique<ProgramExecutor>(setup, callbacks, clock);
        executor->run();
    }

    // Collects the params of the move_once requests recorded on this connection, oldest first.
    // Earlier runs in the same test are included, so compare with a size taken beforehand or look
    // at the last entry.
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

    // Lists the recorded commands in sending order, reduced to the five names below. Other bridge
    // requests are dropped so that they cannot upset an exact comparison of the sequence.
    QStringList methods()
    {
        QStringList names;
        for (const QJsonObject &request : controller().bridgeRequests(QStringLiteral("api_request"))) {
            static const QStringList commands{"start_gravity_compensation", "cancel_operation", "move_once",
                                              "set_gripper", "enable_hold"};
            const QString method = request.value("method").toString();
            if (commands.contains(method)) {
                names.append(method);
            }
        }
        return names;
    }

    static QJsonArray sentAngles(const QJsonObject &move) { return move["target"].toObject()["q_rad"].toArray(); }

    // Joint 1 of each JOINT target sent, as trajectory point numbers.
    QList<int> sentPoints(double offset = 0.0)
    {
        QList<int> indices;
        for (const QJsonObject &move : moves()) {
            // Rounding absorbs floating-point error in the division: 0.07 - 0.0 over 0.01 comes
            // out close to 7 and becomes 7. Pass the offset the trajectory was built with, or the
            // numbers shift by 100 per radian.
            indices.append(static_cast<int>(std::lround((sentAngles(move).at(0).toDouble() - offset) / 0.01)));
        }
        return indices;
    }

    // The executor is asleep on the test's clock.
    bool sleeping()
    {
        return eventually([&] { return clock.runningTimers() == 1; });
    }

    testing::ManualClock clock;
    ArmCommandCoordinator *coordinator = nullptr;
    // With these defaults, the normal speed mode and joint control mode 1, a joint move is
    // expected to carry speed_scale 0.5 and mode 1.
    ProgramExecutorSetup setup{{}, nullptr, QStringLiteral("normal"), 1, endEffector(EndEffectorType::gripper), {}};
    std::unique_ptr<ProgramExecutor> executor;
    int starts = 0;
    int completions = 0;
    QStringList errors;
    QList<int> startedBlocks;
};

TEST_F(ProgramExecutorEndToEnd, EachBlockSendsOneMoveAtTheSpeedOfItsModeAndTheRunReleasesTheOwner)
{
    struct Row {
        const char *name;
        QList<Block> blocks;
        int jointControlMode;
        QJsonObject requirements;
    };
    // The two poses differ in planMode alone; leaving it out selects joint planning.
    const auto cartesian = OrderedVariantMap{{"x", 0.3}, {"z", 0.4}, {"planMode", "cartesian"}};
    const auto jointPlanned = OrderedVariantMap{{"x", 0.3}, {"z", 0.4}};
    // The speed scale depends on both the speed mode and the path: sport gives 1.0 for a joint
    // move but 0.25 for a Cartesian one. The joint control mode reaches joint paths alone, so with
    // 4 configured the Cartesian row still expects mode 1. The second row follows a sport run and
    // expects 0.5, which shows that a setSpeed block does not carry over into the next run.
    const QList<Row> rows{
        {"sport, then zero",
         {block(BlockType::setSpeed, {{"mode", "sport"}}), block(BlockType::backToZero)},
         1,
         QJsonObject{{"path", "JOINT"}, {"mode", 1}, {"speed_scale", 1.0}}},
        {"zero in the shared mode",
         {block(BlockType::backToZero)},
         1,
         QJsonObject{{"path", "JOINT"}, {"mode", 1}, {"speed_scale", 0.5}}},
        {"cartesian pose in sport",
         {block(BlockType::setSpeed, {{"mode", "sport"}}), block(BlockType::moveToPose, cartesian)},
         4,
         QJsonObject{{"path", "CARTESIAN"}, {"mode", 1}, {"speed_scale", 0.25}}},
        {"joint-planned pose in safe",
         {block(BlockType::setSpeed, {{"mode", "safe"}}), block(BlockType::moveToPose, jointPlanned)},
         4,
         QJsonObject{{"path", "JOINT"}, {"mode", 4}, {"speed_scale", 0.15}}},
    };
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Moves from earlier rows stay recorded, so the row is measured from here. Exactly one
        // more is expected, since setSpeed sends no move itself.
        const qsizetype before = moves().size();
        completions = 0;
        errors.clear();
        setup.jointControlMode = row.jointControlMode;
        ASSERT_NO_FATAL_FAILURE(runProgram(row.blocks));
        EXPECT_EQ(errors, QStringList());
        EXPECT_EQ(completions, 1);
        ASSERT_EQ(moves().size(), before + 1);
        EXPECT_EQ(moves().last().value("requirements").toObject(), row.requirements);
        EXPECT_FALSE(executor->hasPendingStop());
    }
    EXPECT_EQ(ProgramExecutor::owner(), "kestrix_gui:block_program");
}

TEST_F(ProgramExecutorEndToEnd, BlocksSendExactlyTheirTargets)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    // The quaternion is deliberately not of unit length: qw 0 and qz 2, with qx and qy left out,
    // must go out as x 0, y 0, z 1, w 0. The gripper block adds no move, so four blocks give three
    // moves.
    ASSERT_NO_FATAL_FAILURE(runProgram({
        block(BlockType::moveJoint, {{"jointId", 3}, {"position", 0.5}}),
        block(BlockType::moveToPose, {{"x", 0.3}, {"y", -0.1}, {"z", 0.4}, {"qw", 0.0}, {"qz", 2.0}}),
        block(BlockType::backToInitial),
        block(BlockType::gripper, {{"position", 1.0}}),
    }));
    ASSERT_EQ(errors, QStringList());
    EXPECT_EQ(startedBlocks, (QList<int>{0, 1, 2, 3}));
    const QList<QJsonObject> sent = moves();
    ASSERT_EQ(sent.size(), 3);
    // The streamed angles of joints 1, 2, 4, 5 and 6 with the block's joint 3.
    EXPECT_EQ(sent[0]["target"].toObject(),
              (QJsonObject{{"type", "JOINT"}, {"q_rad", QJsonArray{0.1, 0.2, 0.5, 0.4, 0.5, 0.6}}}));
    EXPECT_EQ(sent[0]["requirements"].toObject(), (QJsonObject{{"path", "JOINT"}, {"mode", 1}, {"speed_scale", 0.5}}));
    const QJsonObject pose = sent[1]["target"].toObject();
    EXPECT_EQ(pose["type"].toString(), "POSE");
    EXPECT_EQ(pose["tool_id"].toString(), coordinator->connection().toolId());
    EXPECT_EQ(pose["position_m"].toArray(), (QJsonArray{0.3, -0.1, 0.4}));
    EXPECT_EQ(pose["orientation_xyzw"].toArray(), (QJsonArray{0.0, 0.0, 1.0, 0.0}));
    EXPECT_EQ(sentAngles(sent[2]), (QJsonArray{0.0, -0.5, 1.0, 0.0, 0.5, 0.0}));
    // The gripper travels as its own set_gripper request, so it is collected separately from the
    // moves. Its target is the percentage converted by the same device configuration the executor
    // was given.
    const QList<QJsonObject> gripper = [&] {
        QList<QJsonObject> found;
        for (const QJsonObject &request : controller().bridgeRequests(QStringLiteral("api_request"))) {
            if (request.value("method").toString() == "set_gripper") {
                found.append(request.value("params").toObject());
            }
        }
        return found;
    }();
    ASSERT_EQ(gripper.size(), 1);
    EXPECT_DOUBLE_EQ(gripper[0]["target_pos"].toDouble(), setup.deviceConfig.gripperPercentToPosition(1.0));
}

TEST_F(ProgramExecutorEndToEnd, ABlockTheArmCannotDoFailsTheRunBeforeAnythingIsSent)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    setup.deviceConfig = endEffector(EndEffectorType::screwdriver);
    ASSERT_NO_FATAL_FAILURE(runProgram({block(BlockType::gripper), block(BlockType::backToZero)}));
    EXPECT_EQ(errors, QStringList{"当前设备未配置夹爪，不能执行夹爪积木"});
    EXPECT_EQ(completions, 0);
    // The block is announced before its check fails, so index 0 is listed although nothing moved.
    // Index 1 is absent because the error ends the run.
    EXPECT_EQ(startedBlocks, QList<int>{0});
    EXPECT_TRUE(moves().isEmpty());
    EXPECT_TRUE(controller().bridgeRequests(QStringLiteral("api_request")).isEmpty() ||
                !methods().contains("set_gripper"));

    // Without this the old error would end the next wait immediately. The completion count needs
    // no reset, as the failed run left it at 0.
    errors.clear();
    ASSERT_NO_FATAL_FAILURE(runProgram({block(BlockType::playTrajectory, {{"trajectoryName", "gone"}})}));
    EXPECT_EQ(errors, QStringList{"未找到所选轨迹，请重新选择或重新录制"});
    EXPECT_TRUE(moves().isEmpty());
}

TEST_F(ProgramExecutorEndToEnd, ATrajectoryIsChosenByIndexBeforeName)
{
    struct Row {
        qint64 index;
        double expectedFirstAngle;
    };
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    setup.savedTrajectories = {trajectory("a", 1, 0.5), trajectory("b", 1, 0.7)};
    // Two trajectories are saved, so index 1 is valid and picks "b" with 0.7 although the name
    // says "a". Indexes -1 and 5 are out of range and fall back to the name, giving 0.5. With a
    // single point per trajectory the last move is also its first point, and the run ends without
    // the clock being stepped.
    for (const Row &row : {Row{1, 0.7}, Row{-1, 0.5}, Row{5, 0.5}}) {
        SCOPED_TRACE(row.index);
        errors.clear();
        completions = 0;
        ASSERT_NO_FATAL_FAILURE(
            runProgram({block(BlockType::playTrajectory, {{"trajectoryName", "a"}, {"trajectoryIndex", row.index}})}));
        ASSERT_EQ(errors, QStringList());
        EXPECT_DOUBLE_EQ(sentAngles(moves().last()).at(0).toDouble(), row.expectedFirstAngle);
    }
}

TEST_F(ProgramExecutorEndToEnd, ATrajectoryStreamsOnePointPerPeriodAfterReachingItsFirst)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    setup.savedTrajectories = {trajectory("eleven", 11)};
    start({block(BlockType::playTrajectory, {{"trajectoryIndex", 0}})});
    // Points 0 and 1 go out before any time passes, so two have been sent at the first sleep. Each
    // further 100 ms releases one more: pass 1 sends point 2, and pass 9 sends point 10, the last
    // of eleven. The run then completes without another step of the clock.
    for (int point = 1; point <= 9; ++point) {
        SCOPED_TRACE(point);
        ASSERT_TRUE(sleeping());
        EXPECT_EQ(sentPoints().size(), point + 1);
        clock.advance(99ms);
        EXPECT_EQ(sentPoints().size(), point + 1) << "a point went out before its period";
        clock.advance(1ms);
        ASSERT_TRUE(eventually([&] { return sentPoints().size() == point + 2; }));
    }
    ASSERT_TRUE(eventually([&] { return completions == 1 || !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList());
    EXPECT_EQ(sentPoints(), (QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(moves().last()["requirements"].toObject(),
              (QJsonObject{{"path", "JOINT"}, {"mode", 1}, {"speed_scale", 0.5}}));
    EXPECT_FALSE(executor->hasPendingStop());
}

TEST_F(ProgramExecutorEndToEnd, PointsThatFellBehindTheClockAreSkippedButTheLastIsSent)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    setup.savedTrajectories = {trajectory("eleven", 11)};
    start({block(BlockType::playTrajectory, {{"trajectoryIndex", 0}})});
    ASSERT_TRUE(sleeping());
    // Busy for 0.65 s: points 2 to 6 are behind the clock and skipped, point 7 is due.
    clock.stall(650ms);
    ASSERT_TRUE(eventually([&] { return sentPoints().size() == 3; }));
    EXPECT_EQ(sentPoints(), (QList<int>{0, 1, 7}));
    ASSERT_TRUE(sleeping());
    // The clock now stands at 1650 ms, past the 900 ms at which point 10 is due. Points 8 and 9
    // are dropped, but the final one is not, so the arm still gets the end of the trajectory.
    clock.stall(1s);
    ASSERT_TRUE(eventually([&] { return completions == 1 || !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList());
    EXPECT_EQ(sentPoints(), (QList<int>{0, 1, 7, 10})) << "the last point is always sent";
}

TEST_F(ProgramExecutorEndToEnd, AStreamThatCanTakeNoMorePointsFailsTheBlock)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    setup.savedTrajectories = {trajectory("eleven", 11)};
    start({block(BlockType::playTrajectory, {{"trajectoryIndex", 0}}), block(BlockType::backToZero)});
    ASSERT_TRUE(sleeping());
    // Someone else's stop raises the coordinator's input fence: the stream is closed for good.
    awaitTask(coordinator->stopAndHold());
    // The executor is still asleep when the fence goes up and learns of it when it wakes to send
    // its next point, so the clock has to move before the error can appear.
    clock.advance(100ms);
    ASSERT_TRUE(eventually([&] { return !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList{describeArmCommandException(ArmCommandException("target_input_closed"))});
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(startedBlocks, QList<int>{0}) << "the arm stopped short of the end; the next block must not run";
    // A failed run leaves its stop pending until a stop() succeeds, as the next two lines show.
    EXPECT_TRUE(executor->hasPendingStop());
    EXPECT_TRUE(awaitTask(executor->stop()));
    EXPECT_FALSE(executor->hasPendingStop());
}

TEST_F(ProgramExecutorEndToEnd, ATrailingZeroGravityBlockHandsItsSessionOverAndAMotionEndsIt)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    controller().setOperationScript(1000, QStringLiteral("SUCCEEDED"), true);
    ASSERT_NO_FATAL_FAILURE(runProgram({block(BlockType::zeroGravity)}));
    EXPECT_EQ(errors, QStringList());
    EXPECT_EQ(completions, 1);
    // A run that ends on gravity compensation completes while the operation is still active, so a
    // stop stays pending. Taking the session passes the duty of ending it to the caller, and no
    // cancel has been sent at that point.
    EXPECT_TRUE(executor->hasPendingStop());
    const std::shared_ptr<GravityCompensationSession> handed = executor->takeGravitySession();
    ASSERT_TRUE(handed);
    ASSERT_TRUE(handed->operationId().has_value());
    EXPECT_FALSE(handed->operationId()->isEmpty()) << "the id survives being handed out";
    EXPECT_FALSE(methods().contains("cancel_operation"));
    ASSERT_NO_THROW(awaitTask(handed->cancelAndConfirm()));
    // The run kept ownership because the session outlived it, so the test releases the owner
    // itself, after the cancel is confirmed, before starting another program.
    ASSERT_NO_THROW(EXPECT_TRUE(awaitTask(coordinator->releaseOwner(ProgramExecutor::owner()))));

    completions = 0;
    const qsizetype before = methods().size();
    // Gravity compensation runs on until a motion block ends it, confirmed, before that block moves.
    start({block(BlockType::zeroGravity), block(BlockType::wait, {{"seconds", 0.0}}), block(BlockType::backToZero)});
    // The script is changed after gravity compensation has started, so the long script applies to
    // that operation and the short one to the move that follows it.
    ASSERT_TRUE(eventually([&] { return methods().mid(before).contains("start_gravity_compensation"); }));
    controller().setOperationScript(1, QStringLiteral("SUCCEEDED"), true);
    ASSERT_TRUE(eventually([&] { return completions == 1 || !errors.isEmpty(); }));
    EXPECT_EQ(errors, QStringList());
    // The wait block leaves gravity compensation running; backToZero is what triggers the cancel.
    // A move_once listed ahead of cancel_operation would mean the arm was commanded while still in
    // gravity compensation.
    EXPECT_EQ(methods().mid(before), (QStringList{"start_gravity_compensation", "cancel_operation", "move_once"}));
    EXPECT_FALSE(executor->hasPendingStop());
}

TEST_F(ProgramExecutorEndToEnd, AStopDuringAWaitEndsTheRunQuietlyAfterTheSleep)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    start({block(BlockType::wait, {{"seconds", 1.0}}), block(BlockType::backToZero)});
    ASSERT_TRUE(sleeping());
    EXPECT_TRUE(awaitTask(executor->stop()));
    EXPECT_EQ(clock.runningTimers(), 1) << "the sleep is not cut short";
    clock.advance(1s);
    // A check that nothing happens: it spends the full 300 ms of real time when it passes, giving
    // a wrongly resumed run the chance to send a move or start block 1.
    EXPECT_FALSE(eventually([&] { return !moves().isEmpty() || startedBlocks.size() > 1; }, 300));
    EXPECT_EQ(errors, QStringList());
    // A stopped run reports neither completion nor an error, so callers learn of its end from
    // stop() and isRunning().
    EXPECT_EQ(completions, 0);
    EXPECT_FALSE(executor->isRunning());
}

TEST_F(ProgramExecutorEndToEnd, AStopWhoseStreamCancelIsRefusedKeepsTheStopPending)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    setup.savedTrajectories = {trajectory("eleven", 11)};
    start({block(BlockType::playTrajectory, {{"trajectoryIndex", 0}})});
    ASSERT_TRUE(sleeping());
    // The streamed point keeps moving the arm, and the arm refuses to cancel it.
    controller().setOperationScript(1000, QStringLiteral("SUCCEEDED"), true);
    clock.advance(100ms);
    ASSERT_TRUE(sleeping());
    controller().rejectMethod(QStringLiteral("cancel_operation"), QStringLiteral("controller_busy"));
    // A refused cancel makes stop() return false without calling onError. The stop stays pending
    // so that it can be tried again, which succeeds below once the arm accepts the cancel.
    EXPECT_FALSE(awaitTask(executor->stop()));
    EXPECT_TRUE(executor->hasPendingStop());
    EXPECT_EQ(errors, QStringList());

    controller().acceptMethod(QStringLiteral("cancel_operation"));
    EXPECT_TRUE(awaitTask(executor->stop()));
    EXPECT_FALSE(executor->hasPendingStop());
}

} // namespace
} // namespace kestrix::e2e
