/*
 * Checks how live robot data becomes what the 3D scene shows: poses turned into the Y-up scene,
 * joint angles and gripper stroke applied to loaded models, and markers hidden when their input is
 * incomplete. The ArmSceneFrameUpdate tests go from input values through its static functions to a
 * Group or an ArmSceneModel and read the nodes back. Models are loaded and their world matrices
 * updated before an ArmSceneModel is built on them, and the root must outlive that model. The
 * other tests drive the reload scheduler with hand-run steps and measure a line's ribbon in screen
 * pixels.
 */
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/scene/arm_scene_frame_update.h"
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/calibration_camera_frame_transform.h"
#include "kestrix_gui_core/scene/gltf_loader.h"
#include "kestrix_gui_core/scene/gripper_visual_spec.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/line.h"
#include "kestrix_gui_core/scene/line_ribbon.h"
#include "kestrix_gui_core/scene/model_reload_scheduler.h"
#include "kestrix_gui_core/scene/perspective_camera.h"

#include "scene/scene_test_helpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace kestrix;
using kestrix::testing::expectNear;
using kestrix::testing::expectSameRotation;

namespace {

// The default quaternion is the identity, so the tests that give only a position see just the turn
// from the base frame to the scene frame.
QVariantMap vrPose(double x, double y, double z, double qx = 0, double qy = 0, double qz = 0, double qw = 1)
{
    return {{"x", x}, {"y", y}, {"z", z}, {"qx", qx}, {"qy", qy}, {"qz", qz}, {"qw", qw}};
}

DeviceConfig gripperConfig(GripperModel model)
{
    DeviceConfig::Fields fields;
    fields.endEffectorType = EndEffectorType::gripper;
    fields.gripperModel = model;
    return DeviceConfig(fields);
}

} // namespace

TEST(ArmSceneFrameUpdate, VrTargetShowsTheBasePoseInTheSceneFrame)
{
    const std::optional<ScenePlacement> placement = ArmSceneFrameUpdate::vrTargetPlacement(vrPose(0.3, 0.1, 0.2));
    ASSERT_TRUE(placement);
    // The base frame is Z-up and the scene Y-up, so (x, y, z) is shown at (x, z, -y): (0.3, 0.1,
    // 0.2) becomes (0.3, 0.2, -0.1). The same change of frame turns an identity orientation into
    // -90 degrees about X.
    expectNear(placement->position, QVector3D(0.3f, 0.2f, -0.1f));
    expectSameRotation(placement->orientation, QQuaternion::fromAxisAndAngle(1, 0, 0, -90));
}

TEST(ArmSceneFrameUpdate, VrTargetNeedsAllSevenNumbers)
{
    // Each key is tried twice, once absent and once as text that is not a number. Either must give
    // no placement at all rather than one with a zero filled in.
    for (const char *missing : {"x", "y", "z", "qx", "qy", "qz", "qw"}) {
        SCOPED_TRACE(missing);
        QVariantMap pose = vrPose(0.3, 0.1, 0.2);
        pose.remove(QString::fromLatin1(missing));
        EXPECT_FALSE(ArmSceneFrameUpdate::vrTargetPlacement(pose));
        pose.insert(QString::fromLatin1(missing), QStringLiteral("abc"));
        EXPECT_FALSE(ArmSceneFrameUpdate::vrTargetPlacement(pose));
    }
    EXPECT_FALSE(ArmSceneFrameUpdate::vrTargetPlacement(std::nullopt));

    Group marker;
    // The marker is shown by a full pose first, so the partial pose has to hide it again instead
    // of leaving it at its old place.
    ArmSceneFrameUpdate::placeVrTarget(marker, vrPose(0.3, 0.1, 0.2));
    EXPECT_TRUE(marker.isVisible());
    QVariantMap partial = vrPose(0.3, 0.1, 0.2);
    partial.remove("qw");
    ArmSceneFrameUpdate::placeVrTarget(marker, partial);
    EXPECT_FALSE(marker.isVisible());
}

TEST(ArmSceneFrameUpdate, TrajectoryRedrawComparesEveryJointOfEveryRow)
{
    const TrajectoryJointRows drawn{{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {0.2, 0.3, 0.4, 0.5, 0.6, 0.7}};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        std::optional<TrajectoryJointRows> last;
        TrajectoryJointRows next;
        bool skip;
    };
    // The first joint in the third row moves by 5e-7, which is inside the 1e-6 tolerance, so the
    // drawn line is kept. The cases for joints 5 and 6 guard against comparing only the first
    // joints or only the first row. A NaN alone does not cause a redraw.
    const Case cases[] = {
        {"nothing drawn yet", std::nullopt, drawn, false},
        {"the same values", drawn, drawn, true},
        {"within 1e-6", drawn, {{0.1 + 5e-7, 0.2, 0.3, 0.4, 0.5, 0.6}, drawn[1]}, true},
        {"joint 5 moved", drawn, {{0.1, 0.2, 0.3, 0.4, 0.9, 0.6}, drawn[1]}, false},
        {"joint 6 moved in the last row", drawn, {drawn[0], {0.2, 0.3, 0.4, 0.5, 0.6, 0.8}}, false},
        {"another row count", drawn, {drawn[0]}, false},
        {"a shorter row", drawn, {drawn[0], {0.2, 0.3, 0.4}}, false},
        {"not a number counts as equal", drawn, {{nan, 0.2, 0.3, 0.4, 0.5, 0.6}, drawn[1]}, true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ArmSceneFrameUpdate::shouldSkipTrajectoryRedraw(row.last, row.next), row.skip);
    }
}

