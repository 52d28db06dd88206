/*
 * Drives HandEyeCalibrationService against an HTTP server, an event socket and a control gateway
 * on the loopback host, and checks the value or the operator's message that each call ends in. A
 * test scripts a reply for a path, starts a call, runs its task to an outcome with runToOutcome or
 * calibrationFailure, and may then read the requests the server recorded. A script must be in
 * place before the call that meets it, and it can be replaced between calls, so one service is
 * often walked through several answers.
 */
#include "kestrix_gui_core/communication/bounded_json_message.h"
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_service.h"

#include "calibration_test_peers.h"
#include "models/json_literal.h"
#include "support/event_loop_wait.h"
#include "support/qt_test_printers.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QWebSocket>

#include <gtest/gtest.h>

namespace kestrix::test {
namespace {

using kestrix::testing::waitOnEventLoop;

using Reply = LoopbackHttpServer::Reply;
using testing::FakeControlCommandScript;

const QString kHost = FakeCameraRuntime::host();
const QByteArray kCameras = FakeCameraRuntime::calibrationPath("cameras");
const QByteArray kHealth = FakeCameraRuntime::calibrationPath("runtime/health");

// A record the catalogue read accepts. With cameraId alone, as in one row below, the read is
// refused for the missing backend.
const char *const kCamera = R"({"cameraId": "wrist-0", "backend": "v4l2", "displayName": "腕部相机", "status": "ok"})";

// The body goes out byte for byte under a JSON content type, so a test can send broken JSON, an
// empty body or an array where replyJson could only send an object.
Reply rawReply(int status, const QByteArray &body)
{
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = body;
    return reply;
}

// The reply head is held back for good, so the call can only end through the client's own time
// limit. Rows that use it therefore expect a timeout text.
Reply stalledReply()
{
    Reply reply;
    reply.headDelay = LoopbackHttpServer::kNever;
    return reply;
}

// Every outcome is folded into one string, so that successes and failures can share a table: a
// list becomes its size in angle brackets, a failure its message.
TEST(HandEyeCalibrationService, CataloguesReadTheirListWhereverTheRuntimePutIt)
{
    const QByteArray camera(kCamera);
    // The list may stand under "cameras", "items" or "data". A "cameras" key that holds null still
    // counts as the list's place: the row with null beside an empty "items" is a format error and
    // does not fall back to zero entries. A wrong container, a wrong entry and an entry lacking a
    // field each have their own text, while a top-level array gives the general read failure.
    const QList<std::pair<QByteArray, QString>> cases{
        {R"({"cameras": [)" + camera + "]}", "<1>"},
        {R"({"items": [)" + camera + "," + camera + "]}", "<2>"},
        {R"({"data": []})", "<0>"},
        {R"({"cameras": {"wrist-0": {}}})", "手眼标定列表响应格式错误"},
        {R"({"cameras": null, "items": []})", "手眼标定列表响应格式错误"},
        {R"({"count": 1})", "手眼标定列表响应格式错误"},
        {R"({"cameras": [3]})", "手眼标定列表项格式错误"},
        {R"({"cameras": [{"cameraId": "c"}]})", "相机缺少 backend"},
        {R"(["not", "an", "object"])", "读取标定信息失败，请稍后重试"},
        {R"({"cameras": [)", "<format error>"},
    };
    for (const auto &[body, outcome] : cases) {
        SCOPED_TRACE(body.toStdString());
        // Each row gets its own runtime and service, so no reply or recorded request carries over
        // from the row before.
        FakeCameraRuntime runtime;
        runtime.server().setReply(kCameras, rawReply(200, body));
        const auto service = calibrationService(runtime);
        const auto read = runToOutcome(service->fetchCameras(kHost));
        QString seen;
        if (read.value) {
            seen = QStringLiteral("<%1>").arg(read.value->size());
        } else {
            try {
                read.rethrow();
            } catch (const HandEyeCalibrationException &error) {
                seen = error.message();
            } catch (const FormatException &error) {
                // Only the truncated body ends in "[". For that one the exception type is enough
                // and the parser's own wording is left open; for the others the message itself is
                // compared.
                seen = body.endsWith("[") ? QStringLiteral("<format error>") : error.message();
            }
        }
        EXPECT_EQ(seen, outcome);
        // Checked after failures as well as successes, since the header belongs to the request and
        // not to what came back.
        EXPECT_EQ(runtime.server().requests().constLast().header("accept"), "application/json");
    }
}

TEST(HandEyeCalibrationService, ProfilesAndBoardsComeFromTheirOwnPaths)
{
    FakeCameraRuntime runtime;
    runtime.replyJson(FakeCameraRuntime::calibrationPath("profiles"),
                      jsonObject(R"({"profiles": [{"profileId": "p", "cameraId": "c", "imageWidth": 640,
                          "imageHeight": 480, "cameraMatrix": [[1, 0, 0], [0, 1, 0], [0, 0, 1]]}]})"));
    runtime.replyJson(FakeCameraRuntime::calibrationPath("boards"),
                      jsonObject(R"({"boards": [{"boardId": "b", "dictionary": "d", "squaresX": 7, "squaresY": 5,
                          "squareLengthMm": 30, "markerLengthMm": 22}]})"));
    const auto service = calibrationService(runtime);
    EXPECT_EQ(runToOutcome(service->fetchProfiles(kHost)).value->constFirst().profileId, "p");
    EXPECT_EQ(runToOutcome(service->fetchBoards(kHost)).value->constFirst().squaresX, 7);
    // No reply is scripted for the cameras path in this test. The two reads above succeed on the
    // same service, so the unsupported-device text belongs to this path alone.
    EXPECT_EQ(calibrationFailure(service->fetchCameras(kHost)), "当前设备暂不支持手眼标定，或标定功能尚未准备好");
}

