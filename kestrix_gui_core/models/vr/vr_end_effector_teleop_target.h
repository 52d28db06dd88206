#pragma once

namespace kestrix {

// What a VR controller's trigger drives on its arm.
enum class VrEndEffectorTeleopTarget {
    none,
    gripper,     // the trigger closes the gripper
    screwdriver, // the trigger sets the screwdriver's velocity
};

} // namespace kestrix
