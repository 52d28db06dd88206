/*
 * Drives a transform gizmo with simulated pointer input and checks how the attached target moves
 * or turns and which events are sent. The gizmo and its target hang under one root, and updating
 * the root's world matrices also refreshes the gizmo's cached poses, handle visibility and
 * colours, so tests do that after changing the camera, target or mode. Pointer positions are
 * normalised view coordinates obtained by projecting world points. A drag needs a fixed order:
 * hovering picks the axis, pressing starts the drag, moves change the target and releasing ends
 * it.
 */
#include "kestrix_gui_core/scene/geometry_factory.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/scene_math.h"
#include "kestrix_gui_core/scene/transform_gizmo.h"
#include "scene_test_helpers.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace kestrix;
using kestrix::testing::expectNear;
using kestrix::testing::expectSameRotation;
using Event = TransformGizmo::Event;

namespace {

constexpr double kPi = std::numbers::pi;

struct GizmoFixture : ::testing::Test {
    GizmoFixture()
    {
        target = root.add(std::make_unique<Mesh>(GeometryFactory::box(0.02, 0.02, 0.02), nullptr, "target"));
        camera.setPosition({0, 0, 5});
        camera.lookAt({0, 0, 0});
        gizmo = root.add(std::make_unique<TransformGizmo>(&camera));
        gizmo->attach(target);
        // Added after attach(), so the log of event names holds nothing from the setup when a test
        // starts.
        gizmo->addListener([this](Event event) { events << TransformGizmo::eventName(event); });
        root.updateMatrixWorld();
    }

    void placeCamera(const QVector3D &position)
    {
        camera.setPosition(position);
        camera.lookAt({0, 0, 0});
        root.updateMatrixWorld();
    }

    QPointF screenOf(const QVector3D &world) const { return camera.project(world).toPointF(); }

    // The handle length in world units at the current camera distance.
    double handleScale() const
    {
        // About 1.11 for the default camera at a distance of 5. It measures from the origin, so it
        // fits only while the target is there.
        return camera.position().length() * 1.9 * std::tan(qDegreesToRadians(camera.fov() / 2)) / 4;
    }

    Group root;
    // Not part of the root's tree; the gizmo receives its address. The two pointers below are
    // borrowed from the root, which owns both nodes.
    PerspectiveCamera camera{50, 1, 0.1, 100};
    Mesh *target = nullptr;
    TransformGizmo *gizmo = nullptr;
    QStringList events;
};

QStringList handleNames(const SceneNode &group)
{
    QStringList names;
    for (const SceneNode *handle : group.children()) {
        // Several meshes can form one handle and share its name, so repeats are dropped while the
        // order of first appearance is kept.
        if (!names.contains(handle->name())) {
            names << handle->name();
        }
    }
    return names;
}

} // namespace

TEST_F(GizmoFixture, PickHandlesAreNamedAfterTheirAxes)
{
    EXPECT_EQ(handleNames(*gizmo->pickGroup(TransformGizmo::Mode::translate)),
              QStringList({"X", "Y", "Z", "XY", "YZ", "XZ"}));
    EXPECT_EQ(handleNames(*gizmo->pickGroup(TransformGizmo::Mode::rotate)), QStringList({"X", "Y", "Z"}));
    // The pick handles stay hidden even in the active mode; hovering finds them all the same.
    EXPECT_FALSE(gizmo->pickGroup(TransformGizmo::Mode::translate)->isVisible());
    EXPECT_TRUE(gizmo->handleGroup(TransformGizmo::Mode::translate)->isVisible());
    EXPECT_FALSE(gizmo->handleGroup(TransformGizmo::Mode::rotate)->isVisible());
}

TEST_F(GizmoFixture, CachesThePosesOfTheTargetAndTheCamera)
{
    target->setPosition({0.1f, 0.2f, 0.3f});
    root.updateMatrixWorld();
    expectNear(gizmo->cachedWorldPosition(), {0.1f, 0.2f, 0.3f});
    expectNear(gizmo->cachedCameraPosition(), {0, 0, 5});
    expectNear(gizmo->eye(), (QVector3D(0, 0, 5) - QVector3D(0.1f, 0.2f, 0.3f)).normalized());
}