TEST(ArmSceneFrameUpdate, JawsOpenWithTheGripperStroke)
{
    const std::unique_ptr<Group> root =
        GltfLoader::loadFile(GltfLoader::resourcePathForAsset(GripperVisualSpec::compactParallel().assetPath));
    root->updateMatrixWorld();
    ArmSceneModel model(root.get());
    ASSERT_TRUE(model.bindGripperNodes(GripperVisualSpec::compactParallel()).rightFound);
    // The rest positions are copied before any travel is applied, since the same nodes are moved
    // in the loop below.
    const QVector3D leftRest = model.leftJaw()->position();
    const QVector3D rightRest = model.rightJaw()->position();
    const DeviceConfig config = gripperConfig(GripperModel::compactParallel);

    struct Case {
        const char *name;
        std::optional<MotorState> gripper;
        // Distance each jaw moves from rest, the left one along -Z and the right one along +Z, so
        // the gap grows by twice this value.
        double travel;
    };
    // The motor position runs against the opening: 0.01 gives the full 0.04 and 2.2 gives 0. A
    // position of 3.0 is held at 0 instead of driving the jaws through each other, and a missing
    // state also leaves them at rest.
    const Case cases[] = {
        {"lower end of the stroke", MotorState(0.01, 0, 0, true, 1), 0.04},
        {"upper end", MotorState(2.2, 0, 0, true, 1), 0.0},
        {"beyond the upper end", MotorState(3.0, 0, 0, true, 1), 0.0},
        {"no gripper state", std::nullopt, 0.0},
    };
    // The rows share one model, so the second also shows that the jaws return from 0.04 to rest.
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        model.applyJawTravel(ArmSceneFrameUpdate::jawTravel(config, row.gripper));
        expectNear(model.leftJaw()->position(), leftRest + QVector3D(0, 0, float(-row.travel)));
        expectNear(model.rightJaw()->position(), rightRest + QVector3D(0, 0, float(row.travel)));
    }

    DeviceConfig::Fields screwdriver;
    screwdriver.endEffectorType = EndEffectorType::screwdriver;
    // This motor state opened the gripper by 0.04 above. With a screwdriver there are no jaws to
    // move, so the travel is 0.
    EXPECT_EQ(ArmSceneFrameUpdate::jawTravel(DeviceConfig(screwdriver), MotorState(0.01, 0, 0, true, 1)), 0.0);
}

TEST(ArmSceneFrameUpdate, JointStatesTurnTheirNodesAboutTheirAxes)
{
    const std::unique_ptr<Group> root = GltfLoader::loadFile(GltfLoader::resourcePathForAsset(kArmModelAssetPath));
    root->updateMatrixWorld();
    ArmSceneModel model(root.get());
    JointStates joints;
    joints.insert(3, MotorState(0.5, 0, 0, true, 1));
    joints.insert(6, MotorState(0.5, 0, 0, true, 1));
    // Only joints 1 to 6 have nodes, so the entry for joint 9 must be passed over without harm.
    joints.insert(9, MotorState(0.7, 0, 0, true, 1));
    ArmSceneFrameUpdate::applyJointStates(model, joints);
    // Joint 3 turns about Z with its sign reversed, while joint 6 turns about X with the sign
    // kept.
    EXPECT_NEAR(model.jointNodes().value(3)->rotation().z(), -0.5, 1e-9);
    EXPECT_NEAR(model.jointNodes().value(6)->rotation().x(), 0.5, 1e-9);
}

