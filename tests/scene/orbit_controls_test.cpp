/*
 * Drives orbit controls around a camera with simulated turns, pans, wheel steps and pointer drags,
 * then checks where the camera ends up. Turn and pan calls only queue motion; update() moves the
 * camera and reports whether anything changed. Wheel steps and pointer moves take effect without a
 * separate update(). With damping on, one input is spread over many updates, so those tests call
 * update() repeatedly, as a renderer would for as long as hasPendingMotion() is true.
 */
#include "kestrix_gui_core/scene/orbit_controls.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "scene_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <vector>
#include <numbers>

using namespace kestrix;
using kestrix::testing::expectNear;

namespace {

constexpr double kPi = std::numbers::pi;

// A camera 5 m in front of the origin on +Z, looking at it.
struct OrbitFixture : ::testing::Test {
    OrbitFixture()
    {
        // The controls already hold the camera when this runs, so they must pick up the new
        // position at the next update.
        camera.setPosition({0, 0, 5});
        // The height of 100 px is the scale for pixel input: the pan and drag tests below work out
        // their expected values from it.
        controls.setViewportSize(QSizeF(200, 100));
    }

    // Zero on +Z and growing towards +X, so a turn to the left reads as negative: the position
    // (-5, 0, 0) gives -pi/2.
    double azimuth() const { return std::atan2(camera.position().x(), camera.position().z()); }
    // Measured to the target and not to the origin, so it stays 5 after a pan that moves both.
    double distance() const { return (camera.position() - controls.target()).length(); }
    QVector3D viewDirection() const { return camera.quaternion().rotatedVector({0, 0, -1}); }

    // Must stay declared before the controls, which take its address: members are built in this
    // order and destroyed in reverse.
    PerspectiveCamera camera{50, 2, 0.1, 100};
    OrbitControls controls{&camera};
};

} // namespace

TEST_F(OrbitFixture, WithoutDampingARotationIsAppliedAtOnce)
{
    controls.rotateLeft(kPi / 2);
    EXPECT_TRUE(controls.update());
    expectNear(camera.position(), {-5, 0, 0}, 1e-4);
    expectNear(viewDirection(), {1, 0, 0}, 1e-4);
    EXPECT_FALSE(controls.update());
}

TEST_F(OrbitFixture, DampingAppliesTheFactorPerFrameAndLetsTheRestDecay)
{
    controls.setDampingEnabled(true);
    EXPECT_DOUBLE_EQ(controls.dampingFactor(), 0.05);
    controls.rotateLeft(1.0);
    controls.update();
    EXPECT_NEAR(azimuth(), -0.05, 1e-5);
    controls.update();
    // The first frame applies 0.05 of the turn and leaves 0.95; the second applies 0.05 of that,
    // 0.0475, for 0.0975 in all.
    EXPECT_NEAR(azimuth(), -(0.05 + 0.05 * 0.95), 1e-5);
    // Two updates have already run, so counting from 2 brings the total to 60, where 1 - 0.95^60
    // is about 0.954 of the turn.
    for (int frame = 2; frame < 60; ++frame) {
        controls.update();
    }
    EXPECT_NEAR(azimuth(), -(1 - std::pow(0.95, 60)), 1e-4);
    EXPECT_NEAR(distance(), 5.0, 1e-4);
}

TEST_F(OrbitFixture, TheWheelZoomsByFivePercentPerStep)
{
    controls.wheel(-120);
    EXPECT_NEAR(distance(), 5 * 0.95, 1e-4);
    controls.wheel(120);
    EXPECT_NEAR(distance(), 5.0, 1e-4);
    // A further step in from 5 would reach 4.75, so the lower limit of 4.9 has to cut it short.
    controls.setDistanceLimits(4.9, 100);
    controls.wheel(-120);
    EXPECT_NEAR(distance(), 4.9, 1e-4);
}

TEST_F(OrbitFixture, PanningMovesTargetAndCameraAcrossTheView)
{
    controls.pan(10, 0);
    controls.update();
    // 10 px of a 100 px high view at 5 m with a 50° field of view.
    const double shift = 2 * 10 * 5 * std::tan(qDegreesToRadians(25.0)) / 100;
    // The view is about 4.66 m high at this distance, so 10 of 100 px is about 0.466 m. Target and
    // camera shift equally, which keeps the view direction.
    expectNear(controls.target(), {float(-shift), 0, 0}, 1e-4);
    expectNear(camera.position(), {float(-shift), 0, 5}, 1e-4);
}

