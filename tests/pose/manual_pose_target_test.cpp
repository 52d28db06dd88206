/*
 * Checks how a manually entered pose becomes an absolute target: Euler angles turn into a
 * quaternion, a relative input is combined with the arm's current pose, the orientation is
 * normalised, and the result is written out in two formats or refused with a message.
 * QuaternionRecord holds the scalar first, as the wire fields do, while the pose target's array
 * puts it last. The cases use turns whose quaternions can be worked out by hand, so a swapped axis
 * or a reversed multiplication shows as a large error.
 */
#include "kestrix_gui_core/models/manual_pose_target.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

using namespace kestrix;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Far above the rounding error of a few double operations, about 1e-16, and far below the error of
// a wrong axis or order.
constexpr double kTolerance = 1e-12;

// The format error's message, or none when the input resolves.
std::optional<QString> refusal(const ManualPoseInput &input)
{
    // Only the format error counts as a refusal; an exception of another type leaves this function
    // and fails the test.
    try {
        resolveManualPoseTarget(input);
        return std::nullopt;
    } catch (const FormatException &error) {
        return error.message();
    }
}

// Leaves the offsets and the entered orientation at their defaults, which amount to no movement
// and no turn; a test then sets only the part it examines.
ManualPoseInput relativeFrom(double x, double y, double z, QuaternionRecord current)
{
    ManualPoseInput input;
    input.relative = true;
    input.currentX = x;
    input.currentY = y;
    input.currentZ = z;
    input.currentOrientation = current;
    return input;
}

// Rotates v by the unit quaternion q.
std::array<double, 3> rotate(const ResolvedManualPoseTarget &q, std::array<double, 3> v)
{
    const double w = q.qw(), x = q.qx(), y = q.qy(), z = q.qz();
    // This matrix form holds only for a quaternion of length one, which resolved targets have. Its
    // columns are the turned axes, so rotating {1, 0, 0} gives the first column, the tool's X
    // direction in base coordinates.
    const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
                            {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
                            {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}};
    return {r[0][0] * v[0] + r[0][1] * v[1] + r[0][2] * v[2], r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2],
            r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2]};
}

TEST(ManualPoseTarget, EulerAnglesAreZyxAboutTheBaseAxes)
{
    struct Row {
        double rx, ry, rz;
        QuaternionRecord expected;
    };
    // Sine and cosine of 45°, the half angle of a quarter turn, about 0.7071.
    const double h = std::sqrt(0.5);
    // For a turn about one axis the scalar is the cosine of half the angle and that axis holds the
    // sine: π/4 about Y gives about 0.924 and 0.383. The last row fixes the order, since the
    // reverse product Rx·Rz would give -0.5 for qy.
    const Row rows[] = {
        {0, M_PI / 4, 0, {std::cos(M_PI / 8), 0, std::sin(M_PI / 8), 0}},
        {M_PI / 2, 0, 0, {h, h, 0, 0}},
        {0, 0, M_PI / 2, {h, 0, 0, h}},
        // Roll first, then yaw about the fixed Z: Rz(π/2)·Rx(π/2).
        {M_PI / 2, 0, M_PI / 2, {0.5, 0.5, 0.5, 0.5}},
    };
    for (const Row &row : rows) {
        const QuaternionRecord q = _eulerRadiansToQuaternion(row.rx, row.ry, row.rz);
        EXPECT_NEAR(q.qw, row.expected.qw, kTolerance) << row.rx << " " << row.ry << " " << row.rz;
        EXPECT_NEAR(q.qx, row.expected.qx, kTolerance);
        EXPECT_NEAR(q.qy, row.expected.qy, kTolerance);
        EXPECT_NEAR(q.qz, row.expected.qz, kTolerance);
    }
}

