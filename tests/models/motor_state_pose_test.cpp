/*
 * Pins down how motor states and poses are read from JSON, written back and shown, and how
 * quaternions become roll, pitch and yaw. Most tests walk a table of inputs; the refusal tables
 * send each parse through formatErrorOf and compare the exact message. Motor fields may be spelled
 * as text, while pose fields must be real JSON numbers. Poses are compared after normalisation, so
 * the expected ones hold unit quaternions. The last test covers the arm mode codes and names.
 */
#include "kestrix_gui_core/models/arm_control_mode.h"
#include "kestrix_gui_core/models/motor_state.h"
#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include "json_literal.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace kestrix;
using kestrix::test::jsonObject;

namespace {

constexpr double kHalfPi = std::numbers::pi / 2.0;

// Turns a refusal into its message so that tables can compare strings. A FormatException alone is
// caught, so another exception type escapes and fails the test. A parse that succeeds gives "<no
// error>", which matches no expected message.
template <typename Parse> QString formatErrorOf(Parse parse)
{
    try {
        parse();
    } catch (const FormatException &error) {
        return error.message();
    }
    return QStringLiteral("<no error>");
}

} // namespace

TEST(MotorStateFromJson, AcceptsNumbersAndBooleansSpelledAsText)
{
    // Text is trimmed and matched without regard to case, so "TRUE " reads as true. The number 2.0
    // has no fraction and passes as the integer 2.
    const MotorState state = MotorState::fromJson(
        jsonObject(R"({"position": "1.5", "velocity": 0, "torque": "-0.25", "enable": "TRUE ", "mode": 2.0})"));
    EXPECT_EQ(state, MotorState(1.5, 0.0, -0.25, true, 2));

    const struct {
        const char *json;
        bool enable;
        int mode;
    } rows[] = {
        {R"({"position": 0, "velocity": 0, "torque": 0, "enable": 1, "mode": "4"})", true, 4},
        {R"({"position": 0, "velocity": 0, "torque": 0, "enable": 0, "mode": -1})", false, -1},
        {R"({"position": 0, "velocity": 0, "torque": 0, "enable": " false", "mode": " 7 "})", false, 7},
        {R"({"position": 0, "velocity": 0, "torque": 0, "enable": "1", "mode": 3})", true, 3},
        {R"({"position": 0, "velocity": 0, "torque": 0, "enable": false, "mode": 0})", false, 0},
    };
    // The motion fields are zero in each row, so only the two varied fields are compared.
    for (const auto &row : rows) {
        const MotorState parsed = MotorState::fromJson(jsonObject(row.json));
        EXPECT_EQ(parsed.enable(), row.enable) << row.json;
        EXPECT_EQ(parsed.mode(), row.mode) << row.json;
    }
}

