/*
 * Copies joint positions from a map keyed by joint number into a list, so joint 1 lands at index
 * 0.
 */
#include "kestrix_gui_core/models/initial_pose_positions.h"

#include "kestrix_gui_core/models/arm_joint_count.h"

namespace kestrix {

std::optional<QList<double>> currentInitialPosePositions(const OrderedMap<int, MotorState> &states)
{
    QList<double> positions;
    positions.reserve(kArmJointCount);
    for (int joint = 1; joint <= kArmJointCount; ++joint) {
        const MotorState *state = states.find(joint);
        // One missing joint discards the positions gathered so far, so a returned list is always
        // complete.
        if (!state) {
            return std::nullopt;
        }
        positions.append(state->position());
    }
    return positions;
}

} // namespace kestrix
