/*
 * Comparisons shared by the scene tests, with failure output that shows which component or
 * rotation was off.
 */
#pragma once

#include <QQuaternion>
#include <QVector3D>

#include <gtest/gtest.h>

namespace kestrix::testing {

inline void expectNear(const QVector3D &actual, const QVector3D &expected, double tolerance = 1e-5)
{
    EXPECT_NEAR(actual.x(), expected.x(), tolerance) << "x";
    EXPECT_NEAR(actual.y(), expected.y(), tolerance) << "y";
    EXPECT_NEAR(actual.z(), expected.z(), tolerance) << "z";
}

// The same rotation: q and -q count as equal.
inline void expectSameRotation(const QQuaternion &actual, const QQuaternion &expected, double tolerance = 1e-5)
{
    // The dot product is the cosine of half the angle between the rotations, so the tolerance is
    // not an angle: 1e-5 lets about half a degree pass.
    EXPECT_NEAR(std::abs(QQuaternion::dotProduct(actual.normalized(), expected.normalized())), 1.0, tolerance)
        << "actual (" << actual.scalar() << ", " << actual.x() << ", " << actual.y() << ", " << actual.z() << ")";
}

} // namespace kestrix::testing
