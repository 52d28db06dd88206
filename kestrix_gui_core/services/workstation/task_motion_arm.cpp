/*
 * Snapshots the slot, tool id and stored settings by value from the coordinator's connection. The
 * coordinator is the one live link, held through a QPointer that turns null when the object is
 * destroyed.
 */
#include "kestrix_gui_core/services/workstation/task_motion_arm.h"

#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"

namespace kestrix {

TaskMotionArm TaskMotionArm::capture(ProviderContainer &container, ArmCommandCoordinator *coordinator)
{
    TaskMotionArm arm;
    if (!coordinator) {
        return arm;
    }
    const ArmConnection &connection = coordinator->connection();
    arm.coordinator = coordinator;
    arm.slot = connection.slot();
    arm.toolId = connection.toolId();
    arm.deviceConfig = container.notifier(robotDeviceConfigsProvider).configForSerial(connection.serial());
    return arm;
}

} // namespace kestrix
