#include "kestrix_gui_core/utils/quaternion_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrix;

namespace {

void expectRecord(const QuaternionRecord &actual, const QuaternionRecord &expected, double tolerance = 1e-12)
{
    EXPECT_NEAR(actual.qw, expected.qw, tolerance);
    EXPECT_NEAR(actual.qx, expected.qx, tolerance);
    EXPECT_NEAR(actual.qy, expected.qy, tolerance);
    EXPECT_NEAR(actual.qz, expected.qz, tolerance);
}

double norm(const QuaternionRecord &q)
{
    return std::sqrt(q.qw * q.qw + q.qx * q.qx + q.qy * q.qy + q.qz * q.qz);
}

} // namespace

TEST(NormalizeQuaternion, ScalesToUnitLength)
{
    expectRecord(normalizeQuaternion({2, 0, 0, 0}), {1, 0, 0, 0});
    expectRecord(normalizeQuaternion({1, 1, 1, 1}), {0.5, 0.5, 0.5, 0.5});
}

TEST(NormalizeQuaternion, DegenerateInputReturnsTheFallbackUnchanged)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    const QuaternionRecord fallback{0.2, 0.4, 0, 0};
    const QuaternionRecord degenerate[] = {{0, 0, 0, 0}, {0, 1e-13, 0, 0}, {nan, 0, 0, 0}, {1, infinity, 0, 0}};
    for (const QuaternionRecord &q : degenerate) {
        EXPECT_EQ(normalizeQuaternion(q), QuaternionRecord::identity());
        EXPECT_EQ(normalizeQuaternion(q, fallback), fallback);
    }
}

TEST(InterpolateQuaternionShortestPath, EndsAreTheNormalisedInputs)
{
    const QuaternionRecord a{2, 0, 0, 0};
    const QuaternionRecord b{0, 0, 0, 3};
    expectRecord(interpolateQuaternionShortestPath(a, b, 0), {1, 0, 0, 0});
    expectRecord(interpolateQuaternionShortestPath(a, b, 1), {0, 0, 0, 1});
    expectRecord(interpolateQuaternionShortestPath(a, b, 0.5), {std::sqrt(0.5), 0, 0, std::sqrt(0.5)});
}

TEST(InterpolateQuaternionShortestPath, TakesTheShorterArcByFlippingB)
{
    const QuaternionRecord a{1, 0, 0, 0};
    const QuaternionRecord b{-0.6, 0, 0.8, 0};
    expectRecord(interpolateQuaternionShortestPath(a, b, 1), {0.6, 0, -0.8, 0});
    const QuaternionRecord q{0.5, 0.5, -0.5, 0.5};
    for (double t : {0.0, 0.3, 0.5, 1.0}) {
        expectRecord(interpolateQuaternionShortestPath(q, {-0.5, -0.5, 0.5, -0.5}, t), q);
    }
}

TEST(InterpolateQuaternionShortestPath, DegenerateInputsFallBack)
{
    const QuaternionRecord q{0, 0, 2, 0};
    for (double t : {0.0, 0.5, 1.0}) {
        expectRecord(interpolateQuaternionShortestPath({0, 0, 0, 0}, {0, 0, 0, 0}, t), {1, 0, 0, 0});
        expectRecord(interpolateQuaternionShortestPath(q, {0, 0, 0, 0}, t), {0, 0, 1, 0});
    }
    // A zero first input counts as the identity.
    expectRecord(interpolateQuaternionShortestPath({0, 0, 0, 0}, {0, 1, 0, 0}, 0), {1, 0, 0, 0});
}

TEST(InterpolateQuaternionShortestPath, ExtrapolatesBeyondOneAndStaysUnit)
{
    const QuaternionRecord result = interpolateQuaternionShortestPath({1, 0, 0, 0}, {0.8, 0.6, 0, 0}, 2);
    EXPECT_NEAR(norm(result), 1.0, 1e-12);
    EXPECT_GT(result.qx / result.qw, 0.6 / 0.8);
}
