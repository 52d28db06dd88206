#include "kestrix_gui_core/models/initial_pose_positions.h"

namespace kestrix {

namespace {

constexpr int kJointCount = 6;

} // namespace

std::optional<QList<double>> currentInitialPosePositions(const OrderedMap<int, MotorState> &states)
{
    QList<double> positions;
    positions.reserve(kJointCount);
    for (int joint = 1; joint <= kJointCount; ++joint) {
        const MotorState *state = states.find(joint);
        if (!state) {
            return std::nullopt;
        }
        positions.append(state->position());
    }
    return positions;
}

} // namespace kestrix
