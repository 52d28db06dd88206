/*
 * Computes where to draw the calibrated camera, using Qt's float matrices and quaternions. The
 * matrix rows are checked first, then inverted and chained behind the end-effector pose, which
 * gives the camera in the base frame. Its orientation is re-axed there, and SceneFrame finally
 * converts orientation and position to the scene frame.
 */
#include "kestrix_gui_core/scene/calibration_camera_frame.h"

#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/scene/scene_frame.h"

#include <QGenericMatrix>
#include <QMatrix4x4>
#include <QQuaternion>

#include <cmath>

namespace kestrix {

namespace {

// Refuses a wrong shape or a non-finite number anywhere, including the bottom row, although
// rigidInverse never reads that row.
std::optional<QMatrix4x4> readMatrix(const QList<QList<double>> &rows)
{
    if (rows.size() != 4) {
        return std::nullopt;
    }
    QMatrix4x4 matrix;
    for (int r = 0; r < 4; ++r) {
        if (rows.at(r).size() != 4) {
            return std::nullopt;
        }
        for (int c = 0; c < 4; ++c) {
            const double value = rows.at(r).at(c);
            if (!std::isfinite(value)) {
                return std::nullopt;
            }
            matrix(r, c) = float(value);
        }
    }
    return matrix;
}

// The inverse of a rotation-plus-translation matrix without a general inversion.
QMatrix4x4 rigidInverse(const QMatrix4x4 &matrix)
{
    // Starts as the identity, so the bottom row stays 0 0 0 1.
    QMatrix4x4 inverse;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            inverse(r, c) = matrix(c, r);
        }
    }
    for (int r = 0; r < 3; ++r) {
        // Uses the transposed rotation written above, so the order of the two loops matters. The
        // result is a true inverse only if the rotation part is orthonormal.
        inverse(r, 3) = -(inverse(r, 0) * matrix(0, 3) + inverse(r, 1) * matrix(1, 3) + inverse(r, 2) * matrix(2, 3));
    }
    return inverse;
}

QMatrix4x4 poseMatrix(const Pose &pose)
{
    QMatrix4x4 matrix;
    // Qt multiplies on the right, so translating first and rotating second gives a matrix that
    // rotates a point and then moves it.
    matrix.translate(float(pose.x()), float(pose.y()), float(pose.z()));
    matrix.rotate(QQuaternion(float(pose.qw()), float(pose.qx()), float(pose.qy()), float(pose.qz())).normalized());
    return matrix;
}

} // namespace

std::optional<CalibrationCameraDisplayPose>
computeCalibrationCameraFrameTransform(const Pose &pose, const QList<QList<double>> &gripperToCamera)
{
    const std::optional<QMatrix4x4> matrix = readMatrix(gripperToCamera);
    if (!matrix) {
        return std::nullopt;
    }
    // With both rotations the identity, a pose at (0.3, 0, 0.5) and a matrix translation of (0, 0,
    // -0.1) put the camera at (0.3, 0, 0.6).
    const QMatrix4x4 camera = poseMatrix(pose) * rigidInverse(*matrix);
    // The camera's optical axes (z forward, y down) against the frame the view draws.
    const float reAxis[9] = {0, 0, 1, -1, 0, 0, 0, -1, 0};
    // The array is read row by row. Multiplying on the right relabels the camera's own axes: the
    // new X is its old -Y, the new Y its old -Z and the new Z its old X. The position is
    // untouched.
    const QMatrix3x3 rotation = camera.toGenericMatrix<3, 3>() * QMatrix3x3(reAxis);
    const QQuaternion base = QQuaternion::fromRotationMatrix(rotation);
    // A length near zero or not finite cannot be normalised to a meaningful rotation.
    const float length = base.length();
    if (!std::isfinite(length) || length < 1e-6f) {
        return std::nullopt;
    }
    const QQuaternion shown = SceneFrame::fromBaseOrientation(base.normalized());
    const QVector3D position = SceneFrame::fromBasePosition(camera(0, 3), camera(1, 3), camera(2, 3));
    return CalibrationCameraDisplayPose{position.x(), position.y(), position.z(), shown.scalar(),
                                        shown.x(),    shown.y(),    shown.z()};
}

} // namespace kestrix
