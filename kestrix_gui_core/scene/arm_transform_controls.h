#pragma once

#include "kestrix_gui_core/scene/transform_gizmo.h"

namespace kestrix {

// The arm 3D view's translate/rotate gizmo. A mode or space change, and a press on a handle, recompute the
// gizmo's world transform at once: otherwise the base would place its handles, and start a drag, from the
// transform of the last frame, which no longer matches what the operator sees after such a change. Owned by
// the scene it is added to, like its base.
class ArmTransformControls : public TransformGizmo {
public:
    explicit ArmTransformControls(PerspectiveCamera *camera);

    void setMode(Mode mode) override;
    void setSpace(Space space) override;
    void pointerDown(const QPointF &ndc, int button) override;

private:
    void _refreshWorldTransform();
};

} // namespace kestrix
