#pragma once

#include "kestrix_gui_core/models/motor_state.h"
#include "kestrix_gui_core/utils/ordered_map.h"

#include <QList>

#include <optional>

namespace kestrix {

// The positions of joints 1 to 6 (CAN ids, J1 first) of an arm's joint states, the pose the
// administrator tools record as the initial pose; none while any of the six is missing.
std::optional<QList<double>> currentInitialPosePositions(const OrderedMap<int, MotorState> &states);

} // namespace kestrix
