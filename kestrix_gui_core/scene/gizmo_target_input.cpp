/*
 * Filters a gizmo's change events down to those where the target's pose differs from the last one
 * seen. The listener and its LastSeenTarget live together inside the subscription: a mouseDown
 * renews the remembered pose, and an objectChange is compared with it, stored and, if different,
 * passed on.
 */
#include "kestrix_gui_core/scene/gizmo_target_input.h"

#include "kestrix_gui_core/scene/scene_node.h"

#include <memory>
#include <optional>

namespace kestrix {

namespace {

struct LastSeenTarget {
    const SceneNode *object = nullptr;
    std::optional<GizmoTargetPose> pose;

    void remember(const SceneNode *node)
    {
        object = node;
        pose = node ? std::optional(gizmoTargetPose(*node)) : std::nullopt;
    }
};

// Element by element, so that a value that is not a number never equals itself and is always reported.
bool samePose(const GizmoTargetPose &a, const GizmoTargetPose &b)
{
    for (size_t i = 0; i < a.size(); ++i) {
        if (!(a[i] == b[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

GizmoTargetPose gizmoTargetPose(const SceneNode &target)
{
    const QVector3D &p = target.position();
    const QQuaternion &q = target.quaternion();
    return {p.x(), p.y(), p.z(), q.x(), q.y(), q.z(), q.scalar()};
}

void listenForGizmoTargetChanges(TransformGizmo &gizmo, std::function<void(TransformGizmo::Event)> onChange)
{
    // Kept behind a shared pointer, so that copies of the listener work on one state and the
    // non-mutable lambda can change it. The pose at subscription is the first baseline.
    auto last = std::make_shared<LastSeenTarget>();
    last->remember(gizmo.object());
    TransformGizmo *source = &gizmo;
    gizmo.addListener([source, last, onChange = std::move(onChange)](TransformGizmo::Event event) {
        if (event == TransformGizmo::Event::mouseDown) {
            // The node may have been moved by other means since the last drag, so the baseline is
            // taken afresh.
            last->remember(source->object());
            return;
        }
        if (event != TransformGizmo::Event::objectChange || !source->object()) {
            return;
        }
        const SceneNode *object = source->object();
        const GizmoTargetPose pose = gizmoTargetPose(*object);
        const bool repeat = object == last->object && last->pose && samePose(pose, *last->pose);
        // Stored before the callback runs, so that a change event raised from inside it is
        // compared with the new pose. The node pointer is kept for comparison and not
        // dereferenced.
        last->object = object;
        last->pose = pose;
        if (!repeat) {
            onChange(event);
        }
    });
}

} // namespace kestrix
