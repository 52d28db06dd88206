/*
 * Checks how RobotStateSubscription turns arm state frames into provider values: session status,
 * joints, pose, gripper, rate and connection labels. The fixture publishes the left arm; a test
 * then creates a subscription, passes JSON frames to handleStateMap and reads the results from the
 * shared ProviderContainer. Time comes from a ManualClock, so the order of advancing it and
 * sending frames decides what the watchdog and the rate do. Two hooks record runtime changes and
 * malformed fields in string lists. Within one epoch an accepted frame needs a new sequence
 * number, so the tests count up from 11.
 */
#include "kestrix_gui_core/services/robot_state_subscription.h"

#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "support/manual_clock.h"
#include "support/robot_state_fixture.h"
#include "support/state_frames.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

const QString kLeftId = QStringLiteral("arm-left");
const QString kRightId = QStringLiteral("arm-right");
// 32 lowercase hex digits, a form that is accepted as a runtime id. The epoch mismatch test uses
// NOT-A-RUNTIME as its refused counterpart.
const QString kNewRuntime = QStringLiteral("fedcba9876543210fedcba9876543210");

// Everything the fan-out may write, to prove that a frame changed nothing.
struct ArmStateSnapshot {
    BySlot<ArmSessionStatus> statusBySlot;
    ByArmId<ArmSessionStatus> statusByArmId;
    BySlot<JointStates> jointsBySlot;
    ByArmId<JointStates> jointsByArmId;
    JointStates joints;
    BySlot<Pose> poseBySlot;
    std::optional<Pose> pose;
    BySlot<MotorState> gripperBySlot;
    BySlot<double> rateBySlot;
    QString label;

    // Fills the aggregate by position, so the reads must stay in the order in which the fields are
    // declared.
    static ArmStateSnapshot of(ProviderContainer &container)
    {
        return {container.read(armSessionStatusBySlotProvider), container.read(armSessionStatusByArmIdProvider),
                container.read(jointStatesBySlotProvider),     container.read(jointStatesByArmIdProvider),
                container.read(jointStatesProvider),           container.read(endEffectorPoseBySlotProvider),
                container.read(endEffectorPoseProvider),       container.read(gripperStateBySlotProvider),
                container.read(stateHzBySlotProvider),         container.read(connectionStatusProvider)};
    }
    // Defaulted, so a field added above takes part in the comparison without further code.
    bool operator==(const ArmStateSnapshot &other) const = default;
};

// Owns the clock and the container that a subscription refers to. Subscriptions are locals of the
// test body and are destroyed before these members; one that outlived the fixture would keep a
// dangling clock pointer and dangling hooks.
class RobotStateSubscriptionTest : public ::testing::Test {
protected:
    // Gives the left arm a connection and a status entry before the test body runs. That status is
    // not motion ready until a frame is accepted. The right arm stays unpublished unless a test
    // adds it.
    void SetUp() override { publishArm(container, left, nullptr); }

    // With byArmId false the subscription gets no arm id and takes the slot path, which leaves the
    // providers keyed by arm id alone.
    std::unique_ptr<RobotStateSubscription> subscribe(const ArmConnection &arm, bool byArmId = true)
    {
        RobotStateFanOutTimings timings;
        // Only the clock is replaced. The 500 ms timeout and the 250 ms tick that the tests rely
        // on are therefore the default timings.
        timings.clock = &clock;
        RobotStateSubscription::Hooks hooks;
        hooks.runtimeChanged = [this](const QString &runtimeId, const QString &epoch) {
            runtimeChanges << runtimeId + "/" + epoch;
        };
        // The number counts the frames with the same bad field that went unreported since the last
        // entry, so "joints:49" stands for 49 silent refusals before this one.
        hooks.malformedFrame = [this](const QString &field, qint64 suppressed) {
            malformed << QStringLiteral("%1:%2").arg(field).arg(suppressed);
        };
        return std::make_unique<RobotStateSubscription>(
            container, arm.slot(), byArmId ? std::optional<QString>(arm.armId()) : std::nullopt, timings, hooks);
    }

    // Empty if the arm id has no entry. The tests dereference the result directly, which relies on
    // SetUp having published the left arm.
    std::optional<ArmSessionStatus> leftStatus() { return container.read(armSessionStatusByArmIdProvider).get(kLeftId); }

