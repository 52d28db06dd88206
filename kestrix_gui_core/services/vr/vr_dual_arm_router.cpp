#include "kestrix_gui_core/services/vr/vr_dual_arm_router.h"

#include "kestrix_gui_core/models/vr/vr_hand_side.h"

namespace kestrix {

std::optional<ArmSlot> VrDualArmRouter::resolveCommandSlot(const QString &activeController, ArmSlot activeSlot,
                                                           bool dualArmActive, const QString &handName)
{
    const std::optional<VrHandSide> side = vrHandSideFromName(handName);
    if (!side) {
        return std::nullopt;
    }
    if (dualArmActive) {
        return *side == VrHandSide::left ? ArmSlot::left : ArmSlot::right;
    }
    // The tracked controller is compared untrimmed: only an exact (case-blind) name drives the arm.
    if (handName.toLower() == activeController.toLower()) {
        return activeSlot;
    }
    return std::nullopt;
}

} // namespace kestrix