// Samples, session and result may simply not exist yet, so the same unscripted path that fails a
// camera read gives an empty value here.
TEST(HandEyeCalibrationService, OptionalReadsTreatNotFoundAsNothingYet)
{
    FakeCameraRuntime runtime;
    const auto service = calibrationService(runtime);
    // The value is an optional, and an empty optional does not equal an empty list. The comparison
    // therefore passes only if the read completed and returned no samples.
    EXPECT_EQ(runToOutcome(service->fetchSamples(kHost)).value, QList<CalibrationSampleSummary>{});
    // Two optionals are nested: the outer one says that the task completed, the inner one whether
    // there is a session. Expected is a completed read with nothing inside, which differs from a
    // failed read, whose outer optional is empty.
    EXPECT_EQ(runToOutcome(service->fetchCurrentSession(kHost)).value,
              std::make_optional(std::optional<CalibrationSessionState>()));
    EXPECT_EQ(runToOutcome(service->fetchCurrentResult(kHost)).value,
              std::make_optional(std::optional<CalibrationResult>()));

    runtime.replyJson(FakeCameraRuntime::calibrationPath("session/current"),
                      jsonObject(R"({"sessionId": "s1", "status": "active", "acceptedSamples": 3})"));
    runtime.replyJson(FakeCameraRuntime::calibrationPath("samples"),
                      jsonObject(R"({"samples": [{"sampleId": "a", "accepted": true}]})"));
    // The reply carries two ids, "outer" at the top and "r1" under "result". The nested object
    // must win, so r1 is expected below.
    runtime.replyJson(FakeCameraRuntime::calibrationPath("result/current"),
                      jsonObject(R"({"result": {"resultId": "r1", "sampleCount": 9}, "resultId": "outer"})"));
    // The star takes off the outer optional only; whether a session came back is then asserted on
    // the inner one.
    const std::optional<CalibrationSessionState> session = *runToOutcome(service->fetchCurrentSession(kHost)).value;
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->acceptedSamples, 3);
    EXPECT_EQ(runToOutcome(service->fetchSamples(kHost)).value->size(), 1);
    EXPECT_EQ((*runToOutcome(service->fetchCurrentResult(kHost)).value)->resultId, "r1");

    // Unlike the required reads, a body that is no JSON is the service's own failure here.
    runtime.server().setReply(FakeCameraRuntime::calibrationPath("samples"), rawReply(200, "{broken"));
    EXPECT_EQ(calibrationFailure(service->fetchSamples(kHost)), "读取标定信息失败，请稍后重试");
    // The body is a valid object this time, so it is the status that fails the read. Only
    // not-found stands for nothing yet.
    runtime.server().setReply(FakeCameraRuntime::calibrationPath("samples"), rawReply(500, "{}"));
    EXPECT_EQ(calibrationFailure(service->fetchSamples(kHost)), "读取标定信息失败，请稍后重试");
    runtime.server().setReply(FakeCameraRuntime::calibrationPath("samples"), stalledReply());
    EXPECT_EQ(calibrationFailure(service->fetchSamples(kHost)), "读取标定信息超时");
}

