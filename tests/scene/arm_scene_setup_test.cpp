/*
 * Checks how the arm view is set up: the first camera, the framing of a model, the mount turn, the
 * axis markers, the lights and the helper markers. Framing is the part with the most logic. It
 * takes a camera and a model, measures the model's world bounds, then moves the camera and resets
 * its near and far planes, and returns the numbers it used or nothing when there are no bounds.
 * The tests build small trees of Group and Mesh nodes whose bounds can be worked out by hand, so
 * no model file is read.
 */
#include "kestrix_gui_core/scene/ambient_light.h"
#include "kestrix_gui_core/scene/arm_scene_setup.h"
#include "kestrix_gui_core/scene/directional_light.h"
#include "kestrix_gui_core/scene/geometry_factory.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/hemisphere_light.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/scene.h"
#include "scene_test_helpers.h"

#include <gtest/gtest.h>

#include <numbers>

using namespace kestrix;
using kestrix::testing::expectNear;

namespace {

constexpr double kPi = std::numbers::pi;

// A camera looks along its own negative Z axis, so turning (0, 0, -1) by the world rotation gives
// the viewing direction in world space, already of length 1.
QVector3D viewDirection(const PerspectiveCamera &camera)
{
    return camera.worldQuaternion().rotatedVector({0, 0, -1});
}

} // namespace

TEST(ArmSceneSetup, TheNewCameraLooksFromItsCornerAtTheFixedPoint)
{
    const auto camera = ArmSceneSetup::createCamera();
    EXPECT_DOUBLE_EQ(camera->fov(), 75.0);
    EXPECT_DOUBLE_EQ(camera->aspect(), 1.0);
    EXPECT_DOUBLE_EQ(camera->near(), 0.1);
    EXPECT_DOUBLE_EQ(camera->far(), 1000.0);
    expectNear(camera->worldPosition(), {-0.4f, 1.2f, -0.4f});
    // From (-0.4, 1.2, -0.4) this direction leads through (0.4, 1.5, -0.4). Since the length is
    // normalized away, the check holds for a target anywhere along that ray.
    expectNear(viewDirection(*camera), QVector3D(0.8f, 0.3f, 0).normalized());
    EXPECT_EQ(ArmSceneSetup::createScene()->background(), QColor(0x02, 0x06, 0x17));
}

// The expected distance is about 0.8797 times the largest side, whichever axis that is: 0.5 gives
// 0.4398 and 1.2 gives 1.0556. Near is d / 100 but at least 0.01, and far is 20 * d but at least
// 100. With a side of 8, d is 7.0374, so near is 0.070374 and far is 140.75, both above their
// floors.
TEST(ArmSceneSetup, FramingFitsTheLargestSide)
{
    struct Case {
        QVector3D size;
        double fitDistance;
        double near;
        double far;
    };
    const Case cases[] = {
        {{0.5f, 0.2f, 0.3f}, 0.4398, 0.01, 100.0},
        // 20 * d is 21.11 here, below the floor of 100.
        {{0.4f, 1.2f, 0.3f}, 1.0556, 0.010556, 100.0},
        {{4.0f, 0.3f, 0.2f}, 3.5187, 0.035187, 100.0},
        {{8.0f, 0.3f, 0.2f}, 7.0374, 0.070374, 140.75},
        {{0, 0, 0}, 1.0, 0.01, 100.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.size.y());
        Group model;
        const QVector3D center(1, 2, 3);
        // A single vertex gives bounds that have a place but no size. That still counts as
        // something to frame, with a distance of 1 in place of 0, which would put the camera
        // inside the point.
        if (c.size.isNull()) {
            model.add(std::make_unique<Mesh>(std::make_shared<Geometry>(QList<QVector3D>{center}), nullptr));
        } else {
            // add() hands back the mesh it now owns, so the box, built around the origin, can be
            // moved to the expected centre afterwards.
            model.add(std::make_unique<Mesh>(GeometryFactory::box(c.size.x(), c.size.y(), c.size.z()), nullptr))
                ->setPosition(center);
        }
        auto camera = ArmSceneSetup::createCamera();
        const std::optional<CameraFraming> framing = ArmSceneSetup::frameCameraToModel(*camera, model);
        ASSERT_TRUE(framing.has_value());
        const double d = framing->fitDistance;
        EXPECT_NEAR(d, c.fitDistance, 1e-4);
        EXPECT_NEAR(camera->near(), c.near, 1e-5);
        EXPECT_NEAR(camera->far(), c.far, 1e-2);
        expectNear(framing->center, center);
        // The camera's offset from the centre scales with d, so the viewing angle stays the same
        // for models of different sizes.
        expectNear(camera->worldPosition(), center + QVector3D(float(-0.9 * d), float(0.75 * d), float(-0.9 * d)),
                   1e-4);
        expectNear(viewDirection(*camera), (center - camera->worldPosition()).normalized(), 1e-4);
        // The projection was recomputed with the new planes.
        const float distance = float(std::sqrt(0.9 * 0.9 * 2 + 0.75 * 0.75) * d);
        // The centre lies on the viewing axis, 1.4773 * d in front of the camera, because
        // sqrt(0.81 + 0.81 + 0.5625) is 1.4773. Projecting the world point must therefore give the
        // same depth as projecting (0, 0, -distance) in camera space.
        EXPECT_NEAR(camera->project(center).z(), camera->projectionMatrix().map(QVector3D(0, 0, -distance)).z(), 1e-4);
    }
}

