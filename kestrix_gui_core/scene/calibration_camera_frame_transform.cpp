/*
 * Computes the calibrated camera's display pose in double precision with its own small matrix and
 * quaternion helpers. The checked matrix is inverted as a rigid transform and multiplied behind
 * the pose matrix, then the camera axes are relabelled. The rotation becomes a quaternion and is
 * turned into the Y-up frame, while the position gets the same turn by swapping components.
 * Quaternions are in w, x, y, z order throughout, and matrices act on column vectors, so the
 * right-hand factor applies first.
 */
#include "kestrix_gui_core/scene/calibration_camera_frame_transform.h"

#include "kestrix_gui_core/models/pose.h"

#include <array>
#include <cmath>
#include <numbers>

namespace kestrix {

namespace {

using Matrix4 = std::array<std::array<double, 4>, 4>;
// (w, x, y, z)
using Quaternion = std::array<double, 4>;

// Relabels the camera's axes and keeps its position: new x = old −y, new y = old −z, new z = old x.
constexpr Matrix4 kOpticalAxes{{{0, 0, 1, 0}, {-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, 0, 1}}};

// All four rows must be complete and finite, even though the inversion never reads the bottom one.
std::optional<Matrix4> _sanitizeMatrix4x4(const QList<QList<double>> &rows)
{
    if (rows.size() != 4) {
        return std::nullopt;
    }
    Matrix4 matrix{};
    for (int i = 0; i < 4; ++i) {
        if (rows[i].size() != 4) {
            return std::nullopt;
        }
        for (int j = 0; j < 4; ++j) {
            if (!std::isfinite(rows[i][j])) {
                return std::nullopt;
            }
            matrix[i][j] = rows[i][j];
        }
    }
    return matrix;
}

// Transposed rotation, negated transposed translation; R is taken as it is, not re-orthonormalised.
Matrix4 _invertRigidTransform(const Matrix4 &g)
{
    Matrix4 inverse{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            inverse[i][j] = g[j][i];
        }
        // This is minus the transposed rotation times the translation. With no rotation, a
        // translation of (0, 0, -0.1) becomes (0, 0, 0.1).
        inverse[i][3] = -(g[0][i] * g[0][3] + g[1][i] * g[1][3] + g[2][i] * g[2][3]);
    }
    inverse[3] = {0, 0, 0, 1};
    return inverse;
}

Quaternion _normalizeQuaternion(const Quaternion &q)
{
    const double norm = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Too short to carry a direction, so it counts as no rotation. A NaN norm fails this
    // comparison and passes on as NaN, which lets the later finiteness check see it.
    if (norm <= 1e-9) {
        return {1, 0, 0, 0};
    }
    return {q[0] / norm, q[1] / norm, q[2] / norm, q[3] / norm};
}

Matrix4 _poseToMatrix(const Pose &pose)
{
    // The matrix entries below hold only for a unit quaternion, so it is normalised first; an
    // all-zero one gives the identity rotation.
    const auto [w, x, y, z] = _normalizeQuaternion({pose.qw(), pose.qx(), pose.qy(), pose.qz()});
    return Matrix4{{
        {1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), pose.x()},
        {2 * (x * y + z * w), 1 - 2 * (z * z + x * x), 2 * (y * z - x * w), pose.y()},
        {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), pose.z()},
        {0, 0, 0, 1},
    }};
}

// Builds the product in a separate matrix, so the operands stay intact while they are being read.
Matrix4 _multiply4x4(const Matrix4 &a, const Matrix4 &b)
{
    Matrix4 product{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            product[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
        }
    }
    return product;
}

bool isFinite(const Quaternion &q)
{
    return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
}

