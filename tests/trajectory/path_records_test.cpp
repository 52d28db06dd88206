/*
 * Exercises the value records for vectors, path points, timed trajectory points, whole
 * trajectories and velocity limits. The JSON tests follow one path: a record's toJson() map is
 * written by writeCompactJson, checked as text, parsed back into a QJsonObject and handed to
 * fromJson, which must rebuild an equal record. The refusal tests start from such valid JSON and
 * spoil one key, so the exception has just that key to name. Records are built fresh in each test,
 * so no state passes from one test to another.
 */
#include "kestrix_gui_core/trajectory/path_point.h"
#include "kestrix_gui_core/trajectory/point_3d.h"
#include "kestrix_gui_core/trajectory/trajectory.h"
#include "kestrix_gui_core/trajectory/trajectory_point.h"
#include "kestrix_gui_core/trajectory/vector_3d.h"
#include "kestrix_gui_core/trajectory/velocity_constraints.h"
#include "kestrix_gui_core/utils/compact_json_writer.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "trajectory_test_support.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace kestrix;
using namespace kestrix::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Text that does not parse gives an empty object instead of an error, so broken writer output
// shows up later in the test, as a failed fromJson or comparison.
QJsonObject parsed(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// Fixes the pose and both speeds so that two calls differ only in their time. The quaternion is a
// quarter turn about z.
TrajectoryPoint samplePoint(double time)
{
    return TrajectoryPoint(PathPoint(0.35, -0.04, 0.25, 0.7071068, 0, 0, 0.7071068), time, 0.029730, 0.125);
}

} // namespace

TEST(Vector3D, ArithmeticAndCrossProductAreRightHanded)
{
    const Vector3D a{1, 2, 3};
    const Vector3D b{-4, 0.5, 2};
    EXPECT_EQ(a + b, Vector3D(-3, 2.5, 5));
    EXPECT_EQ(a - b, Vector3D(5, 1.5, 1));
    EXPECT_EQ(a * 2, Vector3D(2, 4, 6));
    // Swapping the operands flips the sign: x cross y is +z and y cross x is -z. The pair pins
    // down the handedness, which lengths alone would not show.
    EXPECT_EQ(Vector3D(1, 0, 0).cross({0, 1, 0}), Vector3D(0, 0, 1));
    EXPECT_EQ(Vector3D(0, 1, 0).cross({1, 0, 0}), Vector3D(0, 0, -1));
    EXPECT_DOUBLE_EQ(Vector3D(3, 4, 12).length(), 13);
    // Each component squared would be 1e400, past the largest double of about 1.8e308, so a plain
    // root of the sum of squares would return infinity here.
    EXPECT_DOUBLE_EQ(Vector3D(1e200, 1e200, 0).length(), std::sqrt(2.0) * 1e200);
    // An infinite component makes the length positive infinity, even when the component itself is
    // negative.
    EXPECT_EQ(Vector3D(1, -kInfinity, 0).length(), kInfinity);
}

TEST(Vector3D, NormalizedGivesAUnitVectorOrZeroBelowTheMinimumLength)
{
    struct Row {
        Vector3D input;
        Vector3D expected;
    };
    // The cut-off lies between the 9e-11 row, which collapses to zero, and the 1e-9 row, which
    // still scales up to a full unit vector. A zero input therefore gives a zero vector and not
    // the NaN of a division by zero.
    const Row rows[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{0, 0, 2}, {0, 0, 1}},
        {{0, 3, -4}, {0, 0.6, -0.8}},
        {{9e-11, 0, 0}, {0, 0, 0}},
        {{1e-9, 0, 0}, {1, 0, 0}},
        // Squaring such components overflows; the length must not.
        {{1e200, 0, 0}, {1, 0, 0}},
        {{3e200, 4e200, 0}, {0.6, 0.8, 0}},
    };
    for (const Row &row : rows) {
        const Vector3D actual = row.input.normalized();
        SCOPED_TRACE(row.input.toString().toStdString());
        // Components such as 0.6 and 0.8 come out of rounded arithmetic and may miss the literal
        // by a last bit, hence the small tolerance.
        EXPECT_NEAR(actual.x(), row.expected.x(), 1e-15);
        EXPECT_NEAR(actual.y(), row.expected.y(), 1e-15);
        EXPECT_NEAR(actual.z(), row.expected.z(), 1e-15);
    }
}