TEST(HandEyeCalibrationService, PostsSendTheirBodyAndNameTheRuntimesReason)
{
    FakeCameraRuntime runtime;
    const QByteArray start = FakeCameraRuntime::calibrationPath("session/start");
    runtime.replyJson(start, jsonObject(R"({"sessionId": "s2", "status": "active"})"));
    const auto service = calibrationService(runtime);
    const auto started = runToOutcome(service->startSession(kHost, "wrist-0", "p1", "b1"));
    ASSERT_TRUE(started.value.has_value()) << calibrationFailure(started).toStdString();
    EXPECT_EQ(started.value->sessionId, "s2");
    const LoopbackHttpServer::Request sent = runtime.server().requestsFor(start).constLast();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.header("content-type"), "application/json");
    // The bytes are compared as they were sent: no spaces, and cameraId before profileId before
    // boardId. A QJsonObject writes its keys sorted and would put boardId first, so building the
    // body that way would fail here.
    EXPECT_EQ(sent.body, R"({"cameraId":"wrist-0","profileId":"p1","boardId":"b1"})");

    const QByteArray solvePath = FakeCameraRuntime::calibrationPath("solve");
    // A known reason picks the text and beats the message beside it, as the row with message "x"
    // shows. An unknown reason or an empty body gives the general text. A 404 means an unsupported
    // device even when its body names a known reason, and a 200 whose body is no JSON object
    // counts as a failed operation.
    const QList<std::pair<Reply, QString>> cases{
        {rawReply(409, R"({"reason": "session_not_started"})"), "请先开始标定"},
        {rawReply(409, ""), "操作失败，请稍后重试"},
        {rawReply(409, R"({"reason": "result_not_ready", "message": "x"})"), "当前还没有可用的标定结果"},
        {rawReply(400, R"({"reason": "no_camera"})"), "当前没有可用相机"},
        {rawReply(503, R"({"reason": "runtime_unavailable"})"), "当前设备暂不支持手眼标定，或标定功能尚未准备好"},
        {rawReply(409, R"({"reason": "solver_diverged"})"), "操作失败，请稍后重试"},
        {rawReply(404, R"({"reason": "session_not_started"})"), "当前设备暂不支持手眼标定，或标定功能尚未准备好"},
        {rawReply(200, "[1]"), "操作失败，请稍后重试"},
        {rawReply(200, "{broken"), "操作失败，请稍后重试"},
        {stalledReply(), "操作超时，请稍后重试"},
    };
    // One service runs through all rows, so a failed or timed-out solve must leave it able to send
    // the next one.
    for (const auto &[reply, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        runtime.server().setReply(solvePath, reply);
        EXPECT_EQ(calibrationFailure(service->solve(kHost)), text);
    }
    // The result may come wrapped in "result", as here, or bare, as in the apply reply below.
    runtime.replyJson(solvePath, jsonObject(R"({"result": {"resultId": "r7"}})"));
    EXPECT_EQ(runToOutcome(service->solve(kHost)).value->resultId, "r7");
    runtime.replyJson(FakeCameraRuntime::calibrationPath("result/apply"), jsonObject(R"({"resultId": "r8"})"));
    EXPECT_EQ(runToOutcome(service->applyResult(kHost)).value->resultId, "r8");
    // An empty object is answer enough for a heartbeat, and its request carries "{}" rather than
    // no body at all.
    runtime.replyJson(FakeCameraRuntime::calibrationPath("runtime/heartbeat"), {});
    EXPECT_TRUE(runToOutcome(service->sendRuntimeHeartbeat(kHost)).value.has_value());
    EXPECT_EQ(runtime.server().requestsFor(FakeCameraRuntime::calibrationPath("runtime/heartbeat")).constLast().body,
              "{}");
}

