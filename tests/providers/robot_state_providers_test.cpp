/*
 * Checks how the "active" providers choose among state kept in three layers: by arm id, by slot,
 * and as a single value. The active arm id is tried first, then the active slot, then the single
 * value, with stricter rules for tools and command errors. Some tests publish whole arms through
 * the fixture; others fill one layer at a time by hand to show which one answers. Activating an
 * arm moves the id, the slot and the selected record together.
 */
#include "kestrix_gui_core/providers/robot_state_providers.h"

#include "kestrix_gui_core/providers/arm_command_error_providers.h"

#include "support/robot_state_fixture.h"

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

const QString kLeftId = QStringLiteral("arm-left");
const QString kRightId = QStringLiteral("arm-right");

// Only the position varies, so it works as a label that tells which layer a motor state came from.
MotorState motor(double position)
{
    return MotorState(position, 0.0, 0.0, true, 1);
}

// Two joints numbered 1 and 2, the second one position higher: joints(0.2) holds 0.2 and 1.2, and
// so differs from joints(0.3) in both entries.
JointStates joints(double position)
{
    return JointStates{{1, motor(position)}, {2, motor(position + 1)}};
}

// Motion readiness is passed inside the details and is off unless a test asks for it.
ArmSessionStatus status(ArmConnectionPhase phase, const QString &reason, bool motionReady = false)
{
    ArmSessionStatus::Details details;
    details.motionReady = motionReady;
    return ArmSessionStatus(phase, reason, details);
}

} // namespace

TEST(RobotStateProvidersTest, WithNoArmEverySelectorYieldsItsEmptyValue)
{
    ProviderContainer container;
    // The active slot has a value even when no arm is connected. Tests that never set it therefore
    // work on the left slot.
    EXPECT_EQ(container.read(activeArmSlotProvider), ArmSlot::left);
    EXPECT_FALSE(container.read(activeArmInstanceProvider));
    EXPECT_FALSE(container.read(activeArmConnectionProvider));
    EXPECT_EQ(container.read(activeArmIdCommunicatorProvider), nullptr);
    EXPECT_EQ(container.read(activeCommunicatorProvider), nullptr);
    EXPECT_FALSE(container.read(activeGripperStateProvider));
    EXPECT_FALSE(container.read(activeEndEffectorStateProvider));
    EXPECT_FALSE(container.read(activeEndEffectorPoseProvider));
    EXPECT_FALSE(container.read(activeArmIdSessionStatusProvider));
    EXPECT_FALSE(container.read(activeArmSessionStatusProvider));
    EXPECT_TRUE(container.read(activeJointStatesProvider).isEmpty());
    EXPECT_EQ(container.read(activeStateHzProvider), 0.0);
    EXPECT_FALSE(container.read(activeArmOperationalProvider));
    // Without a connection or a selected record the model still has a definite value, mk6.
    EXPECT_EQ(container.read(activeArmModelProvider), ArmModel::mk6);
    EXPECT_EQ(container.read(activeArmConnectionStatusProvider), QStringLiteral("未连接"));
    EXPECT_FALSE(container.read(latestRobotDiagnosticProvider));
    EXPECT_TRUE(container.read(robotDiagnosticsProvider).isEmpty());
}

TEST(RobotStateProvidersTest, PublishedArmsAreSelectedByTheActiveArmAndFollowASwitch)
{
    ProviderContainer container;
    const ArmConnection left = makeArmConnection(ArmSlot::left, kLeftId, QStringLiteral("SN-L"));
    const ArmConnection right = makeArmConnection(ArmSlot::right, kRightId, QStringLiteral("SN-R"));
    QStringList labels;
    // Logs the serial on every change of the active connection. It is not called on subscribing,
    // so the log does not begin with "none".
    auto subscription = container.listen(activeArmConnectionProvider, [&](const std::optional<ArmConnection> &arm) {
        labels << (arm ? arm->serial() : QStringLiteral("none"));
    });

    // The arm is published without a link; selecting the connection and its status does not need
    // one.
    publishArm(container, left, nullptr);
    EXPECT_EQ(container.read(activeArmConnectionProvider), left);
    EXPECT_EQ(container.read(activeArmConnectionStatusProvider), QStringLiteral("设备未就绪：等待状态确认"));
    EXPECT_FALSE(container.read(activeArmOperationalProvider)) << "not motion ready right after the handshake";

    // Publishing a second arm makes it the active one and keeps the first in the connection map.
    publishArm(container, right, nullptr);
    EXPECT_EQ(container.read(activeArmSlotProvider), ArmSlot::right);
    EXPECT_EQ(container.read(activeArmConnectionProvider), right);
    EXPECT_EQ(container.read(connectedArmsProvider).keys(), QList<ArmSlot>({ArmSlot::left, ArmSlot::right}));

    // Switches back to an arm that is already published. The selected record has to move with it,
    // which the serial below confirms.
    activateArm(container, left, nullptr);
    EXPECT_EQ(container.read(activeArmConnectionProvider), left);
    EXPECT_EQ(container.read(selectedRobotProvider)->value(QStringLiteral("serial")), QStringLiteral("SN-L"));
    // One entry per switch: the listener does not see a half-switched state, such as "none", in
    // between.
    EXPECT_EQ(labels, QStringList({"SN-L", "SN-R", "SN-L"}));

    // The map is replaced as a whole by a copy with this entry changed. The arm now has both the
    // operational phase and motion readiness, and the operational flag and the label follow.
    container.set(armSessionStatusByArmIdProvider,
                  container.read(armSessionStatusByArmIdProvider)
                      .with(kLeftId, status(ArmConnectionPhase::operational, QStringLiteral("operational"), true)));
    EXPECT_TRUE(container.read(activeArmOperationalProvider));
    EXPECT_EQ(container.read(activeArmConnectionStatusProvider), QStringLiteral("已连接"));
}