TEST(PathRecords, TextFormsWriteThreeDecimals)
{
    EXPECT_EQ(Point3D(0.35, 0, 0.25).toString(), "Point3D(0.350, 0.000, 0.250)");
    EXPECT_EQ(Vector3D(0, 0, 1).toString(), "Vector3D(0.000, 0.000, 1.000)");
    // A negative value that rounds to zero keeps its sign, so -0.0004 prints as -0.000 while 1e-9
    // prints as 0.000.
    EXPECT_EQ(Vector3D(-0.0004, 12.3456, 1e-9).toString(), "Vector3D(-0.000, 12.346, 0.000)");
    EXPECT_EQ(samplePoint(0.1982014).toString(), "TrajectoryPoint(x: 0.350, y: -0.040, z: 0.250, t: 0.198s)");
    EXPECT_EQ(Point3D(0.3, 0, 0.2).toList(), QList<double>({0.3, 0, 0.2}));
}

// The expected angles follow 2·acos(|dot|) of the normalised quaternions: a dot of 0.7071068 gives
// 2·π/4 = π/2, and a dot of 0 gives π. The absolute value makes q and -q agree, since both
// describe the same rotation.
TEST(PathPoint, AngularDistanceIsTheRotationAngleBetweenOrientations)
{
    struct Row {
        const char *label;
        PathPoint a;
        PathPoint b;
        double expected;
    };
    const double h = std::sqrt(0.5);
    // A zero or NaN quaternion has no direction to normalise, so it is taken as no rotation;
    // without that rule the angle would come out as NaN.
    const Row rows[] = {
        {"negation is the same orientation", {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, -1, 0, 0, 0}, 0},
        {"quarter turn about z", {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0.7071068, 0, 0, 0.7071068}, std::numbers::pi / 2},
        {"half turn", {0, 0, 0, 1, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0}, std::numbers::pi},
        {"zero quaternion counts as identity", {0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0}, 0},
        {"non-finite quaternion counts as identity", {0, 0, 0, kNaN, 0, 0, 0}, {0, 0, 0, 1, 0, 0, 0}, 0},
        {"scaled inputs are normalised", {0, 0, 0, 2, 0, 0, 0}, {0, 0, 0, 3, 0, 0, 3}, std::numbers::pi / 2},
        {"positions do not matter", {1, 2, 3, h, h, 0, 0}, {-1, 0, 9, h, h, 0, 0}, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        // Checked both ways round because the distance must not depend on which pose is asked.
        EXPECT_NEAR(row.a.angularDistanceTo(row.b), row.expected, 1e-7);
        EXPECT_NEAR(row.b.angularDistanceTo(row.a), row.expected, 1e-7);
    }
}

TEST(PathPoint, EqualUnitQuaternionsWhoseDotRoundsAboveOneAreExactlyZeroApart)
{
    // The dot product of this unit quaternion with itself rounds to 1.0000000000000002.
    const double c = 1 / std::sqrt(3.0);
    const PathPoint p(0, 0, 0, 0, c, c, c);
    const double dot = c * c + c * c + c * c;
    // Guards the premise of the test. acos of a value above 1 is NaN, and if the dot did not
    // exceed 1 here, the check below would pass without touching that case.
    ASSERT_GT(dot, 1.0);
    EXPECT_EQ(p.angularDistanceTo(p), 0.0);
}

TEST(PathPoint, EqualOrientationsAreExactlyZeroApartWhereTheDotRoundsBelowOne)
{
    // Normalised, this quaternion's dot product with itself rounds to 0.9999999999999998, whose
    // acos would be a turn of 4e-8 rad.
    const PathPoint p(0, 0, 0, -0.8122808264515302, -0.9433050469559874, 0.6715302078397394, -0.13446586418989326);
    // The rounding has to be looked for after normalising: the raw components are far from unit
    // length, their squares adding up to about 2.02.
    const QuaternionRecord n = normalizeQuaternion(p.orientation());
    ASSERT_LT(n.qw * n.qw + n.qx * n.qx + n.qy * n.qy + n.qz * n.qz, 1.0);
    // Doubling is exact in binary and negation changes only signs, so both copies keep the
    // orientation of p while their raw components differ. Their positions differ as well and must
    // not count.
    const PathPoint scaled(1, 0, 0, 2 * p.qw(), 2 * p.qx(), 2 * p.qy(), 2 * p.qz());
    const PathPoint negated(0, 1, 0, -p.qw(), -p.qx(), -p.qy(), -p.qz());
    for (const PathPoint &other : {p, scaled, negated}) {
        EXPECT_EQ(p.angularDistanceTo(other), 0.0);
        EXPECT_EQ(other.angularDistanceTo(p), 0.0);
    }
}

TEST(TrajectoryPoint, JsonHasTheTenKeysInOrderAndReadsBack)
{
    const TrajectoryPoint point = samplePoint(4.756828);
    const QByteArray text = writeCompactJson(QVariant::fromValue(point.toJson()));
    // Compared as text because QJsonObject sorts its keys and would hide a wrong order. Numbers
    // take a short form: 0.029730 is written as 0.02973 and zero as 0.
    EXPECT_EQ(text, R"({"x":0.35,"y":-0.04,"z":0.25,"qw":0.7071068,"qx":0,"qy":0,"qz":0.7071068,)"
                    R"("time_from_start":4.756828,"linear_velocity":0.02973,"angular_velocity":0.125})");
    EXPECT_EQ(TrajectoryPoint::fromJson(parsed(text)), point);
}

TEST(TrajectoryPoint, FromJsonNamesTheFirstKeyItCannotRead)
{
    struct Row {
        const char *change;
        QString key;
        QJsonValue value;
    };
    // Infinity cannot be written as JSON text, so the bad values go into the parsed object and not
    // into the text. A number given as a string, such as "0.5", is refused and not converted.
    const Row rows[] = {
        {"missing", "x", QJsonValue(QJsonValue::Undefined)},
        {"text", "qz", QJsonValue("0.5")},
        {"null", "time_from_start", QJsonValue()},
        {"infinite", "angular_velocity", QJsonValue(kInfinity)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.change);
        QJsonObject json = parsed(writeCompactJson(QVariant::fromValue(samplePoint(1).toJson())));
        // An undefined value marks a key to take out, unlike the null row, where the key stays
        // present and holds null.
        if (row.value.isUndefined()) {
            json.remove(row.key);
        } else {
            json.insert(row.key, row.value);
        }
        try {
            TrajectoryPoint::fromJson(json);
            // Reached only when fromJson did not throw; without it a missing exception would let
            // the row pass unnoticed.
            ADD_FAILURE() << "accepted";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(),
                      QStringLiteral("Trajectory point field \"%1\" must be a finite number").arg(row.key));
        }
    }
}

