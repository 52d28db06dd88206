#pragma once

#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QList>
#include <QRectF>

namespace kestrix {

class PerspectiveCamera;
class SceneNode;
class TransformGizmo;

// Describes the gizmo's axis handles for the user-interface diagnostics snapshots: for each axis a screen
// point proven by ray casts to pick that handle, its screen boxes and the screen direction a drag moves the
// target in, keys in their documented order. `viewport` is the 3D view in global logical pixels;
// `interactive` says that the view shows an enabled gizmo. Empty unless every stored transform is the one
// the last frame computed: a point worked out from stale matrices would not pick what the snapshot claims.
QList<OrderedVariantMap> describeGizmoControls(const PerspectiveCamera &camera, const TransformGizmo &gizmo,
                                               const QRectF &viewport, bool interactive);

// {"target_position": [x, y, z], "target_quaternion": [x, y, z, w]} of the target's local pose.
OrderedVariantMap describeGizmoTarget(const SceneNode &target);

} // namespace kestrix