TEST(HandEyeCalibrationService, AReplyOverTheLimitIsAbandoned)
{
    FakeCameraRuntime runtime;
    // The text before the padding is 28 bytes and the closing quote and brace are 2, so 28 +
    // (limit - 29) + 2 gives limit + 1. The document is valid JSON and exceeds the limit by a
    // single byte.
    const QByteArray oversize = QByteArray(R"({"cameras": [], "padding": ")") +
                                QByteArray(HandEyeCalibrationService::kJsonByteLimit - 29, 'x') + "\"}";
    // Guards the count above: if the literal is edited without changing the 29, the test stops
    // here instead of passing with the wrong size.
    ASSERT_EQ(oversize.size(), HandEyeCalibrationService::kJsonByteLimit + 1);
    runtime.server().setReply(kCameras, rawReply(200, oversize));
    runtime.server().setReply(FakeCameraRuntime::calibrationPath("solve"), rawReply(200, oversize));
    const auto service = calibrationService(runtime);
    EXPECT_EQ(calibrationFailure(service->fetchCameras(kHost)), "标定服务响应过大，已停止读取");
    EXPECT_EQ(calibrationFailure(service->solve(kHost)), "标定服务响应过大，已停止读取");
    // Dropping 30 bytes and closing the string again gives limit + 1 - 30 + 2, which is limit -
    // 27. The same document just under the limit must be read.
    runtime.server().setReply(kCameras, rawReply(200, oversize.left(oversize.size() - 30) + "\"}"));
    EXPECT_TRUE(runToOutcome(service->fetchCameras(kHost)).value.has_value());
}

TEST(HandEyeCalibrationService, HealthChecksTheSerialAndNamesItsFailures)
{
    FakeCameraRuntime runtime;
    const auto service = calibrationService(runtime);
    const QString serial = QStringLiteral("KX6A-000123");
    EXPECT_EQ(calibrationFailure(service->fetchRuntimeHealth(kHost, serial)),
              "当前设备暂不支持手眼标定，或标定功能尚未准备好");
    // The wait hands on the failure of its health request; its own timeout text, checked further
    // down, would hide the reason.
    EXPECT_EQ(calibrationFailure(service->waitUntilRuntimeReady(kHost, serial)),
              "当前设备暂不支持手眼标定，或标定功能尚未准备好");

    // A runtime that reports an empty serial is accepted. Only a serial that is present and
    // different, as in the next reply, means that another device answers at this host.
    runtime.replyJson(kHealth, jsonObject(R"({"status": "ready", "ok": true, "serial": ""})"));
    EXPECT_TRUE(runToOutcome(service->fetchRuntimeHealth(kHost, serial)).value->isReady());
    runtime.replyJson(kHealth, jsonObject(R"({"status": "ready", "ok": true, "serial": "KX6A-999999"})"));
    EXPECT_EQ(calibrationFailure(service->fetchRuntimeHealth(kHost, serial)), "当前设备信息已变化，请重新进入标定页面");

    runtime.server().setReply(kHealth, stalledReply());
    EXPECT_EQ(calibrationFailure(service->fetchRuntimeHealth(kHost, serial)), "检查设备状态超时");
    // One request that stalls ends the wait with the text of the request's timeout, not with that
    // of the whole wait.
    EXPECT_EQ(calibrationFailure(service->waitUntilRuntimeReady(kHost, serial)), "检查设备状态超时");

    // The first answer is healthy but still starting, so the wait must ask again, and the second
    // answer ends it with the matching serial.
    runtime.replyJsonSequence(kHealth, {jsonObject(R"({"status": "starting", "ok": true})"),
                                        jsonObject(R"({"status": "ready", "ok": true, "serial": "KX6A-000123"})")});
    const auto ready = runToOutcome(service->waitUntilRuntimeReady(kHost, serial));
    ASSERT_TRUE(ready.value.has_value()) << calibrationFailure(ready).toStdString();
    EXPECT_EQ(ready.value->serial, serial);

    // Every poll now gets a good reply that never becomes ready, so it is the wait's own limit
    // that runs out.
    runtime.replyJson(kHealth, jsonObject(R"({"status": "starting", "ok": true})"));
    EXPECT_EQ(calibrationFailure(service->waitUntilRuntimeReady(kHost, serial)), "等待标定准备完成超时");

    // A reply the runtime should never give ends the wait at once, as it is.
    runtime.replyJson(kHealth, jsonObject(R"({"ok": true})"));
    // Counted before the call, so that exactly one more request afterwards proves that the wait
    // did not poll again.
    const qsizetype before = runtime.server().requests().size();
    const auto malformed = runToOutcome(service->waitUntilRuntimeReady(kHost, serial));
    // The missing status surfaces as FormatException and is not turned into one of the service's
    // own failures, so calibrationFailure is not used here.
    EXPECT_THROW(malformed.rethrow(), FormatException);
    EXPECT_EQ(runtime.server().requests().size(), before + 1);
}