    ManualClock clock;
    ProviderContainer container;
    const ArmConnection left = makeArmConnection(ArmSlot::left, kLeftId, QStringLiteral("SN-L"));
    const ArmConnection right = makeArmConnection(ArmSlot::right, kRightId, QStringLiteral("SN-R"));
    QStringList runtimeChanges;
    QStringList malformed;
};

} // namespace

TEST_F(RobotStateSubscriptionTest, FirstFramePublishesRateZeroThenTheTrueRate)
{
    auto subscription = subscribe(left);
    subscription->handleStateMap(fullArmState(left, 11));
    EXPECT_EQ(container.read(stateHzByArmIdProvider).get(kLeftId), 0.0);
    EXPECT_EQ(container.read(activeStateHzProvider), 0.0);
    // These frames end at 124 * 8 = 992 ms, just inside the first second, so they are counted
    // without a new rate being published.
    for (int frame = 1; frame <= 124; ++frame) {
        clock.advance(8ms);
        subscription->handleStateMap(fullArmState(left, 11 + frame));
    }
    EXPECT_EQ(container.read(stateHzProvider), 0.0) << "no second sample within the first second";
    // Moves the clock from 992 ms to 1250 ms. The next frame is the 125th after the first, and 125
    // frames in 1.25 s give exactly 100.0. Dividing by a nominal second would give 125, and
    // counting the first frame too would give 100.8.
    clock.advance(1250ms - 124 * 8ms);
    subscription->handleStateMap(fullArmState(left, 200));
    EXPECT_EQ(container.read(stateHzByArmIdProvider).get(kLeftId), 100.0);
    EXPECT_EQ(container.read(stateHzBySlotProvider).get(ArmSlot::left), 100.0);
    EXPECT_EQ(container.read(stateHzProvider), 100.0);
}

