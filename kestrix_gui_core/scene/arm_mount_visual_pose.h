#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"

namespace kestrix {

class DeviceConfig;

// How the arm model is turned in the 3D view for its mounting: a rotation about the scene X axis
// and a position offset (zero for every mount today).
struct ArmMountVisualPose {
    double rotationX = 0.0;
    double offsetX = 0.0;
    double offsetY = 0.0;
    double offsetZ = 0.0;

    // Upright arms stand as modelled; a side-mounted arm lies towards its slot's side
    // (+90° about X in the right slot, -90° in the left one).
    static ArmMountVisualPose forMount(MountMode mountMode, ArmSlot armSlot);
    static ArmMountVisualPose forDeviceConfig(const DeviceConfig &config);

    friend bool operator==(const ArmMountVisualPose &, const ArmMountVisualPose &) = default;
};

} // namespace kestrix