TEST_F(OrbitFixture, DraggingWithThePrimaryButtonOrbits)
{
    controls.pointerDown(OrbitControls::Button::primary, QPointF(10, 10));
    // Half the view's height turns by pi.
    controls.pointerMove(QPointF(60, 10));
    expectNear(camera.position(), {0, 0, -5}, 1e-3);
    controls.pointerUp();
    controls.pointerMove(QPointF(90, 10));
    expectNear(camera.position(), {0, 0, -5}, 1e-3);
}

TEST_F(OrbitFixture, DisabledControlsIgnoreInputAndEndTheGesture)
{
    controls.pointerDown(OrbitControls::Button::primary, QPointF(10, 10));
    controls.setEnabled(false);
    controls.pointerMove(QPointF(60, 10));
    controls.wheel(-120);
    expectNear(camera.position(), {0, 0, 5}, 1e-4);
    controls.setEnabled(true);
    // Enabling again must not resume the old drag: without a new pointerDown this move has no
    // gesture to continue.
    controls.pointerMove(QPointF(60, 10));
    expectNear(camera.position(), {0, 0, 5}, 1e-4);
}

TEST_F(OrbitFixture, TheCameraNeverPassesOverThePole)
{
    // Far more than the quarter turn to the pole, so the tilt has to be clamped just short of
    // straight up.
    controls.rotateUp(10);
    controls.update();
    EXPECT_GT(camera.position().y(), 4.99);
    EXPECT_GT(camera.position().toVector2D().length() + std::abs(camera.position().z()), 0);
    EXPECT_NEAR(distance(), 5.0, 1e-4);
}

TEST_F(OrbitFixture, ANewTargetIsLookedAtOnTheNextUpdate)
{
    controls.setTarget({0, 1, 0});
    controls.update();
    expectNear(viewDirection(), QVector3D(0, 1, -5).normalized(), 1e-4);
}

// A renderer ticks while motion is pending and stops once the controls settle: the decay must end, close to
// where it would have ended after forever.
TEST_F(OrbitFixture, DampedMotionSettlesWithinSecondsAndThenLeavesTheCameraAlone)
{
    controls.setDampingEnabled(true);
    EXPECT_FALSE(controls.hasPendingMotion());
    struct Case {
        const char *name;
        std::function<void()> input;
        std::optional<double> azimuthAfter;
    };
    // The rows run in order on the same controls. The tilt therefore expects the azimuth of -1
    // left by the turn, and the pan has none to check because it moves the camera sideways from
    // the origin that azimuth() measures around.
    const std::vector<Case> cases{
        {"a turn", [&] { controls.rotateLeft(1.0); }, -1.0},
        {"a tilt", [&] { controls.rotateUp(0.3); }, -1.0},
        {"a pan", [&] { controls.pan(40, -10); }, std::nullopt},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        row.input();
        EXPECT_TRUE(controls.hasPendingMotion());
        int updates = 0;
        // The cap turns a decay that never ends into a failed check instead of a hanging test.
        while (controls.hasPendingMotion() && updates < 1000) {
            controls.update();
            ++updates;
        }
        EXPECT_FALSE(controls.hasPendingMotion());
        EXPECT_LT(updates, 250) << "about four seconds of frames at most";
        EXPECT_FALSE(controls.update()) << "nothing visible was left";
        EXPECT_NEAR(distance(), 5.0, 1e-4);
        if (row.azimuthAfter) {
            EXPECT_NEAR(azimuth(), *row.azimuthAfter, 5e-4) << "the dropped rest is far below a pixel";
        }
    }
}

TEST_F(OrbitFixture, WithoutDampingNothingIsLeftPendingAfterAnUpdate)
{
    controls.rotateLeft(0.4);
    controls.wheel(-120);
    // The turn queued before the wheel step has to be used up by it as well, or this would still
    // be true.
    EXPECT_FALSE(controls.hasPendingMotion()) << "the wheel applies everything at once";
    controls.rotateLeft(0.4);
    EXPECT_TRUE(controls.hasPendingMotion());
    controls.update();
    EXPECT_FALSE(controls.hasPendingMotion());
}

// The 3D view sets the target after the controls turned the camera to the origin: a renderer that updates
// only pending motion must still turn the camera to the new target.
TEST_F(OrbitFixture, ANewTargetIsPendingUntilAnUpdateTurnsTheCameraToIt)
{
    controls.setTarget({0, 0, 0});
    EXPECT_FALSE(controls.hasPendingMotion()) << "the same target again";
    controls.setTarget({1, 2, 0});
    EXPECT_TRUE(controls.hasPendingMotion());
    controls.update();
    EXPECT_FALSE(controls.hasPendingMotion());
    expectNear(viewDirection(), (QVector3D(1, 2, 0) - camera.position()).normalized(), 1e-4);
}
