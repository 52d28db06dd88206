/*
 * Gives the default pose unless side mounted, then a quarter turn, positive for the right slot and
 * negative otherwise.
 */
#include "kestrix_gui_core/utils/arm_mount_visual_pose.h"

#include <numbers>

namespace kestrix {

ArmMountVisualPose ArmMountVisualPose::forMount(bool sideMounted, bool rightSlot)
{
    if (!sideMounted) {
        return {};
    }
    return ArmMountVisualPose{rightSlot ? std::numbers::pi / 2 : -std::numbers::pi / 2};
}

} // namespace kestrix