TEST(ManualPoseTarget, AnAbsoluteInputIsSentAsThePoseTargetWithTheScalarLast)
{
    ManualPoseInput input;
    input.x = 0.25;
    input.y = 0.15;
    input.z = 0.3;
    input.orientation = _eulerRadiansToQuaternion(0, M_PI / 4, 0);
    // Absolute input never reads the arm's pose, not even a broken one.
    input.currentOrientation = {0, 0, 0, 0};
    input.currentX = kNaN;
    const ResolvedManualPoseTarget target = resolveManualPoseTarget(input);

    const QJsonObject pose = target.toPoseTarget(QStringLiteral("gripper_standard"));
    EXPECT_EQ(pose.value("type").toString(), "POSE");
    EXPECT_EQ(pose.value("frame").toString(), "base");
    EXPECT_EQ(pose.value("tool_id").toString(), "gripper_standard");
    // This format carries no mode, unlike the wire fields, which state theirs.
    EXPECT_FALSE(pose.contains("mode"));
    EXPECT_EQ(pose.value("position_m").toArray(), (QJsonArray{0.25, 0.15, 0.3}));
    // A turn about Y has to land at index 1 with its scalar at index 3; scalar-first order would
    // put the cosine at index 0.
    const QJsonArray xyzw = pose.value("orientation_xyzw").toArray();
    ASSERT_EQ(xyzw.size(), 4);
    EXPECT_NEAR(xyzw.at(0).toDouble(), 0.0, kTolerance);
    EXPECT_NEAR(xyzw.at(1).toDouble(), std::sin(M_PI / 8), kTolerance);
    EXPECT_NEAR(xyzw.at(2).toDouble(), 0.0, kTolerance);
    EXPECT_NEAR(xyzw.at(3).toDouble(), std::cos(M_PI / 8), kTolerance);
}

TEST(ManualPoseTarget, WireFieldsAreAbsoluteInTheirOrderEvenForARelativeInput)
{
    // The current quaternion has length 2 on purpose: the qw of 1.0 expected below shows that it
    // was normalised. The y offset of 0.05 on a current y of 0.0 gives the absolute 0.05.
    ManualPoseInput input = relativeFrom(0.3, 0.0, 0.4, {2, 0, 0, 0});
    input.y = 0.05;
    const OrderedJsonObject fields = resolveManualPoseTarget(input).toWireFields();
    // Comparing the key list also fixes the order in which the fields are written, here with the
    // scalar first.
    EXPECT_EQ(fields.keys(), (QStringList{"mode", "x", "y", "z", "qw", "qx", "qy", "qz"}));
    EXPECT_EQ(fields.value("mode").toString(), "absolute");
    EXPECT_DOUBLE_EQ(fields.value("y").toDouble(), 0.05);
    EXPECT_DOUBLE_EQ(fields.value("qw").toDouble(), 1.0);
}

TEST(ManualPoseTarget, RelativeZerosGiveTheCurrentPoseRenormalised)
{
    // A length of 3 divides out to exactly 1, and zero offsets leave the position as it was, so
    // the result can be compared without a tolerance.
    const ResolvedManualPoseTarget target = resolveManualPoseTarget(relativeFrom(0.1, -0.2, 0.3, {0, 0, 0, 3}));
    EXPECT_EQ(target, ResolvedManualPoseTarget(0.1, -0.2, 0.3, 0, 0, 0, 1));
}

TEST(ManualPoseTarget, RelativeOffsetsMoveAlongTheBaseAxesAndTurnAboutTheToolAxes)
{
    const double h = std::sqrt(0.5);
    // The tool turned 90° about the base Z: its own X points along the base Y.
    const QuaternionRecord turned{h, 0, 0, h};

    ManualPoseInput moved = relativeFrom(0.3, 0.0, 0.4, turned);
    // Rotated into the tool's frame, this offset would give x 0.3 and y 0.1; added along the base
    // axes it gives x 0.4 and y 0.0.
    moved.x = 0.1;
    const ResolvedManualPoseTarget shifted = resolveManualPoseTarget(moved);
    EXPECT_NEAR(shifted.x(), 0.4, kTolerance);
    EXPECT_NEAR(shifted.y(), 0.0, kTolerance) << "the offset is not rotated into the tool's frame";

    ManualPoseInput rolled = relativeFrom(0.3, 0.0, 0.4, turned);
    // The entered turn is applied first, in the tool's own frame, and the current orientation
    // after it. The tool's Z goes to (0, -sin 0.1, cos 0.1) and the quarter turn about base Z then
    // carries it to (sin 0.1, 0, cos 0.1), about (0.0998, 0, 0.995).
    rolled.orientation = _eulerRadiansToQuaternion(0.1, 0, 0);
    const ResolvedManualPoseTarget turnedAgain = resolveManualPoseTarget(rolled);
    // A turn about the tool's own X leaves that axis (base Y) where it was and tips the tool's Z.
    const std::array<double, 3> toolX = rotate(turnedAgain, {1, 0, 0});
    EXPECT_NEAR(toolX[0], 0.0, kTolerance);
    EXPECT_NEAR(toolX[1], 1.0, kTolerance);
    EXPECT_NEAR(toolX[2], 0.0, kTolerance);
    const std::array<double, 3> toolZ = rotate(turnedAgain, {0, 0, 1});
    EXPECT_NEAR(toolZ[0], std::sin(0.1), kTolerance) << "about the base X it would tip towards -Y instead";
    EXPECT_NEAR(toolZ[2], std::cos(0.1), kTolerance);
}

