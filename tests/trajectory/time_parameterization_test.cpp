/*
 * Checks the timing of single moves and of whole paths. TrapezoidalProfile::compute turns a
 * distance, an acceleration and a speed limit into acceleration, cruise and deceleration times;
 * parameterize() applies this to each pair of neighbouring poses, once for distance and once for
 * angle, and the longer time wins. Times add up along the path, and each point carries the average
 * speeds of the segment that ends at it. Expected figures are compared as printed decimals or
 * against the formulas.
 */
#include "kestrix_gui_core/trajectory/time_parameterization.h"
#include "kestrix_gui_core/trajectory/trapezoidal_profile.h"
#include "trajectory_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace kestrix;
using namespace kestrix::test;

namespace {

// Expected times as text, compared after rounding to the given number of decimals, so worked
// figures can be copied in as printed.
struct PrintedProfile {
    const char *acceleration;
    const char *cruise;
    const char *deceleration;
    int decimals;
};

void expectProfile(const TrapezoidalProfile &profile, const PrintedProfile &expected)
{
    EXPECT_EQ(printed(profile.accelerationTime(), expected.decimals), expected.acceleration);
    EXPECT_EQ(printed(profile.cruiseTime(), expected.decimals), expected.cruise);
    EXPECT_EQ(printed(profile.decelerationTime(), expected.decimals), expected.deceleration);
}

// The distance a rest-to-rest profile covers at the acceleration it was computed with.
double coveredDistance(const TrapezoidalProfile &profile, double acceleration)
{
    // Speeding up and slowing down each cover half of peak × time, so together they make one full
    // product; this holds because both phases last equally long. For 0.5 s, 2.8333 s and 0.6 the
    // peak is 0.3, giving 0.15 + 0.85 = 1.0.
    const double peak = acceleration * profile.accelerationTime();
    return peak * profile.accelerationTime() + peak * profile.cruiseTime();
}

// Leaves the orientation at identity unless a quaternion is given, so a path built from positions
// alone has no rotation to time.
PathPoint at(double x, double y, double z, double qw = 1, double qx = 0, double qy = 0, double qz = 0)
{
    return PathPoint(x, y, z, qw, qx, qy, qz);
}

} // namespace

TEST(TrapezoidalProfile, ComputeMatchesTheWorkedFigures)
{
    struct Row {
        double distance;
        double acceleration;
        double velocity;
        PrintedProfile expected;
    };
    // For distance 1.0, speeding up takes 0.3/0.6 = 0.5 s and both ramps cover 0.15, so cruising
    // takes 0.85/0.3 = 2.8333 s. A distance of 0.1 is below 0.15: the limit is not reached and
    // each ramp takes sqrt(0.1/0.6) = 0.408248 s.
    const Row rows[] = {
        {1.0, 0.6, 0.3, {"0.5000", "2.8333", "0.5000", 4}},
        {0.1, 0.6, 0.3, {"0.408248", "0.000000", "0.408248", 6}},
        // Exactly at the threshold v²/a the move is a trapezoid whose cruise is 0.
        {0.15, 0.6, 0.3, {"0.5", "0.0", "0.5", 1}},
        {std::numbers::pi / 2, 1.6, 0.8, {"0.500000", "1.463495", "0.500000", 6}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.distance);
        expectProfile(TrapezoidalProfile::compute(row.distance, row.acceleration, row.velocity), row.expected);
    }
    EXPECT_EQ(printed(TrapezoidalProfile::compute(1.0, 0.6, 0.3).totalTime(), 4), "3.8333");
    // Exact equality, because the printed 0.0 above would also accept a small leftover from
    // rounding.
    EXPECT_EQ(TrapezoidalProfile::compute(0.15, 0.6, 0.3).cruiseTime(), 0.0);
}

TEST(TrapezoidalProfile, NoMoveWhenAnyArgumentIsZeroOrNegative)
{
    // Each row spoils one argument. A zero acceleration or speed would otherwise end up as a
    // divisor.
    const double rows[][3] = {{0, 0.6, 0.3}, {0.1, 0, 0.3}, {0.1, 0.6, 0}, {-1, 0.6, 0.3}, {0.1, -0.6, 0.3}};
    for (const auto &row : rows) {
        EXPECT_EQ(TrapezoidalProfile::compute(row[0], row[1], row[2]), TrapezoidalProfile::zero);
    }
    EXPECT_EQ(TrapezoidalProfile::zero.totalTime(), 0.0);
}

TEST(TrapezoidalProfile, CoversItsDistanceWithinTheSpeedLimitAroundTheThreshold)
{
    const double factors[] = {1e-9, 0.01, 0.5, 0.9, 0.99, 0.999999, 1.0, 1.000001, 1.01, 1.1, 2.0, 10.0, 1000.0};
    for (const VelocityConstraints &preset : {kSafePreset, kNormalPreset, kSportPreset}) {
        const std::pair<double, double> limits[] = {{preset.maxLinearAcceleration, preset.maxLinearVelocity},
                                                    {preset.maxAngularAcceleration, preset.maxAngularVelocity}};
        for (const auto &[acceleration, velocity] : limits) {
            const double threshold = velocity * velocity / acceleration;
            QList<double> distances;
            for (double factor : factors) {
                distances << threshold * factor;
            }
            // The closest doubles on either side of the threshold, where rounding could most
            // easily pick the wrong shape or give a negative cruise time.
            distances << std::nextafter(threshold, 0.0) << std::nextafter(threshold, 1e9);
            for (double distance : distances) {
                SCOPED_TRACE(testing::Message() << "a " << acceleration << " v " << velocity << " d " << distance);
                const TrapezoidalProfile profile = TrapezoidalProfile::compute(distance, acceleration, velocity);
                // The tolerance scales with the distance, so the 1e-9 factor is tested as strictly
                // as the factor of 1000.
                EXPECT_NEAR(coveredDistance(profile, acceleration), distance, 1e-12 * distance);
                // No tolerance here: the peak speed may not pass the limit even by rounding.
                EXPECT_LE(acceleration * profile.accelerationTime(), velocity);
                EXPECT_EQ(profile.decelerationTime(), profile.accelerationTime());
                EXPECT_GE(profile.cruiseTime(), 0.0);
                EXPECT_EQ(profile.cruiseTime() > 0.0, distance > threshold);
            }
        }
    }
}

