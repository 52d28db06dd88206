/*
 * Checks the conversion between a Z-up base frame and the Y-up scene: a position (x, y, z) becomes
 * (x, z, -y), orientations turn with it, and converting there and back gives the starting value.
 */
#include "kestrix_gui_core/scene/scene_frame.h"
#include "scene_test_helpers.h"

#include <gtest/gtest.h>

using namespace kestrix;
using kestrix::testing::expectNear;
using kestrix::testing::expectSameRotation;

TEST(SceneFrame, BasePositionsShowWithZUpTurnedToYUp)
{
    expectNear(SceneFrame::fromBasePosition(0.3, 0.1, 0.2), {0.3f, 0.2f, -0.1f});
    expectNear(SceneFrame::toBasePosition({0.3f, 0.2f, -0.1f}), {0.3f, 0.1f, 0.2f});
}

TEST(SceneFrame, OrientationsTurnAQuarterAboutX)
{
    const QQuaternion toBase = SceneFrame::toBaseOrientation(QQuaternion());
    // A quarter turn has a half angle of 45°, whose sine and cosine are both 0.7071.
    EXPECT_NEAR(toBase.x(), 0.7071, 1e-4);
    EXPECT_NEAR(toBase.scalar(), 0.7071, 1e-4);
    // The base Z axis shows as the scene's Y axis.
    expectNear(SceneFrame::fromBaseOrientation(QQuaternion()).rotatedVector({0, 0, 1}), {0, 1, 0});
    const QQuaternion q = QQuaternion::fromAxisAndAngle(0.3f, -0.5f, 0.8f, 40);
    expectSameRotation(SceneFrame::toBaseOrientation(SceneFrame::fromBaseOrientation(q)), q);
}