TEST(RobotStateProvidersTest, ConnectionAndStatusFallBackFromArmIdToSlot)
{
    ProviderContainer container;
    const ArmConnection left = makeArmConnection(ArmSlot::left, kLeftId, QStringLiteral("SN-L"));
    // Fills the slot maps directly instead of publishing the arm, so nothing is stored under an
    // arm id and the fallback has to be used.
    container.set(connectedArmsProvider, BySlot<ArmConnection>{{ArmSlot::left, left}});
    container.set(armSessionStatusBySlotProvider,
                  BySlot<ArmSessionStatus>{{ArmSlot::left, status(ArmConnectionPhase::stale, "state_timeout")}});

    // An id that no instance has. The active slot is still left, where the connection and the
    // stale status are found.
    container.set(activeArmIdProvider, std::optional<QString>(QStringLiteral("unknown-arm")));
    EXPECT_FALSE(container.read(activeArmInstanceProvider));
    EXPECT_EQ(container.read(activeArmConnectionProvider), left) << "the slot's connection when the id has none";
    EXPECT_FALSE(container.read(activeArmIdSessionStatusProvider));
    EXPECT_EQ(container.read(activeArmSessionStatusProvider)->phase(), ArmConnectionPhase::stale);
    EXPECT_EQ(container.read(activeArmConnectionStatusProvider), QStringLiteral("状态超时"));

    // The right slot is empty and the id is still unknown, so no connection is found in either
    // layer.
    container.set(activeArmSlotProvider, ArmSlot::right);
    container.set(connectionStatusProvider, QStringLiteral("连接中"));
    EXPECT_FALSE(container.read(activeArmConnectionProvider));
    EXPECT_EQ(container.read(activeArmConnectionStatusProvider), QStringLiteral("连接中"))
        << "without an active connection the single label shows";
}

// Joints, pose and rate: the arm-id entry, else the slot entry, else the single value.
TEST(RobotStateProvidersTest, JointsPoseAndRateFallBackThroughTheThreeLayers)
{
    ProviderContainer container;
    // No arm is published here: these lookups use the active id and slot as plain keys and do not
    // ask for a connection.
    container.set(activeArmIdProvider, std::optional<QString>(kLeftId));
    // The number names the layer in this test: 0.3 is the single value, 0.2 the slot and 0.1 the
    // arm id. The rates 30, 20 and 10 follow the same pattern.
    container.notifier(jointStatesProvider).updateAll(joints(0.3));
    container.set(endEffectorPoseProvider, std::optional<Pose>(Pose(0.3, 0, 0, 1, 0, 0, 0)));
    container.set(stateHzProvider, 30.0);
    EXPECT_EQ(container.read(activeJointStatesProvider), joints(0.3));
    EXPECT_EQ(container.read(activeEndEffectorPoseProvider)->x(), 0.3);
    EXPECT_EQ(container.read(activeStateHzProvider), 30.0);

    container.notifier(jointStatesBySlotProvider).updateAll(ArmSlot::left, joints(0.2));
    container.set(endEffectorPoseBySlotProvider, BySlot<Pose>{{ArmSlot::left, Pose(0.2, 0, 0, 1, 0, 0, 0)}});
    container.set(stateHzBySlotProvider, BySlot<double>{{ArmSlot::left, 20.0}});
    EXPECT_EQ(container.read(activeJointStatesProvider), joints(0.2)) << "the arm id has no entry yet";
    EXPECT_EQ(container.read(activeEndEffectorPoseProvider)->x(), 0.2);
    EXPECT_EQ(container.read(activeStateHzProvider), 20.0);

    // Adding the arm-id entries leaves the other two layers in place, so the new results prove
    // precedence and not mere presence.
    container.set(jointStatesByArmIdProvider, ByArmId<JointStates>{{kLeftId, joints(0.1)}});
    container.set(endEffectorPoseByArmIdProvider, ByArmId<Pose>{{kLeftId, Pose(0.1, 0, 0, 1, 0, 0, 0)}});
    container.set(stateHzByArmIdProvider, ByArmId<double>{{kLeftId, 10.0}});
    EXPECT_EQ(container.read(activeJointStatesProvider), joints(0.1));
    EXPECT_EQ(container.read(activeEndEffectorPoseProvider)->x(), 0.1);
    EXPECT_EQ(container.read(activeStateHzProvider), 10.0);

    // With the id cleared, the entries of the left arm are no longer looked up, and the right slot
    // has none. The result falls through to the single values, although both upper layers still
    // hold data.
    container.set(activeArmSlotProvider, ArmSlot::right);
    container.set(activeArmIdProvider, std::optional<QString>());
    EXPECT_EQ(container.read(activeJointStatesProvider), joints(0.3)) << "the right slot has no entry";
    EXPECT_EQ(container.read(activeStateHzProvider), 30.0);
}