TEST(TimeParameterization, FewerThanTwoSamplesNeedNoTiming)
{
    EXPECT_TRUE(TimeParameterization::parameterize(kNormalPreset, {}).isEmpty());
    // The quaternion has length 2 on purpose of the equality below: the single pose must come back
    // unchanged, not normalised.
    const PathPoint only = at(0.3, 0, 0.2, 2, 0, 0, 0);
    const QList<TrajectoryPoint> points = TimeParameterization::parameterize(kNormalPreset, {only});
    ASSERT_EQ(points.size(), 1);
    EXPECT_EQ(points[0], TrajectoryPoint(only, 0, 0, 0));
}

TEST(TimeParameterization, SamplesAtTheSamePoseShareTheirTime)
{
    const PathPoint pose = at(0.3, 0, 0.2);
    const QList<TrajectoryPoint> points = TimeParameterization::parameterize(kNormalPreset, {pose, pose, pose});
    ASSERT_EQ(points.size(), 3);
    // With no distance and no duration an average speed would be 0/0, so the speeds have to be set
    // to 0 explicitly.
    for (const TrajectoryPoint &point : points) {
        EXPECT_EQ(point, TrajectoryPoint(pose, 0, 0, 0));
    }
}

TEST(TimeParameterization, APureRotationIsTimedByItsAngle)
{
    const PathPoint from = at(0.3, 0, 0.2);
    const PathPoint to = at(0.3, 0, 0.2, 0.7071068, 0, 0, 0.7071068);
    const QList<TrajectoryPoint> points = TimeParameterization::parameterize(kNormalPreset, {from, to});
    ASSERT_EQ(points.size(), 2);
    // A turn of π/2 at 1.6 and 0.8 takes 0.5 + 1.463495 + 0.5 s. The speed is the average,
    // 1.570796/2.463495 = 0.637629, not the peak of 0.8.
    EXPECT_EQ(printed(points[1].timeFromStart(), 6), "2.463495");
    EXPECT_EQ(printed(points[1].angularVelocity(), 6), "0.637629");
    EXPECT_EQ(points[1].linearVelocity(), 0.0);
    // The orientation is carried as given, not normalised.
    EXPECT_EQ(points[1].pose(), to);
}

TEST(TimeParameterization, EachSegmentIsItsOwnRestToRestMoveAndTheSlowerAxisWins)
{
    // 24 segments of the default line: each a triangle of 0.198201 s.
    QList<PathPoint> line;
    for (int index = 0; index <= 24; ++index) {
        const double f = index / 24.0;
        line << at(0.3 + 0.1 * f, 0.1 * f, 0.2);
    }
    const QList<TrajectoryPoint> points = TimeParameterization::parameterize(kNormalPreset, line);
    ASSERT_EQ(points.size(), 25);
    EXPECT_EQ(points[0], TrajectoryPoint(line[0], 0, 0, 0));
    for (int index = 1; index < 25; ++index) {
        // Each segment is 0.141421/24 = 0.005893 long and takes 2·sqrt(0.005893/0.6) = 0.198201 s.
        // Stopping at every sample makes the 24 segments add up to 4.756828 s, far more than one
        // continuous move would need.
        EXPECT_EQ(printed(points[index].timeFromStart() - points[index - 1].timeFromStart(), 6), "0.198201");
        EXPECT_EQ(printed(points[index].linearVelocity(), 6), "0.029730");
        EXPECT_EQ(points[index].angularVelocity(), 0.0);
    }
    EXPECT_EQ(printed(points.last().timeFromStart(), 6), "4.756828");

    // A short move with a large turn: the angle sets the time, both speeds share it.
    const QList<TrajectoryPoint> turn =
        TimeParameterization::parameterize(kNormalPreset, {at(0, 0, 0), at(0.001, 0, 0, 0, 0, 0, 1)});
    // Turning by π takes about 4.427 s, while the 0.001 move alone would take about 0.08 s. Both
    // speeds are divided by the longer time, so the two motions end together.
    const double duration = TrapezoidalProfile::compute(std::numbers::pi, 1.6, 0.8).totalTime();
    EXPECT_DOUBLE_EQ(turn[1].timeFromStart(), duration);
    EXPECT_DOUBLE_EQ(turn[1].linearVelocity(), 0.001 / duration);
    EXPECT_DOUBLE_EQ(turn[1].angularVelocity(), std::numbers::pi / duration);
}

TEST(TimeParameterization, RefusesInvalidConstraintsBeforeTiming)
{
    expectArgumentError(
        [] {
            // The path is empty on purpose: it would return an empty list, so the error shows that
            // the constraints are checked before that early exit.
            TimeParameterization::parameterize({0.3, 0.6, 0, 1.6}, {});
        },
        {"maxAngularVelocity", "must be finite and greater than zero", "0.0"});
}
