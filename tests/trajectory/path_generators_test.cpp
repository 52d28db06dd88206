/*
 * Tests the line and circle generators, which turn a path config and velocity limits into a
 * Trajectory of timed, oriented samples. Counts, names and positions follow from the geometry:
 * path length over maximum linear speed, at 50 intervals per second for the default sample rate,
 * is rounded up, and one is added for the first sample, with a cap of 100000. Refusals are tested
 * with tables in which many rows hold two faults, so the error that surfaces fixes the order of
 * the checks.
 */
#include "kestrix_gui_core/trajectory/circle_generator.h"
#include "kestrix_gui_core/trajectory/line_generator.h"
#include "trajectory_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace kestrix;
using namespace kestrix::test;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// Equal to 3 pi / 2, so the default arc measures 0.04 * 4.712389 = 0.188496 m.
constexpr double kThreeQuarterTurn = 4.71238898038469;

LineGeneratorConfig defaultLine()
{
    LineGeneratorConfig config;
    // The ends lie 0.1 m apart in x and in y, so the length is the square root of 0.02, about
    // 0.141421 m, hence the name Line_141mm.
    config.start = {0.3, 0, 0.2};
    config.end = {0.4, 0.1, 0.2};
    return config;
}

CircleGeneratorConfig defaultCircle()
{
    CircleGeneratorConfig config;
    config.center = {0.35, 0, 0.25};
    config.radius = 0.04;
    config.normal = {0, 0, 1};
    config.startAngle = 0;
    config.endAngle = kThreeQuarterTurn;
    return config;
}

void expectPosition(const TrajectoryPoint &point, const Point3D &expected)
{
    EXPECT_NEAR(point.x(), expected.x(), 1e-12);
    EXPECT_NEAR(point.y(), expected.y(), 1e-12);
    EXPECT_NEAR(point.z(), expected.z(), 1e-12);
}

double chord(const TrajectoryPoint &a, const TrajectoryPoint &b)
{
    return std::hypot(b.x() - a.x(), b.y() - a.y(), b.z() - a.z());
}

} // namespace

TEST(LineGenerator, DefaultLineOfTheEditor)
{
    const Trajectory trajectory = LineGenerator(defaultLine()).generate(kNormalPreset);
    EXPECT_EQ(trajectory.name(), "Line_141mm");
    EXPECT_EQ(trajectory.type(), TrajectoryType::line);
    ASSERT_EQ(trajectory.points().size(), 25);
    EXPECT_EQ(printed(trajectory.totalDuration(), 6), "4.756828");
    expectPosition(trajectory.points().first(), {0.3, 0, 0.2});
    expectPosition(trajectory.points().last(), {0.4, 0.1, 0.2});
    // Speed is uniform from the second sample on: 0.141421 m over 4.756828 s gives 0.029730 m/s.
    for (qsizetype index = 1; index < trajectory.points().size(); ++index) {
        const TrajectoryPoint &point = trajectory.points().at(index);
        EXPECT_EQ(printed(point.linearVelocity(), 6), "0.029730");
        EXPECT_EQ(point.angularVelocity(), 0.0);
        EXPECT_EQ(point.pose().orientation(), QuaternionRecord::identity());
    }
}

TEST(LineGenerator, EveryLineSampleCarriesTheNormalisedStartOrientation)
{
    struct Row {
        QuaternionRecord given;
        QuaternionRecord expected;
    };
    // A quaternion of length zero cannot be normalised and becomes the identity. The other two
    // have length 2, so halving them is exact and EXPECT_EQ can be used; the sign of the first
    // component is kept.
    const Row rows[] = {
        {{0, 0, 0, 0}, {1, 0, 0, 0}},
        {{0, 0, 0, 2}, {0, 0, 0, 1}},
        {{-1, 1, 1, 1}, {-0.5, 0.5, 0.5, 0.5}},
    };
    for (const Row &row : rows) {
        LineGeneratorConfig config = defaultLine();
        config.startQw = config.endQw = row.given.qw;
        config.startQx = config.endQx = row.given.qx;
        config.startQy = config.endQy = row.given.qy;
        config.startQz = config.endQz = row.given.qz;
        const Trajectory trajectory = LineGenerator(config).generate(kNormalPreset);
        for (const TrajectoryPoint &point : trajectory.points()) {
            EXPECT_EQ(point.pose().orientation(), row.expected);
        }
    }
}

