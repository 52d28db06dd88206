#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/utils/ordered_text_map.h"

#include <optional>

namespace kestrix {

// The active arm's selected-robot record (ArmConnection::toSelectedRobotMap), read by the camera,
// calibration, grasp and workstation clients; none while no arm is active. Written by the connect
// flow, the shell's arm switching and clearing, and the robot names when an arm is renamed.
inline const StateProvider<std::optional<OrderedTextMap>> selectedRobotProvider{
    "selectedRobot", [](Ref &) { return std::optional<OrderedTextMap>{}; }};

} // namespace kestrix
