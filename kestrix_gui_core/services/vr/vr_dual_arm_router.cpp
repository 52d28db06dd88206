/*
 * Decides which arm a hand's commands drive and which arm's joints go into the legacy joint
 * message. Both decisions use nothing but their arguments and give no value when no arm fits.
 */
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
    // With both arms active the hand alone decides; the tracked controller and the active slot are
    // ignored.
    if (dualArmActive) {
        return *side == VrHandSide::left ? ArmSlot::left : ArmSlot::right;
    }
    // The tracked controller is compared untrimmed: only an exact (case-blind) name drives the arm.
    if (handName.toLower() == activeController.toLower()) {
        return activeSlot;
    }
    return std::nullopt;
}

std::optional<VrJointStateMessage>
VrDualArmRouter::buildQuestLegacyJointStateMessage(ArmSlot activeSlot, const QList<ArmSlot> &connectedSlots,
                                                   const OrderedMap<ArmSlot, JointStates> &jointStatesBySlot,
                                                   qint64 seq, double ts)
{
    const std::optional<ArmSlot> slot = _selectQuestDisplaySlot(activeSlot, connectedSlots, jointStatesBySlot);
    if (!slot) {
        return std::nullopt;
    }
    return VrJointStateMessage{seq, ts, _jointArray(jointStatesBySlot.get(*slot).value_or(JointStates{}))};
}

std::optional<ArmSlot>
VrDualArmRouter::_selectQuestDisplaySlot(ArmSlot activeSlot, const QList<ArmSlot> &connectedSlots,
                                         const OrderedMap<ArmSlot, JointStates> &jointStatesBySlot)
{
    // The active slot goes first and the other follows as a fallback: with the right arm active
    // the order is right, left.
    QList<ArmSlot> candidates{activeSlot};
    for (const ArmSlot slot : {ArmSlot::left, ArmSlot::right}) {
        if (slot != activeSlot) {
            candidates.append(slot);
        }
    }
    for (const ArmSlot slot : candidates) {
        if (!connectedSlots.contains(slot)) {
            continue;
        }
        const std::optional<JointStates> joints = jointStatesBySlot.get(slot);
        bool complete = joints.has_value();
        // A slot qualifies only with all of joints 1 to 6. If the active left arm has reported
        // joints 1 to 5, a connected right arm with all six is shown instead; if neither is
        // complete, no message is built.
        for (int joint = 1; complete && joint <= 6; ++joint) {
            complete = joints->contains(joint);
        }
        if (complete) {
            return slot;
        }
    }
    return std::nullopt;
}

std::array<double, 6> VrDualArmRouter::_jointArray(const JointStates &joints)
{
    std::array<double, 6> positions{};
    for (int joint = 1; joint <= 6; ++joint) {
        const std::optional<MotorState> state = joints.get(joint);
        // Joint numbers start at 1 and array positions at 0, so joint 6 lands at index 5. A
        // missing joint would read 0.0, which the completeness check on the chosen slot rules out.
        positions[static_cast<std::size_t>(joint - 1)] = state ? state->position() : 0.0;
    }
    return positions;
}

} // namespace kestrix
