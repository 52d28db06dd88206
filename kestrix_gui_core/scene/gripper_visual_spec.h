#pragma once

#include <QString>

#include <optional>

namespace kestrix {

class DeviceConfig;

// The plain arm model, shown when no gripper is configured.
inline const QString kArmModelAssetPath = QStringLiteral("packages/kestrix_gui_core/assets/models/arm.glb");

// A jaw's direction of travel in its parent's frame (a unit vector).
struct GripperAxis {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    friend bool operator==(const GripperAxis &, const GripperAxis &) = default;
};

// How a gripper is drawn in 3D: which model file, which nodes are the jaws and how far each jaw
// moves from its rest position when fully open. Exactly two exist.
struct GripperVisualSpec {
    QString assetPath;
    QString leftJawNodeName;
    QString rightJawNodeName;
    GripperAxis leftJawAxis;
    GripperAxis rightJawAxis;
    double jawTravelMeters = 0.0;

    // "N4"
    static const GripperVisualSpec &standardParallel();
    // "N4P"
    static const GripperVisualSpec &compactParallel();

    friend bool operator==(const GripperVisualSpec &, const GripperVisualSpec &) = default;
};

// The drawing of the configured gripper: none unless the end effector is a gripper with a model.
std::optional<GripperVisualSpec> gripperVisualSpecForDeviceConfig(const DeviceConfig &config);
// The model file the 3D views show for a configuration.
QString resolveArmModelAssetPath(const DeviceConfig &config);

// How far the jaws are open, from 0 (at rest as modelled) to 1 (fully apart), for a measured
// gripper position; 0 without a configured gripper model, without a position or for a position
// that is not a number.
double gripperOpenFractionFromPosition(const DeviceConfig &config, std::optional<double> position);
// The distance each jaw moves away from its rest position for a measured gripper position.
double gripperJawTravelMetersFromPosition(const DeviceConfig &config, std::optional<double> position);

} // namespace kestrix