TEST(Trajectory, EmptyTrajectoryLastsZeroAndTotalDurationIsTheLastTime)
{
    // With no points there is no last time to read, so the duration must be 0. The rate of 50
    // comes without being passed in, and the text form below rounds 6.338459 to 6.34.
    const Trajectory empty(QStringLiteral("Line_0mm"), {}, TrajectoryType::line);
    EXPECT_EQ(empty.totalDuration(), 0.0);
    EXPECT_EQ(empty.sampleRate(), 50.0);
    const Trajectory two(QStringLiteral("Circle_0.04m"), {samplePoint(0), samplePoint(6.338459)},
                         TrajectoryType::circle);
    EXPECT_EQ(two.totalDuration(), 6.338459);
    EXPECT_EQ(two.toString(), "Trajectory(type: circle, points: 2, duration: 6.34s, rate: 50.0Hz)");
}

TEST(Trajectory, IsCreatedAtTheCurrentLocalTime)
{
    // Reading the clock on both sides brackets the creation time without a fake clock. Only the
    // lower bound has a millisecond of slack.
    const QDateTime before = QDateTime::currentDateTime();
    const Trajectory trajectory(QStringLiteral("Line_141mm"), {}, TrajectoryType::line);
    const QDateTime after = QDateTime::currentDateTime();
    EXPECT_GE(trajectory.createdAt(), before.addMSecs(-1));
    EXPECT_LE(trajectory.createdAt(), after);
    EXPECT_EQ(trajectory.createdAt().timeSpec(), Qt::LocalTime);
}

