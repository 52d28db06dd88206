#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/grasp/point_cloud_grasp_screen.h"

#include "support/event_loop_wait.h"
#include "support/fake_camera_runtime.h"
#include "support/fake_controller.h"
#include "support/fake_workstation_service.h"
#include "support/loopback_http_server.h"
#include "support/qt_test_printers.h"
#include "support/test_address_pool.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using test::FakeCameraRuntime;
using test::FakeWorkstationService;
using test::LoopbackHttpServer;
using testing::FakeController;
using testing::waitOnEventLoop;

constexpr auto kPatience = 15s;
const QString kSerial = QStringLiteral("KX6A-000123");

// The page with the application's own clients (no override): the arm on its own address of the test network with
// its gateway on 8888 and its capture runtime on 8894, the workstation service on loopback.
TEST(GraspPageEndToEnd, TheScanStartsTheArmsCaptureRuntimeAndNamesItToTheServiceWhileThePreviewRuns)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    FakeController::Options options;
    options.address = address;
    options.gatewayPort = 8888;
    options.serial = kSerial;
    FakeController controller(options);
    ASSERT_TRUE(controller.start()) << controller.errorString().toStdString();
    LoopbackHttpServer captureRuntime(address, 8894);
    // The health reply carries the same serial as the controller and the selected robot, so all
    // three describe one arm.
    captureRuntime.setReply(FakeCameraRuntime::kCaptureHealthPath,
                            FakeCameraRuntime::jsonReply({{"ok", true}, {"status", "ready"}, {"serial", kSerial}}));
    captureRuntime.setReply(FakeCameraRuntime::kCaptureFramePath,
                            FakeCameraRuntime::jpegReply(FakeCameraRuntime::makeJpeg()));
    FakeWorkstationService workstation;

    ProviderScope scope;
    OrderedTextMap robot;
    robot.set(QStringLiteral("ip"), address.toString());
    robot.set(QStringLiteral("serial"), kSerial);
    // Nothing else here tells the page which arm to use; the service URL below names only the
    // workstation.
    scope.container().set(selectedRobotProvider, std::optional<OrderedTextMap>(robot));
    PointCloudGraspScreenState state(scope.container(), Clock::system(), {});
    state.setServiceUrl(workstation.baseUrl());

    ASSERT_TRUE(waitOnEventLoop([&] { return state.previewLive(); }, kPatience)) << state.previewText().toStdString();
    state.startScan();
    ASSERT_TRUE(state.busy());
    ASSERT_TRUE(waitOnEventLoop([&] { return !state.busy(); }, kPatience));
    EXPECT_EQ(state.notice(), "扫描完成，共保存 2 帧") << state.errorText().toStdString();
    // The frame is compared as raw text, so key order and spacing count. The serial is spelled out
    // again here and has to change together with kSerial.
    EXPECT_TRUE(controller.gatewayFirstFrames().contains(
        QStringLiteral(R"({"type":"start_capture_runtime","sn":"KX6A-000123"})")));
    const QJsonObject scan =
        QJsonDocument::fromJson(workstation.server().requestsFor("/api/point-cloud-grasp/scan").last().body).object();
    // The service gets the capture runtime's full address, port 8894 included, and the serial as
    // the session hint.
    EXPECT_EQ(scan.value("deviceBaseUrl"), "http://" + address.toString() + ":8894");
    EXPECT_EQ(scan.value("sessionHint"), kSerial);
    EXPECT_FALSE(captureRuntime.requestsFor(FakeCameraRuntime::kCaptureFramePath).isEmpty());
}

} // namespace
} // namespace kestrix
