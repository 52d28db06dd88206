#pragma once

#include <QList>

#include <optional>

namespace kestrix {

class Pose;

// The calibrated camera's pose in the 3D view's frame (Y up): position in the pose's length unit and a unit
// quaternion. Immutable value.
struct CalibrationCameraDisplayPose {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    double qw = 1.0;
    double qx = 0.0;
    double qy = 0.0;
    double qz = 0.0;
};

struct CalibrationCameraFrameTransform {
    CalibrationCameraDisplayPose displayPose;
};

// Where the calibrated wrist camera stands for an end-effector pose (base frame, Z up) and a result's
// gripper-to-camera matrix: the pose times the matrix's rigid inverse, with the camera's optical axes relabelled
// for the view and the whole turned into the Y-up view frame. None when the matrix is not four rows of four finite
// numbers or its rotation gives no finite quaternion. Pure; the view calls it on every rendered frame.
std::optional<CalibrationCameraFrameTransform>
computeCalibrationCameraFrameTransform(const Pose &pose, const QList<QList<double>> &gripperToCameraMatrix);

} // namespace kestrix