TEST_F(GizmoFixture, HandlesPointingAtTheCameraAreHidden)
{
    for (const SceneNode *handle : gizmo->pickGroup(TransformGizmo::Mode::translate)->children()) {
        // Looking down Z: the Z arrows are useless, and so are the planes seen edge on.
        const bool expectVisible = handle->name() != "Z" && handle->name() != "YZ" && handle->name() != "XZ";
        // This is the handle's own flag: it can be true although the pick group above it is
        // hidden.
        EXPECT_EQ(handle->isVisible(), expectVisible) << handle->name().toStdString();
    }
}

TEST_F(GizmoFixture, HoveringAHandleNamesItsAxisAndLightsItUp)
{
    gizmo->pointerHover(screenOf({float(0.45 * handleScale()), 0, 0}));
    EXPECT_EQ(gizmo->axis(), "X");
    EXPECT_EQ(events, QStringList({"axis-changed", "change"}));
    // The highlight reaches the materials only with this update.
    root.updateMatrixWorld();
    for (const SceneNode *handle : gizmo->handleGroup(TransformGizmo::Mode::translate)->children()) {
        const QColor color = static_cast<const Mesh *>(handle)->material()->color;
        // Compares in both directions: X must be yellow and no other handle may be.
        EXPECT_EQ(color == QColor(255, 255, 0), handle->name() == "X") << handle->name().toStdString();
    }
    // Well beyond the handles, which are about 1.1 long, so the axis has to be cleared.
    gizmo->pointerHover(screenOf({-2, -2, 0}));
    EXPECT_TRUE(gizmo->axis().isEmpty());
}

TEST_F(GizmoFixture, DraggingTheXHandleMovesAlongWorldXOnly)
{
    const QVector3D grab(float(0.45 * handleScale()), 0, 0);
    gizmo->pointerHover(screenOf(grab));
    ASSERT_EQ(gizmo->axis(), "X");
    // Drops the events of the hover, so that the list below covers the drag alone.
    events.clear();
    gizmo->pointerDown(screenOf(grab), 0);
    EXPECT_TRUE(gizmo->isDragging());
    // The pointer also strays 0.3 upwards, which a drag bound to X must ignore.
    gizmo->pointerMove(screenOf(grab + QVector3D(0.5f, 0.3f, 0)));
    expectNear(target->position(), {0.5f, 0, 0}, 1e-4);
    gizmo->pointerUp(0);
    EXPECT_FALSE(gizmo->isDragging());
    // Pressing announces the drag and then mouseDown, moving gives change and objectChange, and
    // releasing gives mouseUp, the end of the drag and a cleared axis.
    EXPECT_EQ(events, QStringList({"dragging-changed", "change", "mouseDown", "change", "objectChange", "mouseUp",
                                   "dragging-changed", "change", "axis-changed", "change"}));
}

TEST_F(GizmoFixture, InLocalSpaceTheHandlesFollowTheTargetsTurn)
{
    target->setRotation(Euler(0, 0, kPi / 2));
    gizmo->setSpace(TransformGizmo::Space::local);
    root.updateMatrixWorld();
    // The target's X axis now runs along world Y.
    const QVector3D grab(0, float(0.45 * handleScale()), 0);
    gizmo->pointerHover(screenOf(grab));
    ASSERT_EQ(gizmo->axis(), "X");
    gizmo->pointerDown(screenOf(grab), 0);
    // Only the 1.0 along world Y counts, since that is where the target's own X axis points.
    gizmo->pointerMove(screenOf(grab + QVector3D(0.3f, 1.0f, 0)));
    expectNear(target->position(), {0, 1, 0}, 1e-4);
}

