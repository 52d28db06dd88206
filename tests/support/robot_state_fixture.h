#pragma once

#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"

#include <QString>

namespace kestrix::testing {

// An arm record as the connect flow would build it after a handshake on the given slot.
ArmConnection makeArmConnection(ArmSlot slot, const QString &armId, const QString &serial,
                                const QString &runtimeId = QStringLiteral("0123456789abcdef0123456789abcdef"),
                                const QString &stateEpoch = QStringLiteral("epoch-1"), qint64 stateSeq = 10);

// Publishes an arm into the robot state providers in the connect flow's order: slot and arm-id
// records, the link, the selected-robot record and an operational (not yet motion-ready) status.
void publishArm(ProviderContainer &container, const ArmConnection &connection, RobotCommunicator *link);

// Makes the arm the active one as the shell's arm switching does.
void activateArm(ProviderContainer &container, const ArmConnection &connection, RobotCommunicator *link);

} // namespace kestrix::testing