// The largest of trace and diagonal picks the division that stays well conditioned. Comparisons with NaN are
// false, so a NaN matrix falls through to the last branch and is refused by the finiteness check.
std::optional<Quaternion> _rotationMatrixToQuaternion(const Matrix4 &m)
{
    // The first branch suits rotations with a large w: for the identity the trace is 3, s is 4 and
    // the result is (1, 0, 0, 0).
    const double trace = m[0][0] + m[1][1] + m[2][2];
    Quaternion q{};
    if (trace > 0) {
        const double s = 2 * std::sqrt(trace + 1);
        q = {0.25 * s, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s};
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        // Here s is four times x. A half turn about X has the diagonal 1, -1, -1 and trace -1, so
        // s is 4 and the result is (0, 1, 0, 0); the first branch would have divided by zero.
        const double s = 2 * std::sqrt(m[0][0] + 1 - m[1][1] - m[2][2]);
        q = {(m[2][1] - m[1][2]) / s, 0.25 * s, (m[0][1] + m[1][0]) / s, (m[0][2] + m[2][0]) / s};
    } else if (m[1][1] > m[2][2]) {
        const double s = 2 * std::sqrt(m[1][1] + 1 - m[0][0] - m[2][2]);
        q = {(m[0][2] - m[2][0]) / s, (m[0][1] + m[1][0]) / s, 0.25 * s, (m[1][2] + m[2][1]) / s};
    } else {
        // Ties end up here because the comparisons are strict. The optical axes alone have a zero
        // diagonal, so s is 2 and the result is (-0.5, 0.5, -0.5, 0.5). A negative w is kept, as q
        // and -q are the same rotation.
        const double s = 2 * std::sqrt(m[2][2] + 1 - m[0][0] - m[1][1]);
        q = {(m[1][0] - m[0][1]) / s, (m[0][2] + m[2][0]) / s, (m[1][2] + m[2][1]) / s, 0.25 * s};
    }
    // Evens out the length when the matrix is not exactly orthonormal, since the calibration
    // rotation is used as given.
    q = _normalizeQuaternion(q);
    if (!isFinite(q)) {
        return std::nullopt;
    }
    return q;
}

Quaternion _axisAngleQuaternion(double angle)
{
    // The rotation is about X only. For -90 degrees the result is about (0.707, -0.707, 0, 0).
    return _normalizeQuaternion({std::cos(angle / 2), std::sin(angle / 2), 0, 0});
}

Quaternion _quaternionMultiply(const Quaternion &left, const Quaternion &right)
{
    // The product applies the right rotation first and then the left. Both inputs and the result
    // are normalised, so rounding does not build up in the length.
    const auto [aw, ax, ay, az] = _normalizeQuaternion(left);
    const auto [bw, bx, by, bz] = _normalizeQuaternion(right);
    return _normalizeQuaternion({
        aw * bw - ax * bx - ay * by - az * bz,
        aw * bx + ax * bw + ay * bz - az * by,
        aw * by - ax * bz + ay * bw + az * bx,
        aw * bz + ax * by - ay * bx + az * bw,
    });
}

} // namespace

std::optional<CalibrationCameraFrameTransform>
computeCalibrationCameraFrameTransform(const Pose &pose, const QList<QList<double>> &gripperToCameraMatrix)
{
    const std::optional<Matrix4> gripperToCamera = _sanitizeMatrix4x4(gripperToCameraMatrix);
    if (!gripperToCamera) {
        return std::nullopt;
    }
    const Matrix4 cameraInBase = _multiply4x4(_poseToMatrix(pose), _invertRigidTransform(*gripperToCamera));
    // The relabelling matrix has no translation, so the last column still holds the camera's
    // position in the base frame.
    const Matrix4 camera = _multiply4x4(cameraInBase, kOpticalAxes);
    const std::optional<Quaternion> rotation = _rotationMatrixToQuaternion(camera);
    // The matrix rows were already found finite, but a NaN in the pose's quaternion gets this far
    // and is refused here.
    if (!rotation) {
        return std::nullopt;
    }
    // −90° about X turns the Z-up base frame into the Y-up view frame: (x, y, z) -> (x, z, −y).
    const Quaternion shown = _quaternionMultiply(_axisAngleQuaternion(-std::numbers::pi / 2), *rotation);
    // The position takes the same turn as the quaternion, written out: (0.3, 0.2, 0.5) becomes
    // (0.3, 0.5, -0.2). Changing one without the other would draw the camera with an orientation
    // that does not fit its place.
    return CalibrationCameraFrameTransform{CalibrationCameraDisplayPose{camera[0][3], camera[2][3], -camera[1][3],
                                                                        shown[0], shown[1], shown[2], shown[3]}};
}

} // namespace kestrix
