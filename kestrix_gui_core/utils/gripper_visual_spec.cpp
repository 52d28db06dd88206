#include "kestrix_gui_core/utils/gripper_visual_spec.h"

namespace kestrix {

namespace {

constexpr double kJawTravelMeters = 0.04;

GripperVisualSpec parallelGripper(const QString &assetPath)
{
    return GripperVisualSpec{
        assetPath,       QStringLiteral("G_L"), QStringLiteral("G_R"), GripperAxis{0, 0, -1}, GripperAxis{0, 0, 1},
        kJawTravelMeters};
}

} // namespace

const GripperVisualSpec &GripperVisualSpec::standardParallel()
{
    static const GripperVisualSpec spec =
        parallelGripper(QStringLiteral("packages/kestrix_gui_core/assets/models/arm_N4.glb"));
    return spec;
}

const GripperVisualSpec &GripperVisualSpec::compactParallel()
{
    static const GripperVisualSpec spec =
        parallelGripper(QStringLiteral("packages/kestrix_gui_core/assets/models/arm_N4P.glb"));
    return spec;
}

} // namespace kestrix