TEST(ArmSceneSetup, FramingNumbersForAHalfMetreModel)
{
    Group model;
    model.add(std::make_unique<Mesh>(GeometryFactory::box(0.5, 0.5, 0.5), nullptr));
    auto camera = ArmSceneSetup::createCamera();
    const auto framing = ArmSceneSetup::frameCameraToModel(*camera, model);
    ASSERT_TRUE(framing.has_value());
    // With d = 0.43984, the offsets are 0.9 * d = 0.3959 and 0.75 * d = 0.3299, taken from a
    // centre at the origin.
    expectNear(camera->worldPosition(), {-0.3959f, 0.3299f, -0.3959f}, 1e-4);
    EXPECT_EQ(ArmSceneSetup::framingLogText(framing),
              "model bounds min=(-0.250,-0.250,-0.250) max=(0.250,0.250,0.250) center=(0.000,0.000,0.000) "
              "size=(0.500,0.500,0.500) fitDistance=0.440");
}

// A tree without geometry has empty bounds, unlike the single point above, which has bounds of
// size zero. Framing then returns nothing and leaves the camera's position and near plane as they
// were.
TEST(ArmSceneSetup, EmptyBoundsKeepTheCamera)
{
    Group model;
    model.add(std::make_unique<Group>());
    auto camera = ArmSceneSetup::createCamera();
    EXPECT_FALSE(ArmSceneSetup::frameCameraToModel(*camera, model).has_value());
    expectNear(camera->position(), {-0.4f, 1.2f, -0.4f});
    EXPECT_DOUBLE_EQ(camera->near(), 0.1);
    EXPECT_EQ(ArmSceneSetup::framingLogText(std::nullopt), "model bounds empty, keep default camera");
}

TEST(ArmSceneSetup, MountPoseTurnsTheModelAboutXAtEveryCall)
{
    Group model;
    auto *top = model.add(std::make_unique<SceneNode>("top"));
    top->setPosition({0, 1, 0});
    model.setPosition({5, 5, 5});

    // The pose replaces the model's rotation and position, so the earlier (5, 5, 5) is gone. A
    // turn of -90 degrees about X carries the child from (0, 1, 0) to (0, 0, -1).
    ArmSceneSetup::applyMountPose(model, ArmMountVisualPose::forMount(MountMode::side, ArmSlot::left));
    EXPECT_EQ(model.rotation(), Euler(-kPi / 2, 0, 0));
    expectNear(model.position(), {0, 0, 0});
    expectNear(top->worldPosition(), {0, 0, -1});

    // Starting from -90 degrees, an added +90 would bring the child back to (0, 1, 0). Reaching
    // (0, 0, 1) shows that the turn is set anew and does not build up between calls.
    ArmSceneSetup::applyMountPose(model, ArmMountVisualPose::forMount(MountMode::side, ArmSlot::right));
    expectNear(top->worldPosition(), {0, 0, 1});
    ArmSceneSetup::applyMountPose(model, ArmMountVisualPose::forMount(MountMode::upright, ArmSlot::right));
    expectNear(top->worldPosition(), {0, 1, 0});
}