TEST_F(RobotStateSubscriptionTest, AcceptedFrameMakesTheArmOperationalWithItsValues)
{
    auto subscription = subscribe(left);
    QJsonObject state = fullArmState(left, 11);
    state.insert("operational_detail", QJsonObject{{"fault_flags", 4}});
    state.insert("execution", QJsonObject{{"stop_state", "CONFIRMED"}});
    state.insert("fault_diagnostic", QJsonObject{{"code", "overcurrent"}});
    QJsonArray joints = sixJoints();
    // Index 2 holds the joint with can_id 3, which is the number expected in
    // invalidFeedbackJoints. Invalid feedback marks the joint but does not drop it: the active
    // joint states still have keys 1 to 6.
    QJsonObject third = joints[2].toObject();
    third.insert("valid", false);
    joints[2] = third;
    state.insert("joints", joints);
    QJsonArray diagnostics;
    // Ten objects alternate with ten bare numbers. The numbers are skipped first and the list is
    // then cut to 8, so the last entry kept is index 7. Cutting before filtering would leave four
    // objects, 0 to 3.
    for (int index = 0; index < 10; ++index) {
        diagnostics.append(QJsonObject{{"index", index}});
        diagnostics.append(index);
    }
    state.insert("controller_diagnostics", diagnostics);
    subscription->handleStateMap(state);

    const ArmSessionStatus status = *leftStatus();
    EXPECT_EQ(status.phase(), ArmConnectionPhase::operational);
    EXPECT_EQ(status.reason(), QStringLiteral("operational"));
    EXPECT_EQ(status.stateSeq(), 11);
    // Fault flags do not take motion readiness away by themselves: the status stays ready while
    // the label below reports an uncleared fault.
    EXPECT_TRUE(status.motionReady());
    EXPECT_EQ(status.faultFlags(), 4);
    EXPECT_EQ(status.stopState(), QStringLiteral("CONFIRMED"));
    EXPECT_EQ(status.invalidFeedbackJoints(), QList<int>({3}));
    EXPECT_EQ(status.faultDiagnostic(), (QJsonObject{{"code", "overcurrent"}}));
    ASSERT_EQ(status.controllerDiagnostics().size(), 8);
    EXPECT_EQ(status.controllerDiagnostics().last(), (QJsonObject{{"index", 7}}));
    EXPECT_EQ(status.updatedAt(), clock.now());
    EXPECT_EQ(container.read(armSessionStatusBySlotProvider).get(ArmSlot::left), status);
    EXPECT_EQ(container.read(activeArmConnectionStatusProvider), QStringLiteral("已连接 · 故障未清除"));
    EXPECT_EQ(container.read(activeJointStatesProvider).keys(), QList<int>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(container.read(activeEndEffectorPoseProvider)->z(), 0.4);
}

TEST_F(RobotStateSubscriptionTest, NotOperationalFramesCarryTheirReason)
{
    struct Row {
        QJsonValue reason;
        QString expected;
        QString label;
    };
    // An empty or null reason falls back to device_not_ready, and a number is turned into text, so
    // 17 becomes "17". The label depends on the reason: feedback_unavailable reads as waiting for
    // the motors, 17 as a fault.
    const QList<Row> rows{
        {QJsonValue(""), "device_not_ready", "设备未就绪：device_not_ready"},
        {QJsonValue(QJsonValue::Null), "device_not_ready", "设备未就绪：device_not_ready"},
        {QJsonValue("feedback_unavailable"), "feedback_unavailable", "已连接 · 等待电机反馈"},
        {QJsonValue(17), "17", "故障：17"},
    };
    qint64 seq = 11;
    auto subscription = subscribe(left);
    for (const Row &row : rows) {
        // One subscription serves all rows, so the sequence number has to rise from 11 to 14. A
        // repeated number would be refused and the reason of the previous row would remain.
        QJsonObject state = fullArmState(left, seq++, false);
        state.insert("state_reason", row.reason);
        subscription->handleStateMap(state);
        EXPECT_EQ(leftStatus()->reason(), row.expected);
        EXPECT_FALSE(leftStatus()->motionReady());
        EXPECT_EQ(container.read(activeArmConnectionStatusProvider), row.label);
    }
}

TEST_F(RobotStateSubscriptionTest, StaleBetween500And750MsWithoutAcceptedFramesAndTheRateDropsToZero)
{
    auto subscription = subscribe(left);
    // Accepted frames come at 0, 100, ... 1000 ms, and the loop leaves the clock at 1100 ms. Ten
    // frames after the first in 1.0 s give the rate of 10.0.
    for (int frame = 0; frame <= 10; ++frame) {
        subscription->handleStateMap(fullArmState(left, 11 + frame));
        clock.advance(100ms);
    }
    EXPECT_EQ(container.read(stateHzProvider), 10.0);
    // The last accepted frame came at 1000 ms. Frames that repeat its sequence number are refused
    // and do not feed the watchdog.
    for (int tick = 0; tick < 4; ++tick) {
        // Number 21 was already accepted as 11 + 10. The loop takes the clock from 1100 ms to 1500
        // ms, where a watchdog tick finds exactly 500 ms of silence, still within the limit.
        subscription->handleStateMap(fullArmState(left, 21));
        clock.advance(100ms);
    }
    EXPECT_EQ(leftStatus()->phase(), ArmConnectionPhase::operational) << "500 ms are not more than 500 ms";
    // The next tick, at 1750 ms, finds 750 ms of silence and marks the arm stale.
    clock.advance(250ms);
    EXPECT_EQ(leftStatus()->phase(), ArmConnectionPhase::stale);
    EXPECT_EQ(leftStatus()->reason(), QStringLiteral("state_timeout"));
    EXPECT_FALSE(leftStatus()->motionReady());
    EXPECT_EQ(container.read(connectionStatusProvider), QStringLiteral("状态超时"));
    EXPECT_EQ(container.read(activeArmConnectionStatusProvider), QStringLiteral("状态超时"));
    EXPECT_EQ(container.read(stateHzProvider), 0.0);
    EXPECT_EQ(container.read(stateHzByArmIdProvider).get(kLeftId), 0.0);
    EXPECT_EQ(container.read(activeJointStatesProvider).size(), 6) << "the last values stay visible";

    const ArmStateSnapshot stale = ArmStateSnapshot::of(container);
    // Four more ticks fall into this second, from 2000 ms to 2750 ms, and none of them may change
    // the snapshot.
    clock.advance(1000ms);
    EXPECT_EQ(ArmStateSnapshot::of(container), stale) << "the timeout is not rewritten while stale";

    // A single accepted frame ends the stale phase; the sequence simply goes on from 21 to 22.
    subscription->handleStateMap(fullArmState(left, 22));
    EXPECT_EQ(leftStatus()->phase(), ArmConnectionPhase::operational);
    EXPECT_EQ(container.read(stateHzProvider), 0.0) << "a fresh sample starts after the silence";
}

TEST_F(RobotStateSubscriptionTest, WatchdogTickFindsTheSilenceWithinOneInterval)
{
    // The watchdog ticks every 250 ms from the first accepted frame.
    auto subscription = subscribe(left);
    subscription->handleStateMap(fullArmState(left, 11));
    clock.advance(130ms);
    subscription->handleStateMap(fullArmState(left, 12));
    // Stops at 749 ms, 619 ms after the second frame. The silence is already over the limit, but
    // it is noticed on a tick, and the next one is due at 750 ms. Detection can therefore lag the
    // timeout by up to one interval.
    clock.advance(619ms);
    EXPECT_EQ(leftStatus()->phase(), ArmConnectionPhase::operational) << "the tick at 500 ms found 370 ms";
    clock.advance(1ms);
    EXPECT_EQ(leftStatus()->phase(), ArmConnectionPhase::stale) << "the tick at 750 ms found 620 ms";
}

TEST_F(RobotStateSubscriptionTest, RuntimeChangeInvalidatesOnceAndTheFrameIsAccepted)
{
    auto subscription = subscribe(left);
    subscription->handleStateMap(fullArmState(left, 11));
    // Number 0 is below the accepted 11 and passes because the new runtime id and epoch start a
    // new count. Without that, a restarted runtime would be ignored until it had caught up.
    QJsonObject restarted = fullArmState(left, 0);
    restarted.insert("runtime_id", kNewRuntime);
    restarted.insert("state_epoch", "epoch-2");
    subscription->handleStateMap(restarted);
    // A second frame from the same new runtime is ordinary: it moves the sequence to 1 and must
    // not call the hook again.
    restarted.insert("state_seq", 1);
    subscription->handleStateMap(restarted);
    EXPECT_EQ(runtimeChanges, QStringList({kNewRuntime + "/epoch-2"}));
    EXPECT_EQ(leftStatus()->phase(), ArmConnectionPhase::operational);
    EXPECT_EQ(leftStatus()->stateSeq(), 1);
}

TEST_F(RobotStateSubscriptionTest, NewEpochWithABadRuntimeIdIsAnEpochMismatch)
{
    auto subscription = subscribe(left);
    subscription->handleStateMap(fullArmState(left, 11));
    QJsonObject other = fullArmState(left, 12);
    // A new epoch is taken over only together with a well-formed runtime id. With this one the
    // frame is refused, yet it still has an effect: the arm turns stale while stateSeq stays at
    // 11.
    other.insert("runtime_id", "NOT-A-RUNTIME");
    other.insert("state_epoch", "epoch-2");
    QJsonArray joints;
    // A single joint at 2.0 instead of the usual six, so that values applied by mistake would show
    // in the comparison.
    joints.append(QJsonObject{{"can_id", 1}, {"position", 2.0}, {"velocity", 0}, {"torque", 0}, {"enable", true},
                              {"mode", 1}});
    other.insert("joints", joints);
    const JointStates before = container.read(activeJointStatesProvider);
    subscription->handleStateMap(other);
    EXPECT_TRUE(runtimeChanges.isEmpty());
    EXPECT_EQ(leftStatus()->phase(), ArmConnectionPhase::stale);
    EXPECT_EQ(leftStatus()->reason(), QStringLiteral("state_epoch_mismatch"));
    EXPECT_EQ(leftStatus()->stateSeq(), 11);
    EXPECT_EQ(container.read(activeJointStatesProvider), before) << "a refused frame changes no values";
}

TEST_F(RobotStateSubscriptionTest, FramesOfAnotherArmOrLinkChangeNothing)
{
    auto subscription = subscribe(left);
    subscription->handleStateMap(fullArmState(left, 11));
    const ArmStateSnapshot before = ArmStateSnapshot::of(container);

    QList<QJsonObject> foreign;
    QJsonObject wrongSerial = fullArmState(left, 12);
    wrongSerial.insert("serial_number", "SN-X");
    // The foreign epoch makes the order of checks visible. If the epoch were judged before the
    // serial number, this frame would mark the left arm stale.
    wrongSerial.insert("state_epoch", "epoch-9");
    foreign << wrongSerial;
    QJsonObject wrongBridge = fullArmState(left, 13);
    wrongBridge.insert("bridge_connection_id", "bridge-other");
    foreign << wrongBridge;
    QJsonObject missingSeq = fullArmState(left, 14);
    missingSeq.remove("state_seq");
    foreign << missingSeq;
    // Not a full arm state: it must not move the pose either.
    QJsonObject other = fullArmState(left, 15);
    other.insert("type", "partial_state");
    // The pose itself is valid, with a unit quaternion, so nothing but the frame type keeps it
    // out.
    other.insert("eef_pose", QJsonObject{{"x", 9}, {"y", 9}, {"z", 9}, {"qw", 1}, {"qx", 0}, {"qy", 0}, {"qz", 0}});
    foreign << other << QJsonObject{{"_is_pong", true}, {"timestamp", 5}} << QJsonObject();
    // The clock stands still during the loop, so neither a watchdog tick nor elapsed time can
    // alter the snapshot.
    for (const QJsonObject &frame : foreign) {
        subscription->handleStateMap(frame);
    }
    EXPECT_EQ(ArmStateSnapshot::of(container), before);
    EXPECT_TRUE(runtimeChanges.isEmpty());
}

TEST_F(RobotStateSubscriptionTest, PongsDoNotFeedTheWatchdogButMaySampleTheRate)
{
    auto subscription = subscribe(left);
    subscription->handleStateMap(fullArmState(left, 11));
    clock.advance(600ms);
    // Arrives at 600 ms. If a pong counted as a sign of life, the tick at 750 ms would find 150 ms
    // of silence and the arm would stay operational.
    subscription->handleStateMap(QJsonObject{{"_is_pong", true}, {"timestamp", 1}});
    clock.advance(150ms);
    EXPECT_EQ(leftStatus()->phase(), ArmConnectionPhase::stale);
    clock.advance(1000ms);
    // The timeout has already set the rate to 0.0, so 42.0 is planted to make the write caused by
    // the pong visible.
    container.set(stateHzProvider, 42.0);
    subscription->handleStateMap(QJsonObject{{"_is_pong", true}, {"timestamp", 2}});
    EXPECT_EQ(container.read(stateHzProvider), 0.0) << "the pong took a rate sample";
}

TEST_F(RobotStateSubscriptionTest, MalformedFieldsRejectTheFrameWithOneLogEntryPerKind)
{
    auto subscription = subscribe(left);
    subscription->handleStateMap(fullArmState(left, 11));
    const ArmStateSnapshot before = ArmStateSnapshot::of(container);
    qint64 seq = 12;
    // 50 rounds of four bad fields give 200 refused frames at one instant. The first of each kind
    // is logged with 0 suppressed, and the other 49 are counted silently.
    for (int repeat = 0; repeat < 50; ++repeat) {
        for (const auto &[field, value] : QList<std::pair<QString, QJsonValue>>{
                 {"joints", QJsonValue("bad")}, {"gripper", QJsonValue(3)}, {"end_effector", QJsonArray()},
                 {"eef_pose", QJsonValue(true)}}) {
            QJsonObject state = fullArmState(left, seq++);
            state.insert(field, value);
            // Would clear motion readiness if the frame were applied up to its bad field. The
            // check after the loop shows that the whole frame is dropped.
            state.insert("operational", false);
            subscription->handleStateMap(state);
        }
    }
    EXPECT_EQ(malformed, QStringList({"joints:0", "gripper:0", "end_effector:0", "eef_pose:0"}));
    EXPECT_EQ(ArmStateSnapshot::of(container).jointsBySlot, before.jointsBySlot);
    EXPECT_TRUE(leftStatus()->motionReady()) << "no part of a malformed frame is applied";

    // Long enough for the same kind to be logged again. The new entry reports the 49 refusals
    // since the first one and does not count itself.
    clock.advance(61s);
    QJsonObject state = fullArmState(left, seq++);
    state.insert("joints", QJsonObject());
    subscription->handleStateMap(state);
    EXPECT_EQ(malformed.last(), QStringLiteral("joints:49"));

    subscription->handleStateMap(fullArmState(left, seq++));
    EXPECT_EQ(leftStatus()->stateSeq(), seq - 1) << "later frames are processed normally";
}

TEST_F(RobotStateSubscriptionTest, JointEntriesAreReadLeniently)
{
    auto subscription = subscribe(left);
    auto joint = [](const QJsonValue &canId, double position, const QJsonValue &enable = QJsonValue(true)) {
        return QJsonObject{{"can_id", canId}, {"position", position}, {"velocity", 0}, {"torque", 0},
                           {"enable", enable}, {"mode", 1}};
    };
    QJsonObject state = fullArmState(left, 11);
    // Numbers may come as hex text or with spaces, so "0x4" and " 5 " are read as 4 and 5. The
    // entries with can_id 7, with enable "maybe", without an id and the bare 12 are dropped one by
    // one. The second entry for 3 wins with 0.33. What remains is 3, 4 and 5.
    state.insert("joints", QJsonArray{joint(3, 0.3), joint("0x4", 0.4), joint(" 5 ", 0.5), joint(7, 0.7),
                                      joint(2, 0.2, "maybe"), joint(QJsonValue(), 0.9), 12, joint(3, 0.33)});
    subscription->handleStateMap(state);
    const JointStates joints = container.read(activeJointStatesProvider);
    EXPECT_EQ(joints.keys(), QList<int>({3, 4, 5}));
    EXPECT_EQ(joints.value(3).position(), 0.33) << "a later entry replaces an earlier one in place";

    // Neither a missing joints key nor a list whose sole entry is dropped clears the joints. The
    // gripper behaves differently: a frame without one removes it.
    QJsonObject withoutJoints = fullArmState(left, 12);
    withoutJoints.remove("joints");
    subscription->handleStateMap(withoutJoints);
    QJsonObject unusable = fullArmState(left, 13);
    unusable.insert("joints", QJsonArray{joint(9, 1.0)});
    subscription->handleStateMap(unusable);
    EXPECT_EQ(container.read(activeJointStatesProvider), joints) << "no usable joints keep the previous ones";
}

TEST_F(RobotStateSubscriptionTest, GripperEndEffectorPoseAndDiagnostics)
{
    auto diagnostic = [](const QString &code) {
        return QJsonObject{{"layer", "driver_layer"}, {"severity", "error"}, {"code", code}, {"timestamp_us", 5},
                           {"sequence", 1}};
    };
    auto subscription = subscribe(left);
    const QJsonObject motor{{"position", 0.02}, {"velocity", 0}, {"torque", 0}, {"enable", true}, {"mode", 5}};
    // Both fields describe a gripper, at 0.02 and 0.05, to show which one counts. An end_effector
    // of type gripper wins over the gripper field and is published as the gripper, while the end
    // effector state stays empty.
    QJsonObject endEffector = motor;
    endEffector.insert("type", "gripper");
    endEffector.insert("position", 0.05);
    QJsonObject state = fullArmState(left, 11);
    state.insert("gripper", motor);
    state.insert("end_effector", endEffector);
    // List order decides which diagnostic is the latest: the last entry, "b", although both carry
    // the same timestamp.
    state.insert("diagnostics", QJsonArray{diagnostic("a"), diagnostic("b")});
    subscription->handleStateMap(state);
    EXPECT_EQ(container.read(activeGripperStateProvider)->position(), 0.05) << "the end effector is the gripper";
    EXPECT_FALSE(container.read(activeEndEffectorStateProvider));
    EXPECT_EQ(container.read(robotDiagnosticsByArmIdProvider).value(kLeftId).size(), 2);
    EXPECT_EQ(container.read(latestRobotDiagnosticProvider)->code(), QStringLiteral("b"));

    QJsonObject tool = motor;
    tool.insert("type", "screwdriver");
    QJsonObject next = fullArmState(left, 12);
    next.insert("end_effector", tool);
    // An all-zero quaternion describes no rotation, so the pose is skipped and x stays 0.3. The
    // rest of the frame still counts, as the new tool shows. An eef_pose of the wrong JSON type,
    // in contrast, rejects the whole frame.
    next.insert("eef_pose", QJsonObject{{"x", 1}, {"y", 0}, {"z", 0}, {"qw", 0}, {"qx", 0}, {"qy", 0}, {"qz", 0}});
    subscription->handleStateMap(next);
    EXPECT_FALSE(container.read(activeGripperStateProvider));
    EXPECT_EQ(container.read(activeEndEffectorStateProvider)->mode(), 5);
    EXPECT_EQ(container.read(activeEndEffectorPoseProvider)->x(), 0.3) << "a bad pose changes nothing";
    // This frame brought no diagnostics, which clears the arm's list and the latest entry instead
    // of keeping the old ones.
    EXPECT_FALSE(container.read(robotDiagnosticsByArmIdProvider).contains(kLeftId));
    EXPECT_FALSE(container.read(latestRobotDiagnosticProvider));

    // Carries no end effector, so the tool from the previous frame has to disappear from the slot
    // as well.
    subscription->handleStateMap(fullArmState(left, 13));
    EXPECT_FALSE(container.read(gripperStateBySlotProvider).contains(ArmSlot::left));
    EXPECT_FALSE(container.read(endEffectorStateBySlotProvider).contains(ArmSlot::left));
}

TEST_F(RobotStateSubscriptionTest, AnInactiveArmUpdatesOnlyItsOwnEntries)
{
    // Both arms are published and the left one is active, while the frames go to the right one.
    // Its slot and arm-id entries must fill without touching the values of the active arm.
    publishArm(container, right, nullptr);
    activateArm(container, left, nullptr);
    auto subscription = subscribe(right);
    const QString label = container.read(connectionStatusProvider);
    subscription->handleStateMap(fullArmState(right, 11));
    EXPECT_EQ(container.read(jointStatesByArmIdProvider).value(kRightId).size(), 6);
    EXPECT_EQ(container.read(jointStatesBySlotProvider).value(ArmSlot::right).size(), 6);
    EXPECT_EQ(container.read(endEffectorPoseBySlotProvider).get(ArmSlot::right)->z(), 0.4);
    // The providers without a key belong to the active arm. If the right arm wrote them, the left
    // arm would appear with foreign joints and a foreign pose.
    EXPECT_TRUE(container.read(jointStatesProvider).isEmpty());
    EXPECT_FALSE(container.read(endEffectorPoseProvider));
    EXPECT_EQ(container.read(connectionStatusProvider), label);
    EXPECT_TRUE(container.read(armSessionStatusByArmIdProvider).value(kRightId).motionReady());
    EXPECT_FALSE(leftStatus()->motionReady());
}

TEST_F(RobotStateSubscriptionTest, SlotPathWritesTheSlotLayerAndTheActiveSingleValues)
{
    auto subscription = subscribe(left, false);
    subscription->handleStateMap(fullArmState(left, 11));
    EXPECT_EQ(container.read(jointStatesBySlotProvider).value(ArmSlot::left).size(), 6);
    EXPECT_TRUE(container.read(jointStatesByArmIdProvider).isEmpty());
    // The left arm is the active one, so the single values are written on the slot path too.
    EXPECT_EQ(container.read(jointStatesProvider).size(), 6);
    EXPECT_TRUE(container.read(armSessionStatusBySlotProvider).value(ArmSlot::left).motionReady());
    EXPECT_FALSE(leftStatus()->motionReady()) << "the arm-id status is not written on the slot path";
}

TEST_F(RobotStateSubscriptionTest, NoConnectionOrNoBridgeIdIgnoresFrames)
{
    // SetUp published just the left arm, so the right slot has no connection to match the frame
    // against. The frame is dropped before it can start the watchdog.
    auto subscription = subscribe(right);
    subscription->handleStateMap(fullArmState(right, 11));
    EXPECT_FALSE(container.read(jointStatesBySlotProvider).contains(ArmSlot::right));
    EXPECT_FALSE(subscription->watchdogRunning());
}
