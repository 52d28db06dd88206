#pragma once

#include <QString>

namespace kestrix {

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

} // namespace kestrix