TEST(ArmSceneFrameUpdate, CameraFrameNeedsTheFlagAMatrixAndAPose)
{
    // The matrix is a list of rows with the translation in the last column: no rotation and 0.05
    // along the tool's Z.
    const QList<QList<double>> offset{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0.05}, {0, 0, 0, 1}};
    // The quaternion is a half turn about X, so the tool's Z points down and the offset is
    // subtracted: 0.3 - 0.05 = 0.25.
    const Pose pose(0.1, 0.2, 0.3, 1, 0, 0, 0);
    HandEyeResultState handEye;
    handEye.result = CalibrationResult{.resultId = "r1", .gripperToCameraMatrix = offset};
    Group group;

    ArmSceneFrameUpdate::placeCameraFrame(group, true, handEye, pose);
    ASSERT_TRUE(group.isVisible());
    // The camera sits 5 cm below the tool in the base frame: (0.1, 0.2, 0.25), shown Y-up.
    expectNear(group.position(), QVector3D(0.1f, 0.25f, -0.2f));

    // From here each call takes away one condition: the flag, the pose, the calibration result,
    // and last a matrix of the right size.
    ArmSceneFrameUpdate::placeCameraFrame(group, false, handEye, pose);
    EXPECT_FALSE(group.isVisible());
    ArmSceneFrameUpdate::placeCameraFrame(group, true, handEye, std::nullopt);
    EXPECT_FALSE(group.isVisible());
    ArmSceneFrameUpdate::placeCameraFrame(group, true, HandEyeResultState{}, pose);
    EXPECT_FALSE(group.isVisible());
    // A 3x3 matrix holds a rotation but no translation column, so it cannot place the camera.
    handEye.result = CalibrationResult{.resultId = "r1",
                                       .gripperToCameraMatrix = QList<QList<double>>{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    ArmSceneFrameUpdate::placeCameraFrame(group, true, handEye, pose);
    EXPECT_FALSE(group.isVisible());
}

TEST(ModelReloadScheduler, OnlyTheLastPathAskedForBeforeTheFrameLoads)
{
    std::vector<std::function<void()>> posted;
    QStringList reloads;
    bool mounted = true;
    // The three callbacks stand in for the frame queue, the mounted check and the loader. They
    // capture by reference, so the test can run posted steps when it likes and change mounted in
    // between.
    ModelReloadScheduler scheduler([&posted](std::function<void()> step) { posted.push_back(std::move(step)); },
                                   [&mounted] { return mounted; },
                                   [&reloads](const QString &path) { reloads << path; });
    scheduler.schedule("a.glb");
    scheduler.schedule("b.glb");
    // Runs whatever was posted, one step or two. Either way "a.glb" must not load, because a later
    // path replaced it before the frame.
    for (auto &step : posted) {
        step();
    }
    EXPECT_EQ(reloads, QStringList{"b.glb"});

    posted.clear();
    reloads.clear();
    scheduler.schedule("c.glb");
    scheduler.schedule("c.glb");
    // Asking again for the path that is already waiting posts no second step.
    EXPECT_EQ(posted.size(), 1u);
    posted.front()();
    EXPECT_EQ(reloads, QStringList{"c.glb"});
    EXPECT_FALSE(scheduler.pending());

    posted.clear();
    reloads.clear();
    scheduler.schedule("d.glb");
    // The view goes away between the request and the frame, so mounted has to be asked when the
    // step runs, not when the path is scheduled.
    mounted = false;
    posted.front()();
    EXPECT_TRUE(reloads.isEmpty());
}

TEST(LineRibbon, EachSegmentIsAQuadOfTheLineWidthOnScreen)
{
    // With an aspect ratio of 1, a projected unit is the same number of pixels in x and y, which
    // the width check below relies on.
    PerspectiveCamera camera(50, 1.0, 0.01, 100);
    camera.setPosition(QVector3D(0, 0, 2));
    camera.lookAt(QVector3D(0, 0, 0));
    camera.updateMatrixWorld();
    camera.updateProjectionMatrix();
    const std::unique_ptr<Line> line =
        ArmSceneModel::makeTrajectoryLine({QVector3D(-0.5f, 0, 0), QVector3D(0, 0, 0), QVector3D(0.5f, 0.2f, 0)});
    line->updateMatrixWorld();
    const double viewportHeight = 400;

    const LineRibbon ribbon = LineRibbon::build(*line, camera, viewportHeight);
    // Three points make two segments. Each is a quad with 4 vertices and 2 triangles, giving 8
    // positions and 12 indices.
    ASSERT_EQ(ribbon.positions.size(), 8);
    EXPECT_EQ(ribbon.indices.size(), 12);
    ASSERT_EQ(ribbon.colors.size(), 8);
    expectNear(ribbon.colors.first(), QVector3D(0, 1, 0));
    expectNear(ribbon.colors.last(), QVector3D(1, 0, 0));
    // The two edge vertices at the first point lie 25 pixels apart on screen.
    const QVector3D a = camera.project(ribbon.positions.at(0));
    const QVector3D b = camera.project(ribbon.positions.at(1));
    // Projected coordinates run from -1 to 1, so half the distance times the viewport height is in
    // pixels. At 400 pixels high, a width of 25 is a projected distance of 0.125.
    EXPECT_NEAR((a - b).toVector2D().length() / 2 * viewportHeight, ArmSceneModel::kTrajectoryLineWidth, 0.5);

    const std::unique_ptr<Line> single = ArmSceneModel::makeTrajectoryLine({QVector3D(), QVector3D(0, 1, 0)});
    // The line itself has enough points; it is the viewport height of 0 that leaves no pixel size
    // to build a width from.
    EXPECT_TRUE(LineRibbon::build(*single, camera, 0).positions.isEmpty());
}
