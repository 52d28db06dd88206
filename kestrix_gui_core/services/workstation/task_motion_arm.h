#pragma once

#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/models/device_config_enums.h"

#include <QPointer>
#include <QString>

namespace kestrix {

class ArmCommandCoordinator;
class ProviderContainer;

// The one arm a workstation task sequence commands, taken when the execution starts: its coordinator, the
// Cartesian tool id its controller advertised, its device settings and its slot (whose end-effector pose the
// moves measure from). Fixed for the whole sequence, so switching the active arm meanwhile never moves
// another arm. A value; the coordinator stays owned by the coordinator providers.
struct TaskMotionArm {
    QPointer<ArmCommandCoordinator> coordinator;
    ArmSlot slot = ArmSlot::left;
    QString toolId;
    DeviceConfig deviceConfig;

    // The arm of `coordinator` as it stands now: the slot and tool id of its connection record and the stored
    // settings of its serial. A missing coordinator gives an arm with none, whose steps fail as not
    // operational.
    static TaskMotionArm capture(ProviderContainer &container, ArmCommandCoordinator *coordinator);
};

} // namespace kestrix
