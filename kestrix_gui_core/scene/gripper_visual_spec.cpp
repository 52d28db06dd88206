/*
 * Turns a device configuration and a measured gripper position into what is drawn: a model file
 * and a jaw travel in metres. The asset path and the travel both go through
 * `gripperVisualSpecForDeviceConfig`, so they agree on which configurations have a gripper.
 */
#include "kestrix_gui_core/scene/gripper_visual_spec.h"

#include "kestrix_gui_core/models/device_config.h"

#include <algorithm>
#include <cmath>

namespace kestrix {

namespace {

// Per jaw: the two move in opposite directions along Z, so the gap widens by 0.08 at full opening.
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
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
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

std::optional<GripperVisualSpec> gripperVisualSpecForDeviceConfig(const DeviceConfig &config)
{
    if (config.endEffectorType() != EndEffectorType::gripper || !config.gripperModel()) {
        return std::nullopt;
    }
    // Every model other than `compactParallel` gets the standard drawing, including one added to
    // the enum later.
    return *config.gripperModel() == GripperModel::compactParallel ? GripperVisualSpec::compactParallel()
                                                                   : GripperVisualSpec::standardParallel();
}

QString resolveArmModelAssetPath(const DeviceConfig &config)
{
    const std::optional<GripperVisualSpec> spec = gripperVisualSpecForDeviceConfig(config);
    return spec ? spec->assetPath : kArmModelAssetPath;
}

double gripperOpenFractionFromPosition(const DeviceConfig &config, std::optional<double> position)
{
    // NaN has to be caught here because `std::clamp` would pass it through; infinities also give
    // 0.
    if (config.endEffectorType() != EndEffectorType::gripper || !config.gripperModel() || !position ||
        !std::isfinite(*position)) {
        return 0.0;
    }
    return std::clamp(config.gripperPositionToPercent(*position), 0.0, 1.0);
}

double gripperJawTravelMetersFromPosition(const DeviceConfig &config, std::optional<double> position)
{
    const std::optional<GripperVisualSpec> spec = gripperVisualSpecForDeviceConfig(config);
    // Half open gives 0.5 * 0.04 = 0.02.
    return spec ? gripperOpenFractionFromPosition(config, position) * spec->jawTravelMeters : 0.0;
}

} // namespace kestrix