TEST(ArmSceneSetup, AxisMarkersLieAlongTheirAxesAndDrawOverTheModel)
{
    Group group;
    ArmSceneSetup::addThickAxes(group, 0.1, 0.004);
    ASSERT_EQ(group.childCount(), 3);
    const QColor colors[3] = {QColor(0x8B, 0, 0), QColor(0, 0xFF, 0), QColor(0, 0, 0x8B)};
    // matrixWorld() is read directly in the loop, so the matrices must be brought up to date
    // first.
    group.updateMatrixWorld();
    for (int axis = 0; axis < 3; ++axis) {
        SCOPED_TRACE(axis);
        const auto *mesh = static_cast<const Mesh *>(group.childAt(axis));
        EXPECT_EQ(mesh->material()->color, colors[axis]);
        EXPECT_FALSE(mesh->material()->depthTest);
        const Box3 bounds = mesh->geometry()->boundingBox().transformed(mesh->matrixWorld());
        EXPECT_NEAR(bounds.min()[axis], 0.0, 1e-6);
        EXPECT_NEAR(bounds.max()[axis], 0.1, 1e-6);
        // The next axis, wrapping from Z back to X, shows the thickness. The second argument is
        // the reach from the centre line, so a marker is 0.008 wide in total.
        EXPECT_NEAR(bounds.max()[(axis + 1) % 3], 0.004, 1e-6);
    }
}

TEST(ArmSceneSetup, LightsAndMarkerGroups)
{
    Scene scene;
    ArmSceneSetup::addLights(scene);
    ASSERT_EQ(scene.childCount(), 4);
    EXPECT_EQ(scene.childAt(0)->kind(), SceneNodeKind::ambientLight);
    EXPECT_DOUBLE_EQ(static_cast<const Light *>(scene.childAt(0))->intensity(), 1.5);
    EXPECT_EQ(scene.childAt(1)->kind(), SceneNodeKind::directionalLight);
    EXPECT_DOUBLE_EQ(static_cast<const Light *>(scene.childAt(1))->intensity(), 2.0);
    expectNear(scene.childAt(1)->position(), {-10, 15, -10});
    EXPECT_DOUBLE_EQ(static_cast<const Light *>(scene.childAt(2))->intensity(), 1.0);
    expectNear(scene.childAt(2)->position(), {10, 10, 10});
    EXPECT_EQ(scene.childAt(3)->kind(), SceneNodeKind::hemisphereLight);
    // The cast relies on the scene holding nothing but lights at this point, so other nodes must
    // not be added before this loop.
    for (const SceneNode *light : scene.children()) {
        EXPECT_EQ(static_cast<const Light *>(light)->color(), QColor(255, 255, 255));
    }

    const auto vr = ArmSceneSetup::makeVrTargetMarker();
    EXPECT_FALSE(vr->isVisible());
    ASSERT_EQ(vr->childCount(), 4);
    // The sphere comes after three other children, so its index depends on the order in which the
    // marker is put together.
    const auto *sphere = static_cast<const Mesh *>(vr->childAt(3));
    EXPECT_NEAR(sphere->geometry()->boundingBox().max().y(), 0.03, 1e-6);
    EXPECT_DOUBLE_EQ(sphere->material()->opacity, 0.4);
    EXPECT_TRUE(sphere->material()->transparent);

    const auto frame = ArmSceneSetup::makeCameraFrameGroup();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_EQ(frame->childCount(), 3);
    EXPECT_EQ(ArmSceneSetup::makeArmAxes()->childCount(), 3);

    const auto target = ArmSceneSetup::makeGizmoTarget();
    EXPECT_FALSE(target->isVisible());
    EXPECT_EQ(target->material()->kind, MaterialKind::standard);
    EXPECT_EQ(target->material()->color, QColor(0x22, 0xC5, 0x5E));
    EXPECT_EQ(target->material()->emissive, QColor(0x16, 0xA3, 0x4A));
    EXPECT_DOUBLE_EQ(target->material()->emissiveIntensity, 0.2);
    expectNear(target->geometry()->boundingBox().size(), {0.02f, 0.02f, 0.02f});
}
