#include "kestrix_gui_core/scene/arm_transform_controls.h"

namespace kestrix {

ArmTransformControls::ArmTransformControls(PerspectiveCamera *camera) : TransformGizmo(camera) {}

void ArmTransformControls::setMode(Mode mode)
{
    TransformGizmo::setMode(mode);
    _refreshWorldTransform();
}

void ArmTransformControls::setSpace(Space space)
{
    TransformGizmo::setSpace(space);
    _refreshWorldTransform();
}

void ArmTransformControls::pointerDown(const QPointF &ndc, int button)
{
    if (object() && !isDragging() && button == 0 && !axis().isEmpty()) {
        // The drag's reference pose is read from the cached transform, which must be this moment's.
        updateMatrixWorld();
    }
    TransformGizmo::pointerDown(ndc, button);
}

void ArmTransformControls::_refreshWorldTransform()
{
    if (object()) {
        updateMatrixWorld();
    }
}

} // namespace kestrix
