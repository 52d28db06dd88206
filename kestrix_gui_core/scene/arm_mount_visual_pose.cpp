/*
 * Maps mounting to a model rotation about X; the config overload only unpacks its two fields.
 */
#include "kestrix_gui_core/scene/arm_mount_visual_pose.h"

#include "kestrix_gui_core/models/device_config.h"

#include <numbers>

namespace kestrix {

ArmMountVisualPose ArmMountVisualPose::forMount(MountMode mountMode, ArmSlot armSlot)
{
    if (mountMode != MountMode::side) {
        return {};
    }
    // Offsets keep their zero defaults; any slot but right turns by the negative angle.
    return ArmMountVisualPose{armSlot == ArmSlot::right ? std::numbers::pi / 2 : -std::numbers::pi / 2};
}

ArmMountVisualPose ArmMountVisualPose::forDeviceConfig(const DeviceConfig &config)
{
    return forMount(config.mountMode(), config.armSlot());
}

} // namespace kestrix