TEST(Trajectory, JsonKeepsKeyOrderAndReadsBackToTheSameRecord)
{
    // Built from a local date and time so that the expected local text does not depend on the
    // machine's time zone. Milliseconds times 1000 give the microseconds that the constructor
    // takes.
    const qint64 createdAt =
        QDateTime(QDate(2025, 3, 1), QTime(14, 5, 9, 120), Qt::LocalTime).toMSecsSinceEpoch() * 1000;
    struct Row {
        qint64 createdAtMicros;
        const char *createdAtText;
        QList<TrajectoryPoint> points;
        TrajectoryType type;
    };
    // A time on a whole millisecond prints three fractional digits, .120, and 457 microseconds
    // more print six, .120457. An empty point list has to survive the round trip too.
    const Row rows[] = {
        {createdAt, "2025-03-01T14:05:09.120", {samplePoint(0), samplePoint(0.198201)}, TrajectoryType::line},
        {createdAt + 457, "2025-03-01T14:05:09.120457", {samplePoint(0)}, TrajectoryType::circle},
        {createdAt, "2025-03-01T14:05:09.120", {}, TrajectoryType::circle},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.createdAtText);
        const Trajectory trajectory(QStringLiteral("Circle_0.04m"), row.points, row.type, row.createdAtMicros);
        const OrderedVariantMap json = trajectory.toJson();
        EXPECT_EQ(json.keys(), QStringList({"points", "type", "sample_rate", "name", "created_at"}));
        EXPECT_EQ(json.value("type").toString(), enumName(row.type));
        EXPECT_EQ(json.value("created_at").toString(), row.createdAtText);
        const QByteArray text = writeCompactJson(QVariant::fromValue(json));
        EXPECT_TRUE(text.contains(R"("type":")" + enumName(row.type).toUtf8() + R"(","sample_rate":50,"name":)"))
            << text.constData();
        const Trajectory back = Trajectory::fromJson(parsed(text));
        EXPECT_EQ(back, trajectory);
        // Writing the rebuilt record must give the same bytes again, which also covers key order
        // and the exact text of numbers and time.
        EXPECT_EQ(writeCompactJson(QVariant::fromValue(back.toJson())), text);
    }
}

TEST(Trajectory, FromJsonNamesTheFirstKeyItCannotRead)
{
    const Trajectory trajectory(QStringLiteral("Line_141mm"), {samplePoint(0)}, TrajectoryType::line, 0);
    struct Row {
        QString key;
        QJsonValue value;
    };
    // A bad element inside the array is reported as "points" itself. A rate of 100 is refused
    // although it is a number, and an unknown type or unreadable date is refused instead of being
    // replaced by a default.
    const Row rows[] = {
        {"points", QJsonValue(QJsonValue::Undefined)},
        {"points", QJsonArray{1}},
        {"type", QJsonValue("arc")},
        {"sample_rate", QJsonValue(100.0)},
        {"name", QJsonValue(7)},
        {"created_at", QJsonValue("yesterday")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.key.toStdString());
        QJsonObject json = parsed(writeCompactJson(QVariant::fromValue(trajectory.toJson())));
        if (row.value.isUndefined()) {
            json.remove(row.key);
        } else {
            json.insert(row.key, row.value);
        }
        try {
            Trajectory::fromJson(json);
            ADD_FAILURE() << "accepted";
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Trajectory field \"%1\" is missing or invalid").arg(row.key));
        }
    }
}

TEST(VelocityConstraints, ValidateNamesTheFirstFieldThatIsNotFinitePositive)
{
    struct Row {
        VelocityConstraints constraints;
        QString name;
        QString value;
    };
    // The fields stand in the order linear velocity, linear acceleration, angular velocity,
    // angular acceleration, and are checked in that order: the NaN row has four bad fields, yet
    // the error names the first.
    const Row rows[] = {
        {{0.3, 0.6, 0, 1.6}, "maxAngularVelocity", "0.0"},
        {{kNaN, 0, 0, 0}, "maxLinearVelocity", "NaN"},
        {{0.3, -0.6, 0.8, 1.6}, "maxLinearAcceleration", "-0.6"},
        {{0.3, 0.6, 0.8, kInfinity}, "maxAngularAcceleration", "Infinity"},
        {{-kInfinity, 0.6, 0.8, 1.6}, "maxLinearVelocity", "-Infinity"},
    };
    for (const Row &row : rows) {
        expectArgumentError([&] { row.constraints.validate(); },
                            {row.name, QStringLiteral("must be finite and greater than zero"), row.value});
    }
    // The presets have to pass this check because parameterize() refuses constraints that fail it.
    for (const VelocityConstraints &preset : {kSafePreset, kNormalPreset, kSportPreset}) {
        EXPECT_NO_THROW(preset.validate());
    }
}

TEST(VelocityConstraints, ErrorTextNamesTheFieldTheRuleAndTheValue)
{
    try {
        VelocityConstraints{0.3, 0.6, 0, 1.6}.validate();
        ADD_FAILURE() << "accepted";
    } catch (const ArgumentException &error) {
        // The limit is held as a double, so the 0 given above appears as 0.0 in the text.
        EXPECT_EQ(displayErrorText(error),
                  "Invalid argument (maxAngularVelocity): must be finite and greater than zero: 0.0");
    }
}
