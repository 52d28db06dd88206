/*
 * Checks computeCalibrationCameraFrameTransform by two routes: hand-worked poses with known
 * numbers, and random poses compared with an answer composed from rotation matrices. Fixed cases
 * go through expectPose, which compares the quaternion component by component, sign included. The
 * random test turns the quaternion back into a matrix first, so either sign passes. The remaining
 * cases pin which matrices yield no transform and which odd inputs must still yield finite
 * numbers.
 */
#include "kestrix_gui_core/scene/calibration_camera_frame_transform.h"

#include "kestrix_gui_core/models/pose.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

namespace kestrix::test {
namespace {

using Rows = QList<QList<double>>;
using Matrix3 = std::array<std::array<double, 3>, 3>;

// With no hand-eye offset or turn, what remains in a result is the tool pose and the fixed axis
// changes.
const Rows kIdentity{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
// Arguments run x, y, z, then the quaternion with w first, so this is no offset and no turn.
const Pose kOrigin(0, 0, 0, 1, 0, 0, 0);

// A tolerance of 0 demands exact equality. A quaternion of the opposite sign fails here although
// it means the same rotation.
void expectPose(const std::optional<CalibrationCameraFrameTransform> &transform,
                const CalibrationCameraDisplayPose &expected, double tolerance = 1e-12)
{
    // ASSERT leaves only this helper, not the calling test; it guards the dereference below.
    ASSERT_TRUE(transform.has_value());
    const CalibrationCameraDisplayPose &pose = transform->displayPose;
    EXPECT_NEAR(pose.x, expected.x, tolerance);
    EXPECT_NEAR(pose.y, expected.y, tolerance);
    EXPECT_NEAR(pose.z, expected.z, tolerance);
    EXPECT_NEAR(pose.qw, expected.qw, tolerance);
    EXPECT_NEAR(pose.qx, expected.qx, tolerance);
    EXPECT_NEAR(pose.qy, expected.qy, tolerance);
    EXPECT_NEAR(pose.qz, expected.qz, tolerance);
}

TEST(CalibrationCameraFrameTransform, PlacesTheCameraAsTheExamplesSay)
{
    // The quaternion (0, half, 0, half) is a half turn about the line midway between x and z: it
    // swaps x with z and reverses y.
    const double half = std::sqrt(0.5);
    expectPose(computeCalibrationCameraFrameTransform(kOrigin, kIdentity), {0, 0, 0, 0, half, 0, half});
    // The view keeps x, takes its y from z and its z from −y, so (0.1, 0.2, 0.3) is shown at (0.1,
    // 0.3, −0.2).
    expectPose(computeCalibrationCameraFrameTransform(Pose(0.1, 0.2, 0.3, 1, 0, 0, 0), kIdentity),
               {0.1, 0.3, -0.2, 0, half, 0, half});
    // The matrix is inverted, not applied: a camera 5 cm along the tool's x stands at −5 cm.
    const Rows shifted{{1, 0, 0, 0.05}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    expectPose(computeCalibrationCameraFrameTransform(kOrigin, shifted), {-0.05, 0, 0, 0, half, 0, half});
}

TEST(CalibrationCameraFrameTransform, MalformedMatricesGiveNone)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Shape and finiteness are both conditions. The fourth row has to be finite too, even though
    // its values do not influence the pose.
    const QList<std::pair<const char *, Rows>> cases{
        {"three rows", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}},
        {"a row of five", {{1, 0, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
        {"a row of three", {{1, 0, 0, 0}, {0, 1, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}},
        {"NaN", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, nan}, {0, 0, 0, 1}}},
        {"infinity in the ignored row", {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, inf}}},
        {"empty", {}},
    };
    for (const auto &[name, rows] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(computeCalibrationCameraFrameTransform(kOrigin, rows).has_value());
    }
}

TEST(CalibrationCameraFrameTransform, DegenerateInputsStayFinite)
{
    const Rows shifted{{1, 0, 0, 0.02}, {0, 1, 0, 0.03}, {0, 0, 1, 0.04}, {0, 0, 0, 1}};
    // Same first three rows as shifted. Scaling by the 9 or using the 7, −3, 2 would move the
    // result off the reference.
    const Rows oddBottom{{1, 0, 0, 0.02}, {0, 1, 0, 0.03}, {0, 0, 1, 0.04}, {7, -3, 2, 9}};
    // The squared length of this quaternion is 0.95, not 1; both calls receive the same one, so
    // any normalising affects them equally.
    const std::optional<CalibrationCameraFrameTransform> reference =
        computeCalibrationCameraFrameTransform(Pose(0.3, -0.1, 0.2, 0.9, 0.1, 0.3, 0.2), shifted);
    ASSERT_TRUE(reference.has_value());
    const CalibrationCameraDisplayPose &expected = reference->displayPose;
    expectPose(computeCalibrationCameraFrameTransform(Pose(0.3, -0.1, 0.2, 0.9, 0.1, 0.3, 0.2), oddBottom), expected,
               0);

    // A zero pose quaternion is the identity rotation.
    expectPose(computeCalibrationCameraFrameTransform(Pose(0.1, 0.2, 0.3, 0, 0, 0, 0), shifted),
               computeCalibrationCameraFrameTransform(Pose(0.1, 0.2, 0.3, 1, 0, 0, 0), shifted)->displayPose, 0);

    // A rotation part of zeros takes the last branch and still gives a finite orientation.
    const Rows flat{{0, 0, 0, 0.1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}};
    const std::optional<CalibrationCameraFrameTransform> zero = computeCalibrationCameraFrameTransform(kOrigin, flat);
    ASSERT_TRUE(zero.has_value());
    // Only finiteness is asked for, since a zero matrix describes no rotation that could be
    // expected.
    for (double component : {zero->displayPose.qw, zero->displayPose.qx, zero->displayPose.qy, zero->displayPose.qz}) {
        EXPECT_TRUE(std::isfinite(component));
    }
}

// An independent route to the same answer: rotation matrices composed directly, compared as matrices so that
// the sign of the quaternion does not matter.
Matrix3 product(const Matrix3 &a, const Matrix3 &b)
{
    // Must start at zero because the loop accumulates with +=. The result applies b first, then a.
    Matrix3 c{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) {
                c[i][j] += a[i][k] * b[k][j];
            }
        }
    }
    return c;
}

// For a rotation matrix the transpose is the inverse, which is how the test below uses it.
Matrix3 transposed(const Matrix3 &m)
{
    Matrix3 t{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            t[i][j] = m[j][i];
        }
    }
    return t;
}

