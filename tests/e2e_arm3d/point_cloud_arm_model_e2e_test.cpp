/*
 * Streams joint positions from a test controller to the point-cloud view and checks that its arm
 * model turns and that the picture changes. The joints are set on the controller and travel over
 * the connected link into the providers, from which the view poses the model. The cloud and the
 * arm are both generated files, loaded through the view's normal path and a replaced model loader.
 * A picture is taken before and after the new joints arrive, and the two are compared pixel by
 * pixel.
 */
#include "connect_flow_fixture.h"

#include "arm_3d_view_fixture.h"
#include "support/glb_builder.h"
#include "support/ply_file_builder.h"
#include "support/test_address_pool.h"
#include "support/test_files.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/scene/gltf_loader.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/scene_node.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "kestrix_gui_core/widgets/point_cloud_scene_view.h"

#include <QTemporaryDir>
#include <QTest>

#include <array>

namespace kestrix::e2e {
namespace {

using namespace scene_ui;

class PointCloudArmModelEndToEnd : public ConnectFlowFixture {
protected:
    void TearDown() override
    {
        // The published links belong to the providers; the shell's disconnect would dispose them.
        for (const auto &[slot, link] : container().read(communicatorBySlotProvider)) {
            // Runs after the test body, so the view and the subscription declared there are
            // already gone when their link is deleted.
            delete link;
        }
    }

    void setControllerJoints(const std::array<double, 6> &positions)
    {
        // Controller joints count from 0 and the view's joint nodes from 1: the second value, 0.8,
        // is the one read back from armJointNode(2).
        for (std::size_t i = 0; i < positions.size(); ++i) {
            controller().arm().joints[i].position = positions[i];
        }
    }
};

// The controller's state frames over the bridge link, the state listener, the joint providers, the point-cloud
// view's per-frame pose of its arm model and the drawn picture.
TEST_F(PointCloudArmModelEndToEnd, JointsStreamedByTheControllerMoveTheArmModelAmongTheClouds)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    startController(address);
    // Set before connecting, so that the first picture shows the arm with its joints at zero.
    setControllerJoints({0, 0, 0, 0, 0, 0});
    connect(request());
    // The subscription has to stay in scope for the whole test, since it keeps the state listener
    // in use and the joints flowing.
    const ProviderSubscription live = container().listen(robotStateListenerProvider, [](const auto &) {});

    QTemporaryDir files;
    ASSERT_TRUE(files.isValid());
    // Without a configured gripper the plain arm is shown: a generated one stands in for the asset.
    const QString model = files.filePath(QStringLiteral("arm.glb"));
    testing::writeTestFile(model, testing::GlbBuilder::sixJointArm(true));
    QList<QVector3D> points;
    // A flat grid of 40 by 40 = 1600 points, 0.005 apart, from -0.1 to 0.095 on both axes at
    // height 0.
    for (int i = 0; i < 40; ++i) {
        for (int j = 0; j < 40; ++j) {
            points.append({-0.1f + i * 0.005f, -0.1f + j * 0.005f, 0.0f});
        }
    }
    const QString scene = files.filePath(QStringLiteral("scene.ply"));
    testing::writeTestFile(scene, testing::PlyFileBuilder::floatXyz(points));

    ViewWindow window(400, 300);
    ASSERT_TRUE(window.window());
    PointCloudSceneViewState view;
    view.setProviderContainer(&container());
    // The path the view asks for is ignored, and the generated arm is loaded instead. The file
    // name is captured by value, so the loader does not depend on the local variable.
    view.setArmModelLoader(
        [model](QString) -> QCoro::Task<std::unique_ptr<Group>> { co_return GltfLoader::loadFile(model); });
    view.setScenePath(scene);
    view.setShowArmModel(true);
    view.setViewport(window.host());
    view.initState();
    // The cloud and the arm model load on their own, so both are waited for. The joint nodes are
    // read without a null check further down, which relies on the model being there.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return view.baseCloud() && view.armModelRoot() && !view.isLoading() && view.sceneShown(); }, kWaitMs))
        << view.placeholderText().toStdString();
    SceneView &renderer = *view.renderer();
    const QImage straight = frameAfterChange(*window.window(), renderer);

    setControllerJoints({0.9, 0.8, -0.7, 0.0, 0.6, 0.0});
    ASSERT_TRUE(QTest::qWaitFor([&] { return qAbs(view.armJointNode(2)->rotation().z() - 0.8) < 1e-6; }, kWaitMs))
        << "the streamed joint reaches the model";
    // The controller sent -0.7 for this joint and the node turns by +0.7.
    EXPECT_NEAR(view.armJointNode(3)->rotation().z(), 0.7, 1e-6) << "joint 3 turns the other way round";
    const QImage bent = frameAfterChange(*window.window(), renderer);
    bent.save(buildFolderFile(QStringLiteral("e2e_point_cloud_arm_bent.png")));
    // Counts the pixels whose red, green and blue differences add up to more than 6: differences
    // of 3, 2 and 2 make 7 and count, 2 in each channel make 6 and do not.
    int moved = 0;
    for (int y = 0; y < straight.height(); ++y) {
        for (int x = 0; x < straight.width(); ++x) {
            const QRgb p = straight.pixel(x, y);
            const QRgb q = bent.pixel(x, y);
            // The arm is dark and translucent: a small step already tells it apart.
            moved += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 6;
        }
    }
    EXPECT_GT(moved, 200) << "the arm moved on screen";
}

} // namespace
} // namespace kestrix::e2e
