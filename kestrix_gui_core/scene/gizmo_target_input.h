#pragma once

#include "kestrix_gui_core/scene/transform_gizmo.h"

#include <array>
#include <functional>

namespace kestrix {

class SceneNode;

// Local position x, y, z and local orientation x, y, z, w of the node a gizmo moves (scene frame).
using GizmoTargetPose = std::array<double, 7>;

GizmoTargetPose gizmoTargetPose(const SceneNode &target);

// Calls `onChange` with the "objectChange" events of `gizmo` whose target really moved: a pose equal to the
// one seen at the last report or at the last "mouseDown", on the same attached node, is a repeat. No timing:
// the receiver keeps only the newest target. The subscription lives as long as the gizmo.
void listenForGizmoTargetChanges(TransformGizmo &gizmo, std::function<void(TransformGizmo::Event)> onChange);

} // namespace kestrix
