/*
 * Fills a provider container with the state of a connected arm, without any real connection being
 * made. A test builds an ArmConnection with makeArmConnection() and hands it to publishArm(),
 * which enters it in the per-slot and per-id maps and makes it the active arm. With several arms
 * published, activateArm() switches between them by rewriting just the active-arm values. It takes
 * the status label from the per-slot map, so publishArm() should have run for that slot first.
 */
#include "support/robot_state_fixture.h"

namespace kestrix::testing {

ArmConnection makeArmConnection(ArmSlot slot, const QString &armId, const QString &serial, const QString &runtimeId,
                                const QString &stateEpoch, qint64 stateSeq)
{
    ArmConnection::Fields fields;
    fields.slot = slot;
    // The last part is 11 for the left slot and 12 otherwise, so a left and a right arm never
    // share an address.
    fields.ip = QStringLiteral("10.20.0.%1").arg(slot == ArmSlot::left ? 11 : 12);
    fields.serial = serial;
    fields.displayName = serial;
    fields.resource = QStringLiteral("arm/%1").arg(enumName(slot));
    fields.bridgeConnectionId = QStringLiteral("bridge-%1").arg(serial);
    fields.stateEpoch = stateEpoch;
    fields.stateSeq = stateSeq;
    fields.armId = armId;
    fields.runtimeId = runtimeId;
    return ArmConnection(fields);
}

void publishArm(ProviderContainer &container, const ArmConnection &connection, RobotCommunicator *link)
{
    const ArmSlot slot = connection.slot();
    const QString armId = connection.armId();
    container.set(activeArmSlotProvider, slot);
    // Each map is read, extended with this arm and set again, so a second publishArm() builds on
    // the entries of the first. The slot and id maps must be updated together to describe the same
    // arm.
    container.set(connectedArmsProvider, container.read(connectedArmsProvider).with(slot, connection));
    container.set(connectedArmInstancesProvider,
                  container.read(connectedArmInstancesProvider).with(armId, connection));
    container.set(activeArmIdProvider, std::optional<QString>(armId));
    container.set(communicatorBySlotProvider, container.read(communicatorBySlotProvider).with(slot, link));
    container.set(communicatorByArmIdProvider, container.read(communicatorByArmIdProvider).with(armId, link));
    container.set(selectedRobotProvider, std::optional<OrderedTextMap>(connection.toSelectedRobotMap()));
    container.set(communicatorProvider, link);
    ArmSessionStatus::Details details;
    details.stateSeq = connection.stateSeq();
    // Taken from the system clock, so it differs from run to run even when the test drives a
    // ManualClock.
    details.updatedAt = QDateTime::currentDateTime();
    const ArmSessionStatus status(ArmConnectionPhase::operational, QStringLiteral("operational"), details);
    container.set(armSessionStatusBySlotProvider, container.read(armSessionStatusBySlotProvider).with(slot, status));
    container.set(armSessionStatusByArmIdProvider,
                  container.read(armSessionStatusByArmIdProvider).with(armId, status));
    container.set(connectionStatusProvider, kArmConnectedLabel);
}

// Leaves the maps alone: after publishing left and then right, activating left points the active
// slot, id, robot and communicator back to left while both arms stay published.
void activateArm(ProviderContainer &container, const ArmConnection &connection, RobotCommunicator *link)
{
    container.set(activeArmSlotProvider, connection.slot());
    container.set(activeArmIdProvider, std::optional<QString>(connection.armId()));
    container.set(selectedRobotProvider, std::optional<OrderedTextMap>(connection.toSelectedRobotMap()));
    container.set(communicatorProvider, link);
    // Derived from the status stored under the slot, whereas publishArm() sets the fixed connected
    // label; a status the test has changed since then therefore shows up here.
    container.set(connectionStatusProvider,
                  armSessionStatusLabel(container.read(armSessionStatusBySlotProvider).get(connection.slot())));
}

} // namespace kestrix::testing