// Dividing by the length lets any four numbers that are not all zero name a rotation. Each entry
// sums products of two components, so q and −q give the same matrix.
Matrix3 rotationOf(double w, double x, double y, double z)
{
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n, x /= n, y /= n, z /= n;
    return Matrix3{{{w * w + x * x - y * y - z * z, 2 * (x * y - w * z), 2 * (x * z + w * y)},
                    {2 * (x * y + w * z), w * w - x * x + y * y - z * z, 2 * (y * z - w * x)},
                    {2 * (x * z - w * y), 2 * (y * z + w * x), w * w - x * x - y * y + z * z}}};
}

TEST(CalibrationCameraFrameTransform, AgreesWithADirectComposition)
{
    // The fixed seed makes a failing trial number reproducible with the same standard library.
    std::mt19937 random(20261217);
    std::normal_distribution<double> gaussian;
    std::uniform_real_distribution<double> offset(-0.5, 0.5);
    // Columns show where each axis goes: x to −y, y to −z and z to +x.
    const Matrix3 opticalAxes{{{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}}};
    const Matrix3 toView{{{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}}; // −90° about X
    for (int trial = 0; trial < 200; ++trial) {
        // The order in which the four arguments are drawn is unspecified, which is harmless
        // because any order gives a valid rotation.
        const Matrix3 handEye = rotationOf(gaussian(random), gaussian(random), gaussian(random), gaussian(random));
        const std::array<double, 3> t{offset(random), offset(random), offset(random)};
        Rows matrix;
        for (int i = 0; i < 3; ++i) {
            matrix.append({handEye[i][0], handEye[i][1], handEye[i][2], t[i]});
        }
        matrix.append({0, 0, 0, 1});
        // Named first because Pose and rotationOf need the same four values. They are not
        // normalised, so the result must not depend on the quaternion's length.
        const double qw = gaussian(random), qx = gaussian(random), qy = gaussian(random), qz = gaussian(random);
        const Pose pose(offset(random), offset(random), offset(random), qw, qx, qy, qz);
        const Matrix3 tool = rotationOf(qw, qx, qy, qz);

        const Matrix3 inverse = transposed(handEye);
        std::array<double, 3> cameraInTool{};
        for (int i = 0; i < 3; ++i) {
            // The inverse of a rotation R with offset t has offset −Rᵀt, which is the camera's
            // place in the tool frame.
            cameraInTool[i] = -(inverse[i][0] * t[0] + inverse[i][1] * t[1] + inverse[i][2] * t[2]);
        }
        // Starts at the tool's position; the loop adds the camera offset turned by the tool's
        // rotation.
        std::array<double, 3> position{pose.x(), pose.y(), pose.z()};
        for (int i = 0; i < 3; ++i) {
            for (int k = 0; k < 3; ++k) {
                position[i] += tool[i][k] * cameraInTool[k];
            }
        }
        // Read from right to left: optical axes, camera in tool, tool pose, view. The optical axes
        // turn the camera about its own origin, so they have no part in the position.
        const Matrix3 expected = product(toView, product(product(tool, inverse), opticalAxes));

        SCOPED_TRACE(trial);
        const std::optional<CalibrationCameraFrameTransform> transform =
            computeCalibrationCameraFrameTransform(pose, matrix);
        ASSERT_TRUE(transform.has_value());
        const CalibrationCameraDisplayPose &shown = transform->displayPose;
        EXPECT_NEAR(shown.x, position[0], 1e-12);
        EXPECT_NEAR(shown.y, position[2], 1e-12);
        EXPECT_NEAR(shown.z, -position[1], 1e-12);
        // Checked separately because rotationOf normalises and would hide a quaternion of the
        // wrong length.
        EXPECT_NEAR(shown.qw * shown.qw + shown.qx * shown.qx + shown.qy * shown.qy + shown.qz * shown.qz, 1, 1e-12);
        const Matrix3 actual = rotationOf(shown.qw, shown.qx, shown.qy, shown.qz);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(actual[i][j], expected[i][j], 1e-9) << i << "," << j;
            }
        }
    }
}

} // namespace
} // namespace kestrix::test
