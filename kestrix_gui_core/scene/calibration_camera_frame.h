#pragma once

#include <QList>

#include <optional>

namespace kestrix {

class Pose;

// Where the calibrated camera sits, in the 3D view's scene frame. Immutable value.
struct CalibrationCameraDisplayPose {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double qw = 1.0;
    double qx = 0.0;
    double qy = 0.0;
    double qz = 0.0;
};

// The camera pose for an end-effector pose and an applied gripper-to-camera matrix: the pose's
// matrix times the matrix's rigid inverse, re-axed into the camera's optical convention, then
// shown in the scene frame. None when the matrix is not four rows of four finite numbers or its
// rotation gives no quaternion.
std::optional<CalibrationCameraDisplayPose>
computeCalibrationCameraFrameTransform(const Pose &pose, const QList<QList<double>> &gripperToCamera);

} // namespace kestrix