// Tools: once the active slot is connected its entry is final, even when absent.
TEST(RobotStateProvidersTest, ToolStatesUseTheSlotEntryOnlyWhileTheSlotIsConnected)
{
    ProviderContainer container;
    // The positions mark the layers again: 9 and 8 are the single values, 2 is the slot entry and
    // 1 the arm-id entry.
    container.set(gripperStateProvider, std::optional<MotorState>(motor(9)));
    container.set(endEffectorStateProvider, std::optional<MotorState>(motor(8)));
    container.set(gripperStateBySlotProvider, BySlot<MotorState>{{ArmSlot::left, motor(2)}});
    // The slot already has a gripper entry of 2, but it is passed over until the slot appears
    // among the connected arms.
    EXPECT_EQ(container.read(activeGripperStateProvider), motor(9)) << "slot not connected: the single value";
    EXPECT_EQ(container.read(activeEndEffectorStateProvider), motor(8));

    // Connecting the slot changes the rule for both tools at once: the gripper moves from 9 to 2.
    container.set(connectedArmsProvider,
                  BySlot<ArmConnection>{{ArmSlot::left, makeArmConnection(ArmSlot::left, kLeftId, "SN-L")}});
    EXPECT_EQ(container.read(activeGripperStateProvider), motor(2));
    // The single value 8 is still set. Showing it here would give a connected arm a tool state
    // that its slot does not have.
    EXPECT_FALSE(container.read(activeEndEffectorStateProvider)) << "connected slot without entry: none";

    // The arm-id entry comes before the slot entry here too, so the gripper moves from 2 to 1.
    container.set(activeArmIdProvider, std::optional<QString>(kLeftId));
    container.set(gripperStateByArmIdProvider, ByArmId<MotorState>{{kLeftId, motor(1)}});
    EXPECT_EQ(container.read(activeGripperStateProvider), motor(1));
}

TEST(RobotStateProvidersTest, ArmModelComesFromTheConnectionOrTheSelectedRecord)
{
    ProviderContainer container;
    container.set(selectedRobotProvider,
                  std::optional<OrderedTextMap>(OrderedTextMap{{QStringLiteral("arm_model"), QStringLiteral("mk5")}}));
    EXPECT_EQ(container.read(activeArmModelProvider), ArmModel::mk5);
    // A model name that is not recognised ends in the same mk6 default as having no record.
    container.set(selectedRobotProvider,
                  std::optional<OrderedTextMap>(OrderedTextMap{{QStringLiteral("arm_model"), QStringLiteral("mk9")}}));
    EXPECT_EQ(container.read(activeArmModelProvider), ArmModel::mk6);

    ArmConnection::Fields fields = makeArmConnection(ArmSlot::left, kLeftId, "SN-L").fields();
    fields.armModel = ArmModel::mk5;
    // The record still says mk9, so mk5 can only come from the connection, which is asked before
    // the record. The slot is left because that is the active one by default.
    container.set(connectedArmsProvider, BySlot<ArmConnection>{{ArmSlot::left, ArmConnection(fields)}});
    EXPECT_EQ(container.read(activeArmModelProvider), ArmModel::mk5);
}