TEST(LineGenerator, ZeroLengthLineIsTwoSamplesAtTimeZero)
{
    LineGeneratorConfig config = defaultLine();
    config.end = config.start;
    const Trajectory trajectory = LineGenerator(config).generate(kNormalPreset);
    EXPECT_EQ(trajectory.name(), "Line_0mm");
    // Even without distance there is a start and an end sample. Both are at time zero, so the
    // velocity has to come out as 0 without a division by elapsed time.
    ASSERT_EQ(trajectory.points().size(), 2);
    EXPECT_EQ(trajectory.points()[0].timeFromStart(), 0.0);
    EXPECT_EQ(trajectory.points()[1].timeFromStart(), 0.0);
    EXPECT_EQ(trajectory.points()[1].linearVelocity(), 0.0);
}

TEST(LineGenerator, AFixedOrientationNeverTurnsNorTakesTime)
{
    // The samples carry this orientation normalised twice; normalised once more for the angle, its
    // dot product with itself rounds below 1.
    const QuaternionRecord q{0.1, 0.1, 0.1, 0.2};
    LineGeneratorConfig config = defaultLine();
    config.startQw = config.endQw = q.qw;
    config.startQx = config.endQx = q.qx;
    config.startQy = config.endQy = q.qy;
    config.startQz = config.endQz = q.qz;
    const Trajectory line = LineGenerator(config).generate(kNormalPreset);
    EXPECT_EQ(printed(line.totalDuration(), 6), "4.756828");
    // A dot product just below 1 would give a tiny angle through the arc cosine and with it a
    // small angular velocity, which the exact comparison with 0.0 catches.
    for (const TrajectoryPoint &point : line.points()) {
        EXPECT_EQ(point.angularVelocity(), 0.0);
    }
    // With the distance gone too, a spurious angle would be the one thing left to take time, so
    // the duration must be exactly zero.
    config.end = config.start;
    const Trajectory still = LineGenerator(config).generate(kNormalPreset);
    EXPECT_EQ(still.totalDuration(), 0.0);
    EXPECT_EQ(still.points().last().angularVelocity(), 0.0);
}

TEST(LineGenerator, SampleCountFollowsLengthAndSpeedUpToTheCap)
{
    struct Row {
        double length;
        double maxLinearVelocity;
        qsizetype count;
    };
    // 0.3 m at 0.3 m/s is exactly 50 intervals; a little more needs one more.
    const Row rows[] = {
        {0.141421356, 0.3, 25}, {0.3, 0.3, 51}, {0.3001, 0.3, 52}, {1e-9, 0.3, 2}, {1999.98, 1.0, 100000},
    };
    // Each count is length / speed * 50, rounded up, plus one. 0.141421356 m gives 23.57, so 24
    // intervals and 25 samples; 1e-9 m still needs one interval and two samples; 1999.98 m at 1
    // m/s gives 99999 intervals and 100000 samples, the cap itself.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.length);
        LineGeneratorConfig config = defaultLine();
        config.start = {0, 0, 0};
        config.end = {row.length, 0, 0};
        VelocityConstraints constraints = kNormalPreset;
        constraints.maxLinearVelocity = row.maxLinearVelocity;
        EXPECT_EQ(LineGenerator(config).generate(constraints).points().size(), row.count);
    }
}