TEST(MotorStateFromJson, FirstBadFieldEndsTheParseWithItsMessage)
{
    // Fields are read in the order position, velocity, torque, enable, mode, and the first bad one
    // decides the message: the last row has several faults, yet reports only "x". An absent torque
    // reads like null. As numbers, only 0 and 1 pass for a bool, so 2 is refused. A fractional
    // mode gives "Expected integer" as a JSON number but "Invalid integer" as text.
    const struct {
        const char *json;
        const char *message;
    } rows[] = {
        {R"({"position": 1, "velocity": 0, "torque": 0, "enable": 2, "mode": 1})", "Expected bool, got 2"},
        {R"({"position": 1, "velocity": 0, "torque": 0, "enable": "yes", "mode": 1})", "Expected bool, got yes"},
        {R"({"position": 1, "velocity": 0, "torque": 0, "enable": true, "mode": 2.5})", "Expected integer, got 2.5"},
        {R"({"position": 1, "velocity": 0, "torque": 0, "enable": true, "mode": null})", "Expected integer, got null"},
        {R"({"position": 1, "velocity": 0, "enable": true, "mode": 1})", "Expected number, got null"},
        {R"({"position": 1, "velocity": "NaN", "torque": 0, "enable": true, "mode": 1})",
         "Expected finite number, got NaN"},
        {R"({"position": "Infinity", "velocity": 0, "torque": 0, "enable": true, "mode": 1})",
         "Expected finite number, got Infinity"},
        {R"({"position": true, "velocity": 0, "torque": 0, "enable": true, "mode": 1})", "Expected number, got true"},
        {R"({"position": "abc", "velocity": 0, "torque": 0, "enable": true, "mode": 1})", "Invalid double: abc"},
        {R"({"position": 0, "velocity": 0, "torque": 0, "enable": true, "mode": "2.5"})", "Invalid integer: 2.5"},
        {R"({"position": "x", "velocity": "NaN", "enable": 5, "mode": 2.5})", "Invalid double: x"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(formatErrorOf([&] { MotorState::fromJson(jsonObject(row.json)); }), QString::fromUtf8(row.message))
            << row.json;
    }
}

TEST(MotorState, JsonRoundTrips)
{
    const MotorState state(0.5, -1.25, 3.0, true, 4);
    EXPECT_EQ(state.toJson(),
              jsonObject(R"({"position": 0.5, "velocity": -1.25, "torque": 3.0, "enable": true, "mode": 4})"));
    EXPECT_EQ(MotorState::fromJson(state.toJson()), state);
}

TEST(PoseFromJson, NormalisesTheQuaternion)
{
    const Pose pose =
        Pose::fromJson(jsonObject(R"({"x": 0.1, "y": -0.2, "z": 0.3, "qw": 2, "qx": 0, "qy": 0, "qz": 0})"));
    EXPECT_EQ(pose, Pose(0.1, -0.2, 0.3, 1.0, 0.0, 0.0, 0.0));
    // The length is sqrt(3² + 4²) = 5, so qy becomes 3/5 = 0.6 and qz becomes 4/5 = 0.8.
    const Pose scaled = Pose::fromJson(jsonObject(R"({"x": 0, "y": 0, "z": 0, "qw": 0, "qx": 0, "qy": 3, "qz": 4})"));
    EXPECT_DOUBLE_EQ(scaled.qy(), 0.6);
    EXPECT_DOUBLE_EQ(scaled.qz(), 0.8);
}

TEST(PoseFromJson, RefusesTextsAbsentFieldsAndDegenerateQuaternions)
{
    // Each position and quaternion field must be present as a number; the text "0.1", which a
    // motor field would accept, is refused here. The quaternion is then judged by its length.
    // 1e-10 is not zero but still counts as too short to normalise. 1e200 is finite, yet its
    // square passes the largest double, so the length is not finite.
    const struct {
        const char *json;
        const char *message;
    } rows[] = {
        {R"({"x": "0.1", "y": 0, "z": 0, "qw": 1, "qx": 0, "qy": 0, "qz": 0})",
         "End-effector pose field x must be finite"},
        {R"({"x": 0, "y": 0, "qw": 1, "qx": 0, "qy": 0, "qz": 0})", "End-effector pose field z must be finite"},
        {R"({"x": 0, "y": 0, "z": 0, "qw": 1, "qx": 0, "qy": null, "qz": 0})",
         "End-effector pose field qy must be finite"},
        {R"({"x": 0, "y": 0, "z": 0, "qw": 0, "qx": 0, "qy": 0, "qz": 0})",
         "End-effector quaternion must be a finite non-zero vector"},
        {R"({"x": 0, "y": 0, "z": 0, "qw": 1e-10, "qx": 0, "qy": 0, "qz": 0})",
         "End-effector quaternion must be a finite non-zero vector"},
        {R"({"x": 0, "y": 0, "z": 0, "qw": 1e200, "qx": 1e200, "qy": 0, "qz": 0})",
         "End-effector quaternion must be a finite non-zero vector"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(formatErrorOf([&] { Pose::fromJson(jsonObject(row.json)); }), QString::fromUtf8(row.message))
            << row.json;
    }
}

TEST(PoseTargetForm, SendsPositionInMetresAndOrientationScalarLast)
{
    const Pose pose(0.1, 0.2, 0.3, 0.5, 0.5, -0.5, 0.5);
    const QJsonObject target = pose.toTargetJson();
    EXPECT_EQ(target.value("position_m").toArray(), (QJsonArray{0.1, 0.2, 0.3}));
    // The constructor takes w first and the array puts it last, so (0.5, 0.5, -0.5, 0.5) is sent
    // as [0.5, -0.5, 0.5, 0.5]. Swapping the two orders would still give a valid unit quaternion,
    // but a different rotation. The four squares sum to 1, so normalising on the way back changes
    // nothing.
    EXPECT_EQ(target.value("orientation_xyzw").toArray(), (QJsonArray{0.5, -0.5, 0.5, 0.5}));
    EXPECT_EQ(Pose::fromTargetJson(target), pose);

    // The 2 stands in the last place, so it is w and normalises to 1; read as the first component
    // it would be a half turn about x.
    const Pose unnormalised =
        Pose::fromTargetJson(jsonObject(R"({"position_m": [1, 2, 3], "orientation_xyzw": [0, 0, 0, 2]})"));
    EXPECT_EQ(unnormalised, Pose(1, 2, 3, 1, 0, 0, 0));
}

TEST(PoseTargetForm, RefusesMalformedArrays)
{
    // A short array, a text element, an object instead of an array and an absent key all give the
    // same field message. Four zeros are a well-formed array and fail only at the length check.
    const struct {
        const char *json;
        const char *message;
    } rows[] = {
        {R"({"position_m": [1, 2], "orientation_xyzw": [0, 0, 0, 1]})",
         "End-effector pose field position_m must be finite"},
        {R"({"position_m": [1, 2, "3"], "orientation_xyzw": [0, 0, 0, 1]})",
         "End-effector pose field position_m must be finite"},
        {R"({"position_m": [1, 2, 3], "orientation_xyzw": {"w": 1}})",
         "End-effector pose field orientation_xyzw must be finite"},
        {R"({"position_m": [1, 2, 3]})", "End-effector pose field orientation_xyzw must be finite"},
        {R"({"position_m": [1, 2, 3], "orientation_xyzw": [0, 0, 0, 0]})",
         "End-effector quaternion must be a finite non-zero vector"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(formatErrorOf([&] { Pose::fromTargetJson(jsonObject(row.json)); }), QString::fromUtf8(row.message))
            << row.json;
    }
}

TEST(QuaternionToEulerZYX, GivesRollPitchYawAndClampsAtTheGimbalLimits)
{
    // A quaternion holds the cosine and sine of half the angle. For 90 degrees both are sqrt(0.5),
    // and the 30 degree row uses pi/12, which is 15 degrees.
    const double h = std::sqrt(0.5);
    const struct {
        const char *name;
        double w, x, y, z;
        double rx, ry, rz;
    } rows[] = {
        {"identity", 1, 0, 0, 0, 0, 0, 0},
        {"zero quaternion reads as identity", 0, 0, 0, 0, 0, 0, 0},
        {"roll 90 about x", h, h, 0, 0, kHalfPi, 0, 0},
        {"yaw 90 about z", h, 0, 0, h, 0, 0, kHalfPi},
        {"pitch 30 about y", std::cos(std::numbers::pi / 12), 0, std::sin(std::numbers::pi / 12), 0, 0,
         std::numbers::pi / 6, 0},
        {"unnormalised input", 2, 0, 0, 0, 0, 0, 0},
    };
    for (const auto &row : rows) {
        const EulerAnglesZYX euler = quaternionToEulerZYX(row.w, row.x, row.y, row.z);
        EXPECT_NEAR(euler.rx, row.rx, 1e-12) << row.name;
        EXPECT_NEAR(euler.ry, row.ry, 1e-12) << row.name;
        EXPECT_NEAR(euler.rz, row.rz, 1e-12) << row.name;
    }
}

// The arcsine of a value even slightly above 1 is NaN, so the sine of the pitch has to be held
// within ±1 first. In the fourth row it is 2(0.5·0.5 - 0.5·(-0.5)) = 1, with all three axes taking
// part. The last row has length 2 and reaches the limit only after normalising.
TEST(QuaternionToEulerZYX, PitchIsExactlyHalfPiAtTheGimbalLimits)
{
    const double h = std::sqrt(0.5);
    // These inputs put 2(wy - zx) at or just beyond ±1 in floating point.
    const struct {
        double w, x, y, z;
        double pitch;
    } rows[] = {
        {h, 0, h, 0, kHalfPi},
        {h, 0, -h, 0, -kHalfPi},
        {0.7071067811865476, 0, 0.7071067811865476, 0, kHalfPi},
        {0.5, -0.5, 0.5, 0.5, kHalfPi},
        {2 * h, 0, 2 * h, 0, kHalfPi},
    };
    for (const auto &row : rows) {
        const EulerAnglesZYX euler = quaternionToEulerZYX(row.w, row.x, row.y, row.z);
        // Exact equality is meant here: a pitch that merely comes close to the limit would show
        // that it was not recognised.
        EXPECT_EQ(euler.ry, row.pitch) << row.w << " " << row.x << " " << row.y << " " << row.z;
        EXPECT_FALSE(std::isnan(euler.rx));
        EXPECT_FALSE(std::isnan(euler.rz));
    }
}

TEST(Pose, ToStringWritesThreeDecimals)
{
    EXPECT_EQ(Pose(0.1, 0, 0.25, 1, 0, 0, 0).toString(),
              "Pose(x: 0.100, y: 0.000, z: 0.250, roll: 0.000, pitch: 0.000, yaw: 0.000 rad)");
    // Half of 90 degrees about z gives w = z = h, so yaw prints as 1.571, which is pi/2 rounded to
    // three decimals.
    const double h = std::sqrt(0.5);
    EXPECT_EQ(Pose(-1.23456, 2, 3, h, 0, 0, h).toString(),
              "Pose(x: -1.235, y: 2.000, z: 3.000, roll: 0.000, pitch: 0.000, yaw: 1.571 rad)");
}

TEST(ArmControlMode, CodesAndLabels)
{
    EXPECT_EQ(armControlModeCode(ArmControlMode::dynamic), 1);
    EXPECT_EQ(armControlModeCode(ArmControlMode::precise), 4);
    EXPECT_EQ(enumName(ArmControlMode::dynamic), "dynamic");
    EXPECT_EQ(enumName(ArmControlMode::precise), "precise");
    // The enum's own value differs from its code: dynamic is 0 as an enumerator but 1 as a code. A
    // plain cast can therefore not replace armControlModeCode.
    EXPECT_EQ(static_cast<int>(ArmControlMode::dynamic), 0);
}
