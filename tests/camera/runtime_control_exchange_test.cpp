/*
 * Runs three client operations, preview start, preview stop and capture start, against a loopback
 * fake controller and checks the exchange they share: the first frame on the link, the answer that
 * ends the wait, and the text a failure carries. A table gives each operation its expected frame
 * and texts, so each test loops over the same rows. A pass builds a fresh controller, scripts its
 * answer where the default will not do, drives the coroutine to a TaskOutcome, then reads the
 * value or the failure. Scripts have to be in place before the operation runs.
 */
#include "kestrix_gui_core/models/camera/camera_preview_exception.h"
#include "kestrix_gui_core/models/camera/capture_runtime_exception.h"
#include "kestrix_gui_core/services/camera/runtime_control_exchange.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include "camera_test_peers.h"
#include "support/event_loop_wait.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QElapsedTimer>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace kestrix::test {
namespace {

using testing::FakeControlCommandScript;
using testing::FakeController;
using testing::waitOnEventLoop;

// One control command as a client sends it, and the texts that client shows for its outcomes.
struct ClientCommand {
    const char *name;
    // Also the key under which a test scripts the controller's answer; its prefix decides the
    // status expected by default.
    QString type;
    // Compared as whole text, so key order and spacing are part of the expectation.
    QString firstFrame;
    QString timeoutText;
    // Expected when an error reply has no "reason" member; busyText is for the reason "busy".
    QString absentReasonText;
    QString busyText;
    // Runs the client's operation against the gateway and yields the status it returned.
    std::function<QCoro::Task<QString>(quint16 gatewayPort, QString serial)> run;
};

// The service is a local of the coroutine, so it lives across the co_await until the status is in.
// The serial is taken by value because a coroutine keeps its own copy, while a reference could
// outlive what it points to. The first argument, 1, fills the camera runtime port; these tests
// start no runtime and answer through the gateway.
QCoro::Task<QString> startPreview(quint16 gatewayPort, QString serial)
{
    const std::unique_ptr<CameraPreviewService> service = previewService(1, gatewayPort);
    const CameraPreviewRuntimeStatus status =
        co_await service->startPreview(kCameraId, FakeCameraRuntime::host(), serial);
    co_return status.status;
}

QCoro::Task<QString> stopPreview(quint16 gatewayPort, QString serial)
{
    const std::unique_ptr<CameraPreviewService> service = previewService(1, gatewayPort);
    const CameraPreviewRuntimeStatus status =
        co_await service->stopPreview(kCameraId, FakeCameraRuntime::host(), serial);
    co_return status.status;
}

// No camera is named here: the capture frame carries the serial as "sn", where the preview frames
// carry a camera_id.
QCoro::Task<QString> startCapture(quint16 gatewayPort, QString serial)
{
    const std::unique_ptr<CaptureRuntimeService> service = captureService(1, gatewayPort);
    const CaptureRuntimeStatus status = co_await service->startRuntime(FakeCameraRuntime::host(), serial);
    co_return status.status;
}

// Built once, on the first call, and kept until the program ends, so the row references in the
// loops stay valid. The operations are plain functions rather than capturing lambdas, so no
// coroutine depends on captures that could be gone when it resumes.
const QList<ClientCommand> &clientCommands()
{
    static const QList<ClientCommand> commands{
        {"preview start", QStringLiteral("start_camera_preview"),
         QStringLiteral(R"({"type":"start_camera_preview","camera_id":"wrist-0"})"),
         QStringLiteral("等待设备准备末端画面超时"), QStringLiteral("当前设备暂不支持末端画面"),
         QStringLiteral("设备当前忙碌，无法启动末端画面"), startPreview},
        {"preview stop", QStringLiteral("stop_camera_preview"),
         QStringLiteral(R"({"type":"stop_camera_preview","camera_id":"wrist-0"})"), QStringLiteral("停止末端画面超时"),
         QStringLiteral("当前设备暂不支持末端画面"), QStringLiteral("设备当前忙碌，无法启动末端画面"), stopPreview},
        {"capture start", QStringLiteral("start_capture_runtime"),
         QStringLiteral(R"({"type":"start_capture_runtime","sn":"KX6A-000123"})"),
         QStringLiteral("等待设备准备抓取采集超时"), QStringLiteral("暂时无法开始抓取采集，请稍后重试"),
         QStringLiteral("手眼标定正在使用相机，请先退出标定"), startCapture},
    };
    return commands;
}

// The client's own failure text, whichever of the two clients it is; a marker for anything else.
template <typename T> QString clientFailure(const TaskOutcome<T> &outcome)
{
    // Rethrowing turns the stored failure back into a typed catch. Handlers are tried in order, so
    // the two client types come before std::exception, and a failure of another type becomes a
    // marker that no expected text matches.
    try {
        outcome.rethrow();
    } catch (const CameraPreviewException &failure) {
        return failure.message();
    } catch (const CaptureRuntimeException &failure) {
        return failure.message();
    } catch (const std::exception &other) {
        return QStringLiteral("<other: %1>").arg(QString::fromUtf8(other.what()));
    }
    // Reached only when rethrow() returns, that is, when the outcome holds no failure.
    return QStringLiteral("<no failure>");
}

// A link closes over some turns of the event loop, so the count is polled for up to 5 s instead of
// being read once.
bool allLinksClosed(const FakeController &controller)
{
    return waitOnEventLoop([&controller] { return controller.openGatewayLinkCount() == 0; }, 5s);
}

TEST(RuntimeControlExchange, TheFirstFrameIsTheCommandAndItsAcknowledgementIsTheResult)
{
    for (const ClientCommand &command : clientCommands()) {
        SCOPED_TRACE(command.name);
        // A new controller for each command, because the totals below are exact and would
        // otherwise include the links and frames of the row before.
        const std::unique_ptr<FakeController> controller = startLoopbackController();
        const TaskOutcome<QString> outcome = runToOutcome(command.run(controller->gatewayPort(), kSerial));
        // Has to be an ASSERT: the next line dereferences the optional, which is undefined when it
        // is empty.
        ASSERT_TRUE(outcome.value.has_value()) << clientFailure(outcome).toStdString();
        // "stop_camera_preview" expects "stopped"; both "start_" commands expect "started".
        EXPECT_EQ(*outcome.value, command.type.startsWith(u"stop_") ? "stopped" : "started");
        EXPECT_EQ(controller->gatewayFirstFrames(), QStringList{command.firstFrame});
        EXPECT_EQ(controller->gatewayLinkCount(), 1);
        EXPECT_TRUE(allLinksClosed(*controller));
    }
}

TEST(RuntimeControlExchange, AnErrorReplyFailsWithTheClientsTextForItsReason)
{
    for (const ClientCommand &command : clientCommands()) {
        // The first pass leaves the script's members empty, so the reply gives no reason; the
        // second adds "reason": "busy" and must yield a different text.
        for (const bool withReason : {false, true}) {
            SCOPED_TRACE(std::string(command.name) + (withReason ? " busy" : " without reason"));
            const std::unique_ptr<FakeController> controller = startLoopbackController();
            FakeControlCommandScript script{FakeControlCommandScript::Answer::Error, {}};
            if (withReason) {
                script.members.insert(QStringLiteral("reason"), QStringLiteral("busy"));
            }
            controller->setControlCommandScript(command.type, script);
            const TaskOutcome<QString> outcome = runToOutcome(command.run(controller->gatewayPort(), kSerial));
            EXPECT_EQ(clientFailure(outcome), withReason ? command.busyText : command.absentReasonText);
            EXPECT_TRUE(allLinksClosed(*controller));
        }
    }
}

TEST(RuntimeControlExchange, FramesThatAreNotTheAnswerArePassedOverAndOnlyTheFirstAnswerCounts)
{
    for (const ClientCommand &command : clientCommands()) {
        SCOPED_TRACE(command.name);
        const std::unique_ptr<FakeController> controller = startLoopbackController();
        // A raw pointer for the lambda, which cannot copy the unique_ptr. The controller is also
        // the connection's context object, so the handler ends with it.
        FakeController *gateway = controller.get();
        const QString ackType = testing::FakeRuntimeControlCommands::acknowledgementType(command.type);
        // Sent before the scripted acknowledgement, which becomes the second answer and must be ignored.
        QObject::connect(gateway, &FakeController::gatewayFrameReceived, gateway, [gateway, ackType] {
            // Five frames that must not end the wait: text that is no JSON, an array, an object of
            // another type, a type that is a number, and an object with no type. The last three
            // carry the status "error", so a client that looked at the status alone would fail
            // here.
            gateway->sendToGateway(QStringLiteral("not json at all"));
            gateway->sendToGateway(QStringLiteral("[1,2,3]"));
            gateway->sendToGateway(QStringLiteral(R"({"type":"camera_status","status":"error"})"));
            gateway->sendToGateway(QStringLiteral(R"({"type":7,"status":"error"})"));
            gateway->sendToGateway(QStringLiteral(R"({"status":"error"})"));
            // The status "first" differs from the usual "started" and "stopped", so the result
            // shows which acknowledgement was used.
            gateway->sendToGateway(QStringLiteral(R"({"type":"%1","status":"first"})").arg(ackType));
        });
        const TaskOutcome<QString> outcome = runToOutcome(command.run(controller->gatewayPort(), kSerial));
        ASSERT_TRUE(outcome.value.has_value()) << clientFailure(outcome).toStdString();
        EXPECT_EQ(*outcome.value, "first");
        EXPECT_TRUE(allLinksClosed(*controller));
    }
}

TEST(RuntimeControlExchange, SilenceOrAClosedLinkEndsInTheTimeOutTextOnlyAfterTheWholeWait)
{
    for (const ClientCommand &command : clientCommands()) {
        for (const auto answer : {FakeControlCommandScript::Answer::Silence, FakeControlCommandScript::Answer::Close}) {
            SCOPED_TRACE(std::string(command.name) +
                         (answer == FakeControlCommandScript::Answer::Close ? " close" : " silence"));
            const std::unique_ptr<FakeController> controller = startLoopbackController();
            controller->setControlCommandScript(command.type, {answer, {}});
            QElapsedTimer elapsed;
            // Started before the operation, so the measured time covers connecting as well as
            // waiting.
            elapsed.start();
            const TaskOutcome<QString> outcome = runToOutcome(command.run(controller->gatewayPort(), kSerial));
            EXPECT_EQ(clientFailure(outcome), command.timeoutText);
            // Not at the close: the whole wait, less the few per cent a coarse timer may fire early.
            EXPECT_GE(elapsed.elapsed(),
                      shortTimings<CameraPreviewService::Timings>().controlReplyTimeout.count() * 9 / 10);
            EXPECT_TRUE(allLinksClosed(*controller));
        }
    }
}

TEST(RuntimeControlExchange, AnInvalidSerialFailsWithTheLinksFormatErrorBeforeAnyConnection)
{
    // Three spaces must count as empty; the third serial has a line break between characters that
    // are fine by themselves.
    const QList<std::pair<QString, QString>> serials{
        {QString(), QStringLiteral("Robot serial must not be empty")},
        {QStringLiteral("   "), QStringLiteral("Robot serial must not be empty")},
        {QStringLiteral("KX\n6A"), QStringLiteral("Robot serial contains invalid characters")},
    };
    for (const ClientCommand &command : clientCommands()) {
        for (const auto &[serial, text] : serials) {
            SCOPED_TRACE(std::string(command.name) + " " + serial.toStdString());
            const std::unique_ptr<FakeController> controller = startLoopbackController();
            const TaskOutcome<QString> outcome = runToOutcome(command.run(controller->gatewayPort(), serial));
            // The exception type matters as well as the text: a bad serial is not turned into one
            // of the client's own failures.
            EXPECT_EQ(failureMessageOf<FormatException>(outcome), text);
            // No link and no frame together show that the serial was checked before anything was
            // opened.
            EXPECT_EQ(controller->gatewayLinkCount(), 0);
            EXPECT_TRUE(controller->gatewayFrames().isEmpty());
        }
    }
}

} // namespace
} // namespace kestrix::test