TEST(LineGenerator, NameOfAHugeLineIsItsRoundedLengthWithoutOverflow)
{
    LineGeneratorConfig config = defaultLine();
    config.start = {0, 0, 0};
    config.end = {1e17, 0, 0};
    // 1e17 m is 1e20 mm, more than a 64-bit integer holds (about 9.2e18). The speed limit of 1e15
    // m/s keeps the count low: 100 s at 50 per second is 5000 intervals, so 5001 samples.
    const Trajectory trajectory = LineGenerator(config).generate({1e15, 1e15, 0.8, 1.6});
    EXPECT_EQ(trajectory.points().size(), 5001);
    EXPECT_EQ(trajectory.name(), "Line_100000000000000000000mm");
}

TEST(LineGenerator, RefusesInvalidInputInOrderBeforeMakingSamples)
{
    const Point3D origin{0, 0, 0};
    const Point3D start{0.3, 0, 0.2};
    struct Row {
        const char *label;
        LineGeneratorConfig config;
        VelocityConstraints constraints;
        ExpectedArgumentError expected;
    };
    // The order is constraints, start, end, start orientation, end orientation, sample rate,
    // sample count. The first row also has a NaN end.y, yet the zero angular velocity is reported.
    // In the last row the distance overflows to infinity, so the count must be held against the
    // cap before it becomes an integer.
    const Row rows[] = {
        {"constraints first",
         {.start = start, .end = {0.4, kNaN, 0.2}},
         {0.3, 0.6, 0, 1.6},
         {"maxAngularVelocity", "must be finite and greater than zero", "0.0"}},
        {"first non-finite key",
         {.start = start, .end = {0.4, kNaN, kInfinity}},
         kNormalPreset,
         {"end.y", "must be finite", "NaN"}},
        {"start before end",
         {.start = {0.3, 0, -kInfinity}, .end = {kNaN, 0, 0}},
         kNormalPreset,
         {"start.z", "must be finite", "-Infinity"}},
        {"start orientation",
         {.start = start, .startQy = kNaN, .endQw = kNaN},
         kNormalPreset,
         {"startQy", "must be finite", "NaN"}},
        {"end orientation",
         {.start = start, .endQz = kInfinity, .sampleRate = kNaN},
         kNormalPreset,
         {"endQz", "must be finite", "Infinity"}},
        {"sample rate", {.start = start, .sampleRate = kNaN}, kNormalPreset, {"sampleRate", "must be finite", "NaN"}},
        {"too many samples",
         {.start = origin, .end = {10, 0, 0}},
         {0.001, 0.6, 0.8, 1.6},
         {"numPoints", "must not exceed 100000", "500001"}},
        {"one over the cap",
         {.start = origin, .end = {2000, 0, 0}},
         {1.0, 0.6, 0.8, 1.6},
         {"numPoints", "must not exceed 100000", "100001"}},
        {"count beyond any integer",
         {.start = {-1e308, 0, 0}, .end = {1e308, 0, 0}},
         kNormalPreset,
         {"numPoints", "must not exceed 100000", "Infinity"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        expectArgumentError([&] { LineGenerator(row.config).generate(row.constraints); }, row.expected);
    }
}

TEST(CircleGenerator, DefaultCircleOfTheEditor)
{
    const Trajectory trajectory = CircleGenerator(defaultCircle()).generate(kNormalPreset);
    EXPECT_EQ(trajectory.name(), "Circle_0.04m");
    EXPECT_EQ(trajectory.type(), TrajectoryType::circle);
    EXPECT_EQ(printed(defaultCircle().arcLength(), 6), "0.188496");
    const QList<TrajectoryPoint> &points = trajectory.points();
    ASSERT_EQ(points.size(), 33);
    // Angle 0 lies one radius along x from the centre, at 0.35 + 0.04; after three quarters of a
    // turn the sample lies one radius along negative y.
    expectPosition(points.first(), {0.39, 0, 0.25});
    expectPosition(points.last(), {0.35, -0.04, 0.25});
    for (qsizetype index = 1; index < points.size(); ++index) {
        // The arc is split into 32 steps of 0.147262 rad, so the chord is 2 * 0.04 * sin(0.073631)
        // = 0.0058852 m, slightly less than the 0.0058905 m of arc between two samples.
        EXPECT_EQ(printed(chord(points[index - 1], points[index]), 7), "0.0058852");
        EXPECT_EQ(printed(points[index].timeFromStart() - points[index - 1].timeFromStart(), 6), "0.198077");
        EXPECT_EQ(points[index].pose().orientation(), QuaternionRecord::identity());
    }
    EXPECT_EQ(printed(trajectory.totalDuration(), 6), "6.338459");
}

TEST(CircleGenerator, PlaneBasisFollowsTheNormalAndAnglesRunCounterClockwise)
{
    struct Row {
        const char *label;
        Vector3D normal;
        Point3D atZero;    // centre + radius u
        Point3D atQuarter; // centre + radius v
    };
    // In these rows v is the cross product of the normal with u: (0, 0, -1) with u = (1, 0, 0)
    // gives (0, -1, 0). The square of 1e200 overflows a double, so the length of that normal
    // cannot be found by squaring it directly, yet the basis must match that of (5, 0, 0).
    const Row rows[] = {
        {"z normal", {0, 0, 1}, {1, 0, 0}, {0, 1, 0}},
        {"long x normal takes the y reference", {5, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"normal too long to square", {1e200, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"reversed normal turns the other way", {0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
        {"y normal", {0, 2, 0}, {1, 0, 0}, {0, 0, -1}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        CircleGeneratorConfig config;
        config.radius = 1;
        config.normal = row.normal;
        // A quarter turn from angle 0 ends on v, so the first and last samples together fix the
        // basis.
        config.endAngle = std::numbers::pi / 2;
        const Trajectory trajectory = CircleGenerator(config).generate(kNormalPreset);
        expectPosition(trajectory.points().first(), row.atZero);
        expectPosition(trajectory.points().last(), row.atQuarter);
    }
}

TEST(CircleGenerator, DecreasingAnglesRunBackwardsAndTheOrientationIsNormalised)
{
    CircleGeneratorConfig config = defaultCircle();
    config.startAngle = std::numbers::pi / 2;
    config.endAngle = 0;
    config.qw = 0;
    config.qz = 3;
    const Trajectory trajectory = CircleGenerator(config).generate(kNormalPreset);
    // The path starts one radius along y and ends one radius along x, so descending angles are
    // neither swapped nor wrapped round.
    expectPosition(trajectory.points().first(), {0.35, 0.04, 0.25});
    expectPosition(trajectory.points().last(), {0.39, 0, 0.25});
    for (const TrajectoryPoint &point : trajectory.points()) {
        EXPECT_EQ(point.pose().orientation(), QuaternionRecord({0, 0, 0, 1}));
    }
    // A NaN in the circle's orientation falls back to the identity, whereas the line generator
    // refuses a non-finite orientation.
    config.qw = kNaN;
    EXPECT_EQ(CircleGenerator(config).generate(kNormalPreset).points().first().pose().orientation(),
              QuaternionRecord::identity());
}

TEST(CircleGenerator, AFixedOrientationNeverTurns)
{
    // Normalised twice, this orientation's dot product with itself rounds below 1.
    CircleGeneratorConfig config = defaultCircle();
    config.qw = 0.1;
    config.qx = 0.1;
    config.qy = 0.5;
    config.qz = 0.7;
    const Trajectory trajectory = CircleGenerator(config).generate(kNormalPreset);
    EXPECT_EQ(printed(trajectory.totalDuration(), 6), "6.338459");
    for (const TrajectoryPoint &point : trajectory.points()) {
        EXPECT_EQ(point.angularVelocity(), 0.0);
    }
}

TEST(CircleGenerator, RefusesInvalidInputInOrderBeforeMakingSamples)
{
    // Unless a row says otherwise: centre at the origin, normal (0, 0, 1), start angle 0.
    struct Row {
        const char *label;
        CircleGeneratorConfig config;
        VelocityConstraints constraints;
        ExpectedArgumentError expected;
    };
    const QString sameAngles = QStringLiteral("圆轨迹的起止角度不能相同");
    // The vector is printed with three decimals, so the normal of length 5e-11 shows as zeros too.
    const QString zeroNormal = QStringLiteral("Vector3D(0.000, 0.000, 0.000)");
    // After the constraints, values are tested for being finite in the order centre, radius,
    // normal, end angle, sample rate; then come a positive radius, distinct angles, a usable
    // normal and the sample count. A zero radius with a NaN sample rate therefore reports
    // sampleRate. A radius of 1e9 would break the cap, but the zero normal is reported because the
    // plane basis is built before samples are counted.
    const Row rows[] = {
        {"constraints first",
         {.radius = kNaN, .endAngle = 1},
         {kNaN, 0, 0, 0},
         {"maxLinearVelocity", "must be finite and greater than zero", "NaN"}},
        {"radius NaN is not finite before not positive",
         {.radius = kNaN, .endAngle = 1},
         kNormalPreset,
         {"radius", "must be finite", "NaN"}},
        {"centre before radius",
         {.center = {kInfinity, 0, 0}, .radius = 0},
         kNormalPreset,
         {"center.x", "must be finite", "Infinity"}},
        {"normal component",
         {.radius = 1, .normal = {0, kNaN, 0}, .endAngle = kNaN},
         kNormalPreset,
         {"normal.y", "must be finite", "NaN"}},
        {"end angle",
         {.radius = 1, .endAngle = -kInfinity},
         kNormalPreset,
         {"endAngle", "must be finite", "-Infinity"}},
        {"sample rate after the angles",
         {.radius = 0, .sampleRate = kNaN},
         kNormalPreset,
         {"sampleRate", "must be finite", "NaN"}},
        {"zero radius", {.radius = 0, .endAngle = 0}, kNormalPreset, {"radius", "must be positive", "0.0"}},
        {"negative radius", {.radius = -0.04, .endAngle = 1}, kNormalPreset, {"radius", "must be positive", "-0.04"}},
        {"angles 1e-13 apart",
         {.radius = 1, .normal = {}, .startAngle = 1.0, .endAngle = 1.0 + 1e-13},
         kNormalPreset,
         {"", sameAngles, ""}},
        {"zero normal",
         {.radius = 1, .normal = {0, 0, 0}, .endAngle = 1},
         kNormalPreset,
         {"normal", "must not be zero", zeroNormal}},
        {"normal shorter than 1e-10",
         {.radius = 1, .normal = {5e-11, 0, 0}, .endAngle = 1},
         kNormalPreset,
         {"normal", "must not be zero", zeroNormal}},
        {"basis before the sample count",
         {.radius = 1e9, .normal = {}, .endAngle = 1},
         kNormalPreset,
         {"normal", "must not be zero", zeroNormal}},
        {"too many samples",
         {.radius = 10, .endAngle = 1},
         {0.001, 0.6, 0.8, 1.6},
         {"numPoints", "must not exceed 100000", "500001"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        expectArgumentError([&] { CircleGenerator(row.config).generate(row.constraints); }, row.expected);
    }
}

TEST(CircleGenerator, ErrorsWithoutANameShowOnlyTheirMessage)
{
    CircleGeneratorConfig config = defaultCircle();
    config.endAngle = config.startAngle;
    try {
        CircleGenerator(config).generate(kNormalPreset);
        // Reached when nothing was thrown; without it the test would pass with no check made.
        ADD_FAILURE() << "accepted";
    } catch (const ArgumentException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid argument: 圆轨迹的起止角度不能相同"));
    }
}