TEST(HandEyeCalibrationService, ARuntimeStartIsAcknowledgedOrNamesItsReason)
{
    const auto controller = startLoopbackController();
    FakeCameraRuntime runtime;
    const auto service = calibrationService(runtime, controller->gatewayPort());
    const QString serial = controller->options().serial;

    const auto started = runToOutcome(service->startRuntime(kHost, serial));
    ASSERT_TRUE(started.value.has_value()) << calibrationFailure(started).toStdString();
    EXPECT_EQ(started.value->status, "started");
    // The frame is compared as text, with "type" ahead of "sn"; sorted keys would turn the two
    // round.
    EXPECT_EQ(controller->gatewayFirstFrames().constLast(),
              R"({"type":"start_calibration_runtime","sn":"KX6A-000123"})");

    // An acknowledgement is not yet a success: with status "rejected" it fails the start, by its
    // reason if there is one. An error frame is read by its reason too, and an unknown one such as
    // disk_full falls back to the general text. Silence ends in the start's own timeout.
    const QList<std::pair<FakeControlCommandScript, QString>> cases{
        {{FakeControlCommandScript::Answer::Ack, {{"status", "rejected"}, {"reason", "busy"}}},
         "设备当前忙碌，无法启动手眼标定"},
        {{FakeControlCommandScript::Answer::Ack, {{"status", "rejected"}}}, "当前设备暂不支持手眼标定"},
        {{FakeControlCommandScript::Answer::Error, {{"reason", "camera_disabled"}}}, "当前设备配置为未连接末端相机"},
        {{FakeControlCommandScript::Answer::Error, {{"reason", "disk_full"}}}, "暂时无法开始标定，请稍后重试"},
        {{FakeControlCommandScript::Answer::Silence, {}}, "等待设备准备标定超时"},
    };
    for (const auto &[script, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        controller->setControlCommandScript("start_calibration_runtime", script);
        EXPECT_EQ(calibrationFailure(service->startRuntime(kHost, serial)), text);
    }

    // A rejected stop is reported differently from a rejected start: the call completes and
    // carries the refusal as ok == false.
    controller->setControlCommandScript("stop_calibration_runtime",
                                        {FakeControlCommandScript::Answer::Ack, {{"status", "rejected"}}});
    const auto stopped = runToOutcome(service->stopRuntime(kHost, serial));
    ASSERT_TRUE(stopped.value.has_value()) << calibrationFailure(stopped).toStdString();
    EXPECT_FALSE(stopped.value->ok);
    // Links close on the event loop, so the count is awaited. It must reach zero even after the
    // start that was never answered.
    ASSERT_TRUE(waitOnEventLoop([&] { return controller->openGatewayLinkCount() == 0; }, 5s));
}

TEST(HandEyeCalibrationService, FramesNameTheRuntimesReasonBeforeItsMessage)
{
    FakeCameraRuntime runtime;
    const QByteArray frame = FakeCameraRuntime::calibrationPath("preview/frame.jpg");
    const auto service = calibrationService(runtime);
    // A missing frame is a completed read with an empty inner optional, so a preview that has no
    // picture yet is not an error.
    EXPECT_EQ(runToOutcome(service->fetchPreviewFrameBytes(kHost)).value, std::make_optional(std::optional<QByteArray>()));

    const QByteArray jpeg = FakeCameraRuntime::makeJpeg();
    runtime.replyJpeg(frame, jpeg);
    EXPECT_EQ(runToOutcome(service->fetchPreviewFrameBytes(kHost)).value,
              std::make_optional(std::optional<QByteArray>(jpeg)));
    EXPECT_EQ(runtime.server().requestsFor(frame).constLast().header("cache-control"), "no-cache");

    // The reason is looked at first. An empty reason lets the runtime's message through, but an
    // unknown one gives the general text and the message beside it is dropped. A body that is no
    // JSON gets the text for pictures.
    const QList<std::pair<Reply, QString>> cases{
        {rawReply(503, R"({"reason": "no_camera", "message": "相机被拔出"})"), "当前没有可用相机"},
        {rawReply(503, R"({"reason": "", "message": "相机被拔出"})"), "相机被拔出"},
        {rawReply(503, R"({"reason": "exposure_failed", "message": "曝光失败"})"), "操作失败，请稍后重试"},
        {rawReply(500, "oops"), "获取实时画面失败，请稍后重试"},
        {stalledReply(), "获取实时画面超时"},
    };
    for (const auto &[reply, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        runtime.server().setReply(frame, reply);
        EXPECT_EQ(calibrationFailure(service->fetchPreviewFrameBytes(kHost)), text);
    }
}

TEST(HandEyeCalibrationService, AHostThatIsNoPlainHostSendsNothing)
{
    FakeCameraRuntime runtime;
    const auto service = calibrationService(runtime);
    // A path, a user part, a space at either end and an empty host each make the name unfit to be
    // placed in an address.
    for (const QString &host : {QStringLiteral("127.0.0.1/api"), QStringLiteral("user@127.0.0.1"),
                                QStringLiteral(" 127.0.0.1"), QStringLiteral("127.0.0.1 "), QString()}) {
        SCOPED_TRACE(host.toStdString());
        EXPECT_EQ(calibrationFailure(service->fetchCameras(host)), "读取标定信息失败，请稍后重试");
        // Even the solve reports the read failure text, not the one for operations, in contrast to
        // its failures after a request was sent.
        EXPECT_EQ(calibrationFailure(service->solve(host)), "读取标定信息失败，请稍后重试");
        EXPECT_EQ(calibrationFailure(service->fetchPreviewFrameBytes(host)), "读取标定信息失败，请稍后重试");
        // This call returns the socket directly instead of a task, so its refusal is thrown at the
        // caller.
        EXPECT_THROW(service->connectEventChannel(host), HandEyeCalibrationException);
    }
    // Counting connections is stricter than counting requests: the server was not even contacted.
    EXPECT_EQ(runtime.server().connectionCount(), 0);
    EXPECT_TRUE(runtime.calibrationEvents().requestedPaths().isEmpty());
}

TEST(HandEyeCalibrationService, EventsArriveOnTheCalibrationSocket)
{
    FakeCameraRuntime runtime;
    // Set before the connection is made, because these events belong to its opening.
    runtime.calibrationEvents().setOpeningEvents({R"({"type": "coverage_hint", "hint": "向左倾斜"})"});
    const auto service = calibrationService(runtime);
    std::unique_ptr<QWebSocket> channel = service->connectEventChannel(kHost);
    QStringList received;
    // No event loop turn lies between the call that returned the socket and this connect, so the
    // opening event cannot slip by unseen.
    QObject::connect(channel.get(), &QWebSocket::textMessageReceived,
                     [&received](const QString &text) { received.append(text); });
    ASSERT_TRUE(waitOnEventLoop([&] { return received.size() == 1; }, 5s));
    EXPECT_EQ(runtime.calibrationEvents().requestedPaths(), QStringList{"/ws/calibration"});
    EXPECT_EQ(HandEyeCalibrationService::parseEventMessage(received.constFirst()).hint, "向左倾斜");

    // The padding alone has as many characters as the limit, so the JSON around it takes the
    // message over.
    const QString oversize =
        QStringLiteral(R"({"type": "preview_metrics", "message": "%1"})").arg(QString(kBoundedJsonMessageLimit, u'x'));
    runtime.calibrationEvents().push(oversize);
    runtime.calibrationEvents().push(R"({"type": "sample_accepted", "sampleId": "s3", "accepted": true})");
    // Three messages are the opening event, the oversized one and the sample. The oversized one
    // still arrives as text and is refused only by the parser, so the socket stays open and later
    // events get through.
    ASSERT_TRUE(waitOnEventLoop([&] { return received.size() == 3; }, 5s));
    EXPECT_THROW(HandEyeCalibrationService::parseEventMessage(received.at(1)), FormatException);
    EXPECT_EQ(HandEyeCalibrationService::parseEventMessage(received.at(2)).sample->sampleId, "s3");
    EXPECT_THROW(HandEyeCalibrationService::parseEventMessage("[1]"), FormatException);
    EXPECT_EQ(channel->state(), QAbstractSocket::ConnectedState);
}

TEST(HandEyeCalibrationService, RequestsAfterDisposalFail)
{
    FakeCameraRuntime runtime;
    // With a good reply in place, the failure below can only come from the disposal.
    runtime.replyJson(kCameras, jsonObject(R"({"cameras": []})"));
    const auto service = calibrationService(runtime);
    EXPECT_TRUE(runToOutcome(service->dispose()).value.has_value());
    EXPECT_EQ(calibrationFailure(service->fetchCameras(kHost)), "读取标定信息失败，请稍后重试");
    EXPECT_EQ(calibrationFailure(service->enterZeroGravityMode()), "标定控制器已关闭");
}

} // namespace
} // namespace kestrix::test
