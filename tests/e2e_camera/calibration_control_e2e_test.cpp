/*
 * Drives the hand-eye calibration services against a fake controller over real sockets and checks
 * the exact text of the frames they send. Starting and stopping the runtime and fetching the
 * active result are run one after another, so the recorded first frames have a known order.
 */
#include "kestrix_gui_core/models/calibration/hand_eye_calibration_exception.h"
#include "kestrix_gui_core/services/calibration/active_hand_eye_result_service.h"
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_service.h"

#include "support/event_loop_wait.h"
#include "support/fake_controller.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"
#include "support/test_address_pool.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using test::runToOutcome;
using testing::FakeController;

// The expected frames below spell this serial out in their text, so a change here has to be
// repeated there.
const QString kSerial = QStringLiteral("KX6A-000123");

std::unique_ptr<FakeController> startGateway(const QHostAddress &address)
{
    FakeController::Options options;
    options.address = address;
    // The services are given a host and a serial but no port, so the fake has to listen on the one
    // they dial by themselves.
    options.gatewayPort = 8888;
    options.serial = kSerial;
    auto controller = std::make_unique<FakeController>(options);
    EXPECT_TRUE(controller->start()) << controller->errorString().toStdString();
    return controller;
}

TEST(CalibrationControlCommands, TheRuntimeAndTheActiveResultGoThroughTheGatewayPort)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    const std::unique_ptr<FakeController> controller = startGateway(address);
    controller->setActiveHandEyeResult(QJsonObject{{"resultId", "r-active"}});
    HandEyeCalibrationService calibration;

    const auto started = runToOutcome(calibration.startRuntime(controller->host(), kSerial));
    ASSERT_TRUE(started.value.has_value())
        << test::failureMessageOf<HandEyeCalibrationException>(started).toStdString();
    const auto stopped = runToOutcome(calibration.stopRuntime(controller->host(), kSerial));
    ASSERT_TRUE(stopped.value.has_value());
    EXPECT_EQ(stopped.value->status, "stopped");

    // The outer optional says whether the fetch finished with a value, and the inner one whether
    // the controller has an active result at all.
    const std::optional<CalibrationResult> active =
        *runToOutcome(ActiveHandEyeResultService().fetchActiveResult(controller->host(), kSerial)).value;
    ASSERT_TRUE(active.has_value());
    EXPECT_EQ(active->resultId, "r-active");

    // The comparison is on raw text, so field order counts. QJsonObject would print "sn" before
    // "type", so building these frames with it would fail here.
    EXPECT_EQ(controller->gatewayFirstFrames(),
              (QStringList{QStringLiteral(R"({"type":"start_calibration_runtime","sn":"KX6A-000123"})"),
                           QStringLiteral(R"({"type":"stop_calibration_runtime","sn":"KX6A-000123"})"),
                           QStringLiteral(R"({"type":"active_hand_eye_result","sn":"KX6A-000123"})")}));
    // The fake notices a closed link through the event loop, so the count is awaited instead of
    // read once.
    EXPECT_TRUE(testing::waitOnEventLoop([&] { return controller->openGatewayLinkCount() == 0; }, 5s));
    EXPECT_TRUE(runToOutcome(calibration.dispose()).value.has_value());
}

} // namespace
} // namespace kestrix