TEST(ManualPoseTarget, BadInputIsRefusedWithTheMessageThatNamesIt)
{
    // The conversion lets a NaN angle through into the quaternion without an error; the refusal
    // comes only when the target is resolved.
    const QuaternionRecord nan = _eulerRadiansToQuaternion(kNaN, 0, 0);
    const QuaternionRecord unit{1, 0, 0, 0};
    // The limit itself is still refused: a length has to be greater than this to count as
    // non-zero.
    const double threshold = 1e-9;
    struct Row {
        const char *name;
        ManualPoseInput input;
        std::optional<QString> message;
    };
    auto absolute = [](QuaternionRecord q, double x = 0, double y = 0, double z = 0) {
        ManualPoseInput input;
        input.orientation = q;
        input.x = x;
        input.y = y;
        input.z = z;
        return input;
    };
    // Both quaternions are given explicitly, because the message depends on which of them is bad.
    auto relative = [](QuaternionRecord q, QuaternionRecord current, double currentX = 0) {
        ManualPoseInput input = relativeFrom(currentX, 0, 0, current);
        input.orientation = q;
        return input;
    };
    // Shared ending of the quaternion messages; the words put before it tell the target pose, the
    // relative rotation and the current pose apart.
    const QString quaternionText = QStringLiteral("四元数必须是有限的非零向量");
    // Where two things are wrong, the rows fix which is reported: the quaternion before the
    // position, and X before Z. An infinite current x gives the same message as an infinite
    // entered one.
    const Row rows[] = {
        {"NaN angle, absolute", absolute(nan), QStringLiteral("目标姿态") + quaternionText},
        {"NaN angle, relative", relative(nan, unit), QStringLiteral("相对旋转") + quaternionText},
        {"zero current quaternion", relative(unit, {0, 0, 0, 0}), QStringLiteral("当前姿态") + quaternionText},
        {"infinite current quaternion", relative(unit, {kInf, 0, 0, 0}), QStringLiteral("当前姿态") + quaternionText},
        {"norm exactly 1e-9", absolute({threshold, 0, 0, 0}), QStringLiteral("目标姿态") + quaternionText},
        {"norm just above 1e-9", absolute({threshold * 1.001, 0, 0, 0}), std::nullopt},
        {"infinite y", absolute(unit, 0, kInf, 0), QStringLiteral("Y 位置必须是有限数值")},
        {"NaN z after an infinite x", absolute(unit, -kInf, 0, kNaN), QStringLiteral("X 位置必须是有限数值")},
        {"infinite current x", relative(unit, unit, kInf), QStringLiteral("X 位置必须是有限数值")},
        // Both wrong: the quaternion is reported.
        {"bad quaternion and position", absolute({0, 0, 0, 0}, kNaN), QStringLiteral("目标姿态") + quaternionText},
    };
    for (const Row &row : rows) {
        // An empty expected message means the input must be accepted, so both outcomes go through
        // the same comparison.
        EXPECT_EQ(refusal(row.input), row.message) << row.name;
    }
}

} // namespace