TEST(RobotStateProvidersTest, JointStateNotifiersReplaceAndRemoveEntries)
{
    ProviderContainer container;
    container.notifier(jointStatesBySlotProvider).updateAll(ArmSlot::right, joints(1));
    container.notifier(jointStatesBySlotProvider).updateAll(ArmSlot::left, joints(2));
    container.notifier(jointStatesBySlotProvider).updateAll(ArmSlot::right, joints(3));
    // Entries keep the order of their first insertion: right was written first, and replacing it
    // with joints(3) did not move it behind left.
    EXPECT_EQ(container.read(jointStatesBySlotProvider).keys(), QList<ArmSlot>({ArmSlot::right, ArmSlot::left}));
    EXPECT_EQ(container.read(jointStatesBySlotProvider).value(ArmSlot::right), joints(3));
    // Removes one slot and leaves the other entry untouched.
    container.notifier(jointStatesBySlotProvider).removeSlot(ArmSlot::right);
    EXPECT_EQ(container.read(jointStatesBySlotProvider).keys(), QList<ArmSlot>({ArmSlot::left}));
    container.notifier(jointStatesProvider).updateAll(joints(4));
    EXPECT_EQ(container.read(jointStatesProvider), joints(4));
}

// Both slots share one serial on purpose. The map is searched in insertion order, so right is
// returned because it was listed first, not because of how the slots themselves are ordered.
TEST(RobotStateProvidersTest, ConnectedSlotForSerialFindsTheFirstSlotWithTheSerial)
{
    const BySlot<ArmConnection> connections{
        {ArmSlot::right, makeArmConnection(ArmSlot::right, kRightId, QStringLiteral("SN-1"))},
        {ArmSlot::left, makeArmConnection(ArmSlot::left, kLeftId, QStringLiteral("SN-1"))},
    };
    EXPECT_EQ(connectedSlotForSerial(connections, QStringLiteral("SN-1")), ArmSlot::right);
    EXPECT_FALSE(connectedSlotForSerial(connections, QStringLiteral("SN-2")));
    // An empty map simply yields no slot.
    EXPECT_FALSE(connectedSlotForSerial({}, QStringLiteral("SN-1")));
}

TEST(RobotStateProvidersTest, CommandErrorOfTheLeftSlotIsHiddenWhileTheRightIsActive)
{
    ProviderContainer container;
    container.set(armCommandErrorBySlotProvider,
                  BySlot<ArmCommandException>{{ArmSlot::left, ArmCommandException(QStringLiteral("BUSY"))}});
    // This error carries no connection scope, so it shows although no arm is connected.
    EXPECT_EQ(container.read(activeArmCommandErrorProvider)->code(), QStringLiteral("BUSY"));
    container.set(activeArmSlotProvider, ArmSlot::right);
    EXPECT_FALSE(container.read(activeArmCommandErrorProvider));
    // Switching away only hid the error. The stored entry was not cleared, so it returns with its
    // slot.
    container.set(activeArmSlotProvider, ArmSlot::left);
    EXPECT_EQ(container.read(activeArmCommandErrorProvider)->code(), QStringLiteral("BUSY"));
}

TEST(RobotStateProvidersTest, ScopedCommandErrorShowsOnlyWithItsConnection)
{
    ProviderContainer container;
    ArmCommandFailureDetails scoped;
    // Giving the error a connection scope ties it to the active connection. It therefore stays
    // hidden below, unlike the unscoped BUSY error of the previous test, which needs no
    // connection.
    scoped.connectionScope = QString();
    container.set(armCommandErrorBySlotProvider,
                  BySlot<ArmCommandException>{{ArmSlot::left, ArmCommandException("out_of_workspace", scoped)}});
    EXPECT_FALSE(container.read(activeArmCommandErrorProvider)) << "no active connection";
    // The stored error is not touched; publishing the arm supplies the connection that it was
    // waiting for.
    publishArm(container, makeArmConnection(ArmSlot::left, kLeftId, "SN-L"), nullptr);
    EXPECT_EQ(container.read(activeArmCommandErrorProvider)->code(), QStringLiteral("out_of_workspace"));
    // A scope that belongs to some other connection. The slot is still the active one and its arm
    // is connected, so the scope alone hides the error.
    scoped.connectionScope = QStringLiteral("other");
    // A new exception is built from the changed details and set in place of the old one.
    container.set(armCommandErrorBySlotProvider,
                  BySlot<ArmCommandException>{{ArmSlot::left, ArmCommandException("out_of_workspace", scoped)}});
    EXPECT_FALSE(container.read(activeArmCommandErrorProvider));
}