TEST_F(GizmoFixture, OnlyThePrimaryButtonOverAHandleStartsADrag)
{
    const QVector3D grab(float(0.45 * handleScale()), 0, 0);
    // Nothing was hovered yet, so no axis is picked and the press has nothing to drag.
    gizmo->pointerDown(screenOf(grab), 0);
    EXPECT_FALSE(gizmo->isDragging());
    gizmo->pointerHover(screenOf(grab));
    gizmo->pointerDown(screenOf(grab), 2);
    EXPECT_FALSE(gizmo->isDragging());
    // The hovered axis and the button would now be right, which leaves the disabled state as the
    // only reason to refuse.
    gizmo->setEnabled(false);
    gizmo->pointerDown(screenOf(grab), 0);
    EXPECT_FALSE(gizmo->isDragging());
}

TEST_F(GizmoFixture, RotatingSnapsToTheStepAboutTheRingsAxis)
{
    // Still 5 from the origin, so the handle scale is unchanged, but the Z ring is now seen at a
    // slant.
    placeCamera({0, 3, 4});
    gizmo->setMode(TransformGizmo::Mode::rotate);
    gizmo->setRotationSnap(qDegreesToRadians(10.0));
    root.updateMatrixWorld();
    const double radius = 0.5 * handleScale();
    // The point at 60° on the ring, from the cosine 0.5 and the sine √3/2.
    const QVector3D grab(float(radius * 0.5), float(radius * std::sqrt(3.0) / 2), 0);
    gizmo->pointerHover(screenOf(grab));
    ASSERT_EQ(gizmo->axis(), "Z");
    gizmo->pointerDown(screenOf(grab), 0);
    // Moving the pointer left turns the Z ring counter-clockwise seen from +Z.
    gizmo->pointerMove(screenOf(grab) + QPointF(-0.02, 0));
    const Euler turned = Euler::fromQuaternion(target->quaternion());
    EXPECT_NEAR(turned.x(), 0, 1e-5);
    EXPECT_NEAR(turned.y(), 0, 1e-5);
    // Zero is a whole number of steps too, so the snap check below means something only if the
    // target has really turned.
    EXPECT_GT(turned.z(), 0.1);
    const double steps = turned.z() / qDegreesToRadians(10.0);
    EXPECT_NEAR(steps, std::round(steps), 1e-4);
}

TEST_F(GizmoFixture, ARingSeenFaceOnFollowsThePointersAngle)
{
    gizmo->setMode(TransformGizmo::Mode::rotate);
    root.updateMatrixWorld();
    const double radius = 0.5 * handleScale();
    const QVector3D grab(float(radius * 0.5), float(radius * std::sqrt(3.0) / 2), 0);
    gizmo->pointerHover(screenOf(grab));
    ASSERT_EQ(gizmo->axis(), "Z");
    gizmo->pointerDown(screenOf(grab), 0);
    // From 60° to 150° around the centre.
    gizmo->pointerMove(screenOf(QVector3D(float(-radius * std::sqrt(3.0) / 2), float(radius * 0.5), 0)));
    // The turn is the difference of the two pointer angles, 150° - 60° = 90°.
    expectSameRotation(target->quaternion(), SceneMath::axisAngle({0, 0, 1}, kPi / 2), 1e-4);
}

TEST_F(GizmoFixture, ModeAndSpaceChangesAreAnnounced)
{
    gizmo->setMode(TransformGizmo::Mode::rotate);
    gizmo->setMode(TransformGizmo::Mode::rotate);
    gizmo->setSpace(TransformGizmo::Space::local);
    // The second setMode() repeats the current mode and adds nothing, so two real changes give
    // four events.
    EXPECT_EQ(events, QStringList({"mode-changed", "change", "space-changed", "change"}));
    EXPECT_EQ(TransformGizmo::modeName(gizmo->mode()), "rotate");
    EXPECT_EQ(TransformGizmo::spaceName(gizmo->space()), "local");
}

TEST_F(GizmoFixture, DetachingHidesTheGizmoAndStopsInput)
{
    gizmo->detach();
    EXPECT_FALSE(gizmo->isVisible());
    // This is where the X handle was before detaching, so a gizmo still taking input would report
    // X.
    gizmo->pointerHover(screenOf({float(0.45 * handleScale()), 0, 0}));
    EXPECT_TRUE(gizmo->axis().isEmpty());
}
