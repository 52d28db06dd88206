#pragma once

#include "kestrix_gui_core/providers/provider_container.h"

#include <optional>

namespace kestrix {

// The joint (1 to 6) the 3D view outlines; the joint page sets it while a slider is dragged.
inline const StateProvider<std::optional<int>> currentHighlightedJointProvider{
    "currentHighlightedJoint", [](Ref &) { return std::optional<int>{}; }};

} // namespace kestrix
