#include "connect_flow_fixture.h"

#include "arm_3d_view_fixture.h"
#include "support/test_address_pool.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/scene_node.h"
#include "kestrix_gui_core/services/calibration/active_hand_eye_result_providers.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <array>

namespace kestrix::e2e {
namespace {

using namespace scene_ui;

class LiveArmViewEndToEnd : public ConnectFlowFixture {
protected:
    void TearDown() override
    {
        // The published links belong to the providers; the shell's disconnect would dispose them.
        for (const auto &[slot, link] : container().read(communicatorBySlotProvider)) {
            delete link;
        }
    }

    void setControllerJoints(const std::array<double, 6> &positions)
    {
        for (std::size_t i = 0; i < positions.size(); ++i) {
            controller().arm().joints[i].position = positions[i];
        }
    }
};

// The whole path: the controller's state frames over the bridge link, the state listener, the joint
// providers, the view's per-frame update and the drawn picture.
TEST_F(LiveArmViewEndToEnd, JointsStreamedByTheControllerMoveTheDrawnArm)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    startController(address);
    setControllerJoints({0, 0, 0, 0, 0, 0});
    connect(request());
    const ProviderSubscription live = container().listen(robotStateListenerProvider, [](const auto &) {});

    ViewWindow window(400, 300);
    ASSERT_TRUE(window.window());
    Arm3DViewState view(container());
    view.setViewport(window.host());
    view.initState();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.model() && view.statusText().isEmpty(); }, kWaitMs))
        << view.statusText().toStdString();
    SceneView &renderer = *view.renderer();
    const QImage straight = frameAfterChange(*window.window(), renderer);
    EXPECT_GT(nonBackgroundPixels(straight), 2000) << "the arm is drawn";

    setControllerJoints({0.9, 0.8, -0.7, 0.0, 0.6, 0.0});
    SceneNode *joint2 = view.model()->jointNodes().value(2);
    ASSERT_NE(joint2, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return qAbs(joint2->rotation().z() - 0.8) < 1e-6; }, kWaitMs))
        << "the streamed joint reaches the model";
    const QImage bent = frameAfterChange(*window.window(), renderer);
    bent.save(buildFolderFile(QStringLiteral("e2e_arm3d_bent.png")));
    EXPECT_GT(differingPixels(straight, bent), 1500) << "the arm moved on screen";
}

// The arm's controller holds an applied hand-eye result: the view learns of it over the gateway and offers the
// camera frame; a later change on the arm reaches it once the provider is invalidated, as after an apply.
TEST_F(LiveArmViewEndToEnd, TheActiveHandEyeResultOfTheConnectedArmEnablesTheCameraFrame)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    startController(address);
    controller().setActiveHandEyeResult(
        QJsonObject{{"resultId", "r-applied"},
                    {"gripperToCameraMatrix", QJsonArray{QJsonArray{1, 0, 0, 0.05}, QJsonArray{0, 1, 0, 0},
                                                         QJsonArray{0, 0, 1, 0}, QJsonArray{0, 0, 0, 1}}}});
    connect(request());

    ViewWindow window(400, 300);
    ASSERT_TRUE(window.window());
    Arm3DViewState view(container());
    view.setViewport(window.host());
    view.initState();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.calibrationAvailable(); }, kWaitMs)) << "the result arrives";
    EXPECT_EQ(view.calibrationTooltip(), QStringLiteral("显示标定相机坐标系"));
    view.toggleCalibrationFrame();
    EXPECT_TRUE(view.calibrationFrameShown());
    EXPECT_EQ(controller().gatewayRequests("active_hand_eye_result").constLast().value("sn").toString(),
              controller().options().serial);

    controller().setActiveHandEyeResult(std::nullopt);
    container().invalidate(activeHandEyeResultProvider);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view.calibrationLoading(); }, kWaitMs));
    EXPECT_FALSE(view.calibrationAvailable());
    EXPECT_EQ(controller().gatewayRequests("active_hand_eye_result").size(), 2);
}

} // namespace
} // namespace kestrix::e2e
