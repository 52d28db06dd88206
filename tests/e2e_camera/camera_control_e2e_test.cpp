/*
 * Sends camera preview and capture commands from the real services to a fake controller's gateway,
 * using the services' default link. Each command opens a link of its own and its first frame is
 * the command itself; the reply decides the outcome that the test reads. The tests cover
 * successful replies as well as a scripted error reply, and finish by waiting until the gateway
 * links are closed.
 */
#include "kestrix_gui_core/models/camera/camera_preview_exception.h"
#include "kestrix_gui_core/services/camera/camera_preview_service.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service.h"

#include "support/event_loop_wait.h"
#include "support/fake_controller.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"
#include "support/test_address_pool.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using test::runToOutcome;
using testing::FakeControlCommandScript;
using testing::FakeController;

// Given both to the fake controller and to the commands so that the two agree. It also appears
// literally in the expected capture frame.
const QString kSerial = QStringLiteral("KX6A-000123");

// A controller on its own address of the test network, its gateway on the fixed port the clients dial.
std::unique_ptr<FakeController> startController(const QHostAddress &address)
{
    FakeController::Options options;
    options.address = address;
    options.gatewayPort = 8888;
    options.serial = kSerial;
    auto controller = std::make_unique<FakeController>(options);
    // A failed start is reported with the socket's error text but does not stop the test, and the
    // controller is still returned.
    EXPECT_TRUE(controller->start()) << controller->errorString().toStdString();
    return controller;
}

TEST(CameraControlCommands, TheDefaultLinkReachesTheGatewayAndItsFirstFrameIsTheCommand)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    const std::unique_ptr<FakeController> controller = startController(address);
    CameraPreviewService preview;
    CaptureRuntimeService capture;

    // A preview is addressed by its camera id: the serial is passed in here, yet the expected
    // preview frames below carry camera_id alone. The capture runtime is addressed by serial.
    const auto started = runToOutcome(preview.startPreview(QStringLiteral("wrist-0"), controller->host(), kSerial));
    ASSERT_TRUE(started.value.has_value()) << test::failureMessageOf<CameraPreviewException>(started).toStdString();
    EXPECT_EQ(started.value->status, "started");
    const auto stopped = runToOutcome(preview.stopPreview(QStringLiteral("wrist-0"), controller->host(), kSerial));
    ASSERT_TRUE(stopped.value.has_value());
    EXPECT_EQ(stopped.value->status, "stopped");
    const auto captureStarted = runToOutcome(capture.startRuntime(controller->host(), kSerial));
    ASSERT_TRUE(captureStarted.value.has_value());

    EXPECT_EQ(controller->gatewayFirstFrames(),
              (QStringList{QStringLiteral(R"({"type":"start_camera_preview","camera_id":"wrist-0"})"),
                           QStringLiteral(R"({"type":"stop_camera_preview","camera_id":"wrist-0"})"),
                           QStringLiteral(R"({"type":"start_capture_runtime","sn":"KX6A-000123"})")}));
    // Three commands make three links, so a link is not reused for a second command.
    EXPECT_EQ(controller->gatewayLinkCount(), 3);
    EXPECT_TRUE(testing::waitOnEventLoop([&] { return controller->openGatewayLinkCount() == 0; }, 5s));
}

TEST(CameraControlCommands, AnErrorReplyThroughTheDefaultLinkIsTheClientsText)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    const std::unique_ptr<FakeController> controller = startController(address);
    // The script has to be in place before the command is sent. It carries a bare reason code, and
    // the sentence expected below, saying that the device is configured without an end camera, is
    // the client's wording for that code.
    controller->setControlCommandScript(QStringLiteral("start_camera_preview"),
                                        {FakeControlCommandScript::Answer::Error, {{"reason", "camera_disabled"}}});
    CameraPreviewService preview;
    EXPECT_EQ(test::failureMessageOf<CameraPreviewException>(
                  runToOutcome(preview.startPreview(QStringLiteral("wrist-0"), controller->host(), kSerial))),
              "当前设备配置为未连接末端相机");
    EXPECT_TRUE(testing::waitOnEventLoop([&] { return controller->openGatewayLinkCount() == 0; }, 5s));
}

} // namespace
} // namespace kestrix
