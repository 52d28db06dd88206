/*
 * Runs the camera preview service against local servers and checks what it sends, what it returns
 * and which text each failure carries. Health and frame requests go over HTTP to a fake camera
 * runtime, while start and stop commands go to the gateway port of a loopback controller. Each
 * test scripts the answers first, then builds a service on the ports of those servers and runs a
 * task to its outcome. Failures for the user arrive as CameraPreviewException, malformed messages
 * as FormatException.
 */
#include "kestrix_gui_core/services/camera/camera_preview_service.h"

#include "kestrix_gui_core/models/camera/camera_preview_exception.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include "camera_test_peers.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QElapsedTimer>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace kestrix::test {
namespace {

using Reply = LoopbackHttpServer::Reply;
using testing::FakeControlCommandScript;

const QString kHost = FakeCameraRuntime::host();

// An undefined ok leaves the key out, while a null one is inserted as null. The named fields are
// set after the extra ones and so replace entries of the same name.
QJsonObject health(const QJsonValue &ok, const QString &status, const QJsonObject &extra = {})
{
    QJsonObject body = extra;
    if (!ok.isUndefined()) {
        body.insert(QStringLiteral("ok"), ok);
    }
    body.insert(QStringLiteral("status"), status);
    return body;
}

// Names the exception type once, so a failure of another type does not count as a preview failure
// in the comparisons.
template <typename T> QString previewFailure(const TaskOutcome<T> &outcome)
{
    return failureMessageOf<CameraPreviewException>(outcome);
}

TEST(CameraPreviewService, WaitsUntilTheRuntimeIsBothOkAndReady)
{
    struct Case {
        const char *name;
        QList<QJsonObject> replies;
        int requestsUntilReady;
    };
    // Neither sign is enough alone. The second case answers ok with starting, then ready without
    // ok, and only the third reply has both, hence three requests. An empty camera id is not
    // treated as the id of another camera.
    const QList<Case> cases{
        {"ready at once", {health(true, "ready")}, 1},
        {"ok but starting, then ready",
         {health(true, "starting"), health(false, "ready"), health(true, "ready", {{"camera_id", "wrist-0"}})},
         3},
        {"empty camera id counts as none", {health(true, "ready", {{"camera_id", ""}})}, 1},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        FakeCameraRuntime runtime;
        runtime.replyJsonSequence(FakeCameraRuntime::previewHealthPath(kCameraId), test.replies);
        const auto service = previewService(runtime.port());
        const auto outcome = runToOutcome(service->waitUntilPreviewReady(kCameraId, kHost));
        ASSERT_TRUE(outcome.value.has_value()) << previewFailure(outcome).toStdString();
        EXPECT_TRUE(outcome.value->ok);
        EXPECT_EQ(outcome.value->status, "ready");
        // An exact count shows that polling goes on while the runtime is unready and stops with
        // the first ready answer.
        EXPECT_EQ(runtime.server().requests().size(), test.requestsUntilReady);
        const LoopbackHttpServer::Request &request = runtime.server().requests().constLast();
        EXPECT_EQ(request.header("accept"), "application/json");
    }
}

TEST(CameraPreviewService, ReadinessFailuresTellWhatWentWrong)
{
    struct Case {
        const char *name;
        QList<Reply> replies;
        QString text;
        // A malformed health answer ends the wait after one request. The other failures are
        // remembered while polling continues, and are told only when the time has run out.
        bool formatError;
        bool waitsTheWholeTime;
    };
    // The empty object lacks both fields yet gets the status text, so status is looked at before
    // ok. An ok given as text is not converted to a boolean. In the last case a 404 is followed by
    // well-formed but unready answers, and the 404 text is still reported in place of the general
    // timeout text.
    const QList<Case> cases{
        {"no ok fails at once", {FakeCameraRuntime::jsonReply(health({}, "ready"))}, "健康检查缺少 ok", true, false},
        {"ok as text fails at once",
         {FakeCameraRuntime::jsonReply(health("true", "ready"))},
         "健康检查缺少 ok",
         true,
         false},
        {"no status", {FakeCameraRuntime::jsonReply(QJsonObject{})}, "健康检查缺少 preview status", true, false},
        {"not JSON", {Reply{200, {}, {}, "{broken"}}, QString(), true, false},
        {"another camera",
         {FakeCameraRuntime::jsonReply(health(true, "ready", {{"camera_id", "wrist-1"}}))},
         "当前设备信息已变化，请重新进入末端画面",
         false,
         true},
        {"not deployed throughout", {FakeCameraRuntime::jsonReply({}, 404)}, "当前设备暂不支持末端画面", false, true},
        {"server error", {FakeCameraRuntime::jsonReply({}, 500)}, "读取末端画面信息失败，请稍后重试", false, true},
        {"a list", {Reply{200, {}, {}, "[1]"}}, "读取末端画面信息失败，请稍后重试", false, true},
        {"never ready",
         {FakeCameraRuntime::jsonReply(health(true, "starting"))},
         "等待末端画面准备完成超时",
         false,
         true},
        {"last failure wins over later unready answers",
         {FakeCameraRuntime::jsonReply({}, 404), FakeCameraRuntime::jsonReply(health(false, "starting"))},
         "当前设备暂不支持末端画面",
         false,
         true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        FakeCameraRuntime runtime;
        // Cases with a single reply still expect more than two requests, so the last scripted
        // reply has to serve all later ones.
        runtime.script(FakeCameraRuntime::previewHealthPath(kCameraId), test.replies);
        const auto service = previewService(runtime.port());
        QElapsedTimer elapsed;
        elapsed.start();
        const auto outcome = runToOutcome(service->waitUntilPreviewReady(kCameraId, kHost));
        if (test.formatError) {
            const QString text = failureMessageOf<FormatException>(outcome);
            EXPECT_FALSE(text.startsWith('<')) << text.toStdString();
            // The broken JSON case leaves its text empty because the parser's wording is not fixed
            // here. For it, the exception type and the single request are what counts.
            if (!test.text.isEmpty()) {
                EXPECT_EQ(text, test.text);
            }
            EXPECT_EQ(runtime.server().requests().size(), 1);
        } else {
            EXPECT_EQ(previewFailure(outcome), test.text);
        }
        if (test.waitsTheWholeTime) {
            // The lower bound on time together with more than two requests tells real polling
            // apart from giving up early and from one long wait.
            EXPECT_GE(elapsed.elapsed(), shortTimings<CameraPreviewService::Timings>().readinessTimeout.count());
            EXPECT_GT(runtime.server().requests().size(), 2);
        }
    }
}

TEST(CameraPreviewService, HealthRequestsOverTheirLimitsFailWithTheirOwnTexts)
{
    Reply stalled;
    // The server accepts the request but never sends a reply head, so the service's own time limit
    // has to end the request.
    stalled.headDelay = LoopbackHttpServer::kNever;
    // The padding alone is as long as the limit, so the surrounding JSON takes the body over it.
    // The content is otherwise a valid ready answer, which leaves size as the only ground for
    // failure.
    Reply oversized = FakeCameraRuntime::jsonReply(
        health(true, "ready", {{"padding", QString(CameraPreviewService::kHealthByteLimit, u'x')}}));
    const QList<std::pair<Reply, QString>> cases{
        {stalled, QStringLiteral("检查末端画面状态超时")},
        {oversized, QStringLiteral("末端画面服务响应过大，已停止读取")},
    };
    for (const auto &[reply, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        FakeCameraRuntime runtime;
        runtime.server().setReply(FakeCameraRuntime::previewHealthPath(kCameraId), reply);
        const auto service = previewService(runtime.port());
        EXPECT_EQ(previewFailure(runToOutcome(service->fetchPreviewHealth(kCameraId, kHost))), text);
    }
}

TEST(CameraPreviewService, TheCameraIdEntersTheAddressAsOneEncodedSegment)
{
    FakeCameraRuntime runtime;
    const auto service = previewService(runtime.port());
    // Slash, question mark and hash would otherwise split the path or start a query or fragment.
    // Encoded as %2F, %3F and %23 they stay inside one segment, and dots within a longer segment
    // are left as they are. Other characters are encoded as the bytes of their UTF-8 form, three
    // for each of the two in the last id.
    const QList<std::pair<QString, QByteArray>> ids{
        {QStringLiteral("a/../b?x"), "/api/cameras/a%2F..%2Fb%3Fx/health"},
        {QStringLiteral("#1"), "/api/cameras/%231/health"},
        {QStringLiteral("相机"), "/api/cameras/%E7%9B%B8%E6%9C%BA/health"},
    };
    for (const auto &[cameraId, target] : ids) {
        // The outcome is ignored because no reply is scripted for these paths. What matters is the
        // target the server received.
        runToOutcome(service->fetchPreviewHealth(cameraId, kHost));
        ASSERT_FALSE(runtime.server().requests().isEmpty());
        EXPECT_EQ(runtime.server().requests().constLast().target, target);
    }
    runToOutcome(service->fetchPreviewFrameBytes(QStringLiteral("a/../b?x"), kHost));
    EXPECT_EQ(runtime.server().requests().constLast().target, "/api/cameras/a%2F..%2Fb%3Fx/frame.jpg");

    // A dot segment would still climb the path however it is encoded: such an id reaches nothing.
    const qsizetype sent = runtime.server().requests().size();
    for (const QString &cameraId : {QStringLiteral("."), QStringLiteral("..")}) {
        EXPECT_EQ(previewFailure(runToOutcome(service->fetchPreviewHealth(cameraId, kHost))),
                  "读取末端画面信息失败，请稍后重试");
        EXPECT_EQ(previewFailure(runToOutcome(service->fetchPreviewFrameBytes(cameraId, kHost))),
                  "读取末端画面信息失败，请稍后重试");
    }
    EXPECT_EQ(runtime.server().requests().size(), sent);
}

TEST(CameraPreviewService, AHostFailingTheStrictCheckSendsNothing)
{
    FakeCameraRuntime runtime;
    const auto service = previewService(runtime.port());
    // Covers empty, blank, a valid address followed by a path, an inner space and a user part.
    // None of them may be trimmed or cut down to something usable.
    for (const QString &host : {QString(), QStringLiteral("  "), QStringLiteral("127.0.0.1/evil"),
                                QStringLiteral("bad host"), QStringLiteral("a@b")}) {
        SCOPED_TRACE(host.toStdString());
        EXPECT_EQ(previewFailure(runToOutcome(service->fetchPreviewHealth(kCameraId, host))),
                  "读取末端画面信息失败，请稍后重试");
        EXPECT_EQ(previewFailure(runToOutcome(service->fetchPreviewFrameBytes(kCameraId, host))),
                  "读取末端画面信息失败，请稍后重试");
    }
    // Counts connections and not requests, so even opening a socket without sending anything would
    // fail the test.
    EXPECT_EQ(runtime.server().connectionCount(), 0);
}

TEST(CameraPreviewService, FramesComeBackByteForByteAndA404MeansNoFrameYet)
{
    FakeCameraRuntime runtime;
    const QByteArray jpeg = FakeCameraRuntime::makeJpeg();
    const QByteArray path = FakeCameraRuntime::previewFramePath(kCameraId);
    // The replies are used in order: the first fetch gets the 404 and the second gets the picture.
    runtime.script(path, {FakeCameraRuntime::jsonReply({}, 404), FakeCameraRuntime::jpegReply(jpeg)});
    const auto service = previewService(runtime.port());

    const auto none = runToOutcome(service->fetchPreviewFrameBytes(kCameraId, kHost));
    // Two optionals are nested here. The outer one says that the task succeeded, the inner one
    // whether there was a frame, so a 404 is a success with an empty inner value.
    ASSERT_TRUE(none.value.has_value()) << previewFailure(none).toStdString();
    EXPECT_FALSE(none.value->has_value());

    const auto frame = runToOutcome(service->fetchPreviewFrameBytes(kCameraId, kHost));
    ASSERT_TRUE(frame.value.has_value() && frame.value->has_value()) << previewFailure(frame).toStdString();
    // The first star opens the outcome and the second the frame, which leaves the bytes to
    // compare.
    EXPECT_EQ(**frame.value, jpeg);
    EXPECT_EQ(runtime.server().requests().constLast().header("cache-control"), "no-cache");
}

TEST(CameraPreviewService, FailedFrameRepliesAreToldByTheirReasonThenTheirMessage)
{
    // Control characters are dropped before the text is cut to 200 characters: 150 + 4 for the
    // remaining "[31m" + 46 of the closing 100 = 200. If the two dropped characters still counted,
    // only 44 would be left at the end.
    const QString longMessage = QString(150, u'长') + QStringLiteral("\x01\x1b[31m") + QString(100, u'尾');
    // A reason outranks a message: camera_lost comes with a usable message, yet the general text
    // is shown. The message is used only when no reason is given and it is not empty. Bodies that
    // are not JSON, however long, give the general text, and so does a 204, which unlike a 404
    // does not mean that there is no frame yet.
    const QList<std::pair<Reply, QString>> cases{
        {FakeCameraRuntime::jsonReply({{"reason", "preview_not_ready"}}, 503), QStringLiteral("末端相机画面暂未就绪")},
        {FakeCameraRuntime::jsonReply({{"reason", "camera_lost"}, {"message", "相机断开"}}, 503),
         QStringLiteral("获取末端画面失败，请稍后重试")},
        {FakeCameraRuntime::jsonReply({{"message", "相机正在重启"}}, 503), QStringLiteral("相机正在重启")},
        {FakeCameraRuntime::jsonReply({{"message", longMessage}}, 503),
         QString(150, u'长') + QStringLiteral("[31m") + QString(46, u'尾')},
        {FakeCameraRuntime::jsonReply({{"message", ""}}, 503), QStringLiteral("获取末端画面失败，请稍后重试")},
        {Reply{503, {}, {}, "Service Unavailable"}, QStringLiteral("获取末端画面失败，请稍后重试")},
        {Reply{500, {}, {}, QByteArray(200'000, 'x')}, QStringLiteral("获取末端画面失败，请稍后重试")},
        {Reply{204}, QStringLiteral("获取末端画面失败，请稍后重试")},
    };
    for (const auto &[reply, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        FakeCameraRuntime runtime;
        runtime.server().setReply(FakeCameraRuntime::previewFramePath(kCameraId), reply);
        const auto service = previewService(runtime.port());
        EXPECT_EQ(previewFailure(runToOutcome(service->fetchPreviewFrameBytes(kCameraId, kHost))), text);
    }
}

TEST(CameraPreviewService, FrameRequestsOverTheirLimitsFailWithTheirOwnTexts)
{
    Reply stalled;
    stalled.headDelay = LoopbackHttpServer::kNever;
    Reply oversized = FakeCameraRuntime::jpegReply(FakeCameraRuntime::makeJpeg());
    // Only the declared length breaks the limit, by one byte. The body itself is a small picture,
    // so the size has to be judged from the header.
    oversized.declaredLength = CameraPreviewService::kFrameByteLimit + 1;
    Reply trickled = FakeCameraRuntime::jpegReply(FakeCameraRuntime::makeJpeg());
    // The head arrives without delay, but the body comes in pieces of 16 bytes with 200 ms between
    // them. Steady progress does not extend the time allowed, so the limit covers the whole
    // transfer and not just the wait for the head.
    trickled.chunkSize = 16;
    trickled.chunkDelay = 200ms;
    const QList<std::pair<Reply, QString>> cases{
        {stalled, QStringLiteral("获取末端画面超时")},
        {trickled, QStringLiteral("获取末端画面超时")},
        {oversized, QStringLiteral("末端画面数据过大，已停止读取")},
    };
    for (const auto &[reply, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        FakeCameraRuntime runtime;
        runtime.server().setReply(FakeCameraRuntime::previewFramePath(kCameraId), reply);
        const auto service = previewService(runtime.port());
        EXPECT_EQ(previewFailure(runToOutcome(service->fetchPreviewFrameBytes(kCameraId, kHost))), text);
    }
}

TEST(CameraPreviewService, AFrameOfExactlyTheLimitIsAccepted)
{
    FakeCameraRuntime runtime;
    // Partner of the oversized case above: a body of exactly kFrameByteLimit bytes passes and one
    // declared a byte longer fails, so the limit is inclusive.
    const QByteArray jpeg = FakeCameraRuntime::makeJpegOfSize(CameraPreviewService::kFrameByteLimit);
    runtime.replyJpeg(FakeCameraRuntime::previewFramePath(kCameraId), jpeg);
    CameraPreviewService::Options options;
    options.runtimePort = runtime.port();
    // Built directly with nothing but the port set, so the service's default timings apply to this
    // large transfer.
    CameraPreviewService service(nullptr, options);
    const auto frame = runToOutcome(service.fetchPreviewFrameBytes(kCameraId, kHost));
    ASSERT_TRUE(frame.value.has_value() && frame.value->has_value()) << previewFailure(frame).toStdString();
    EXPECT_EQ((*frame.value)->size(), jpeg.size());
    EXPECT_EQ(**frame.value, jpeg);
}

TEST(CameraPreviewService, StartAndStopReadTheAcknowledgement)
{
    struct Case {
        const char *name;
        QString command;
        QJsonObject members;
        QString failure; // empty: the status is returned
        bool ok;
    };
    // Only a rejected start becomes an exception, with a text chosen by its reason. An error
    // status on start and a rejected stop both come back as values with ok false, so callers have
    // to look at ok as well. "Busy" with a capital is treated as an unlisted reason.
    const QList<Case> cases{
        {"rejected without reason",
         "start_camera_preview",
         {{"status", "rejected"}},
         "当前设备暂不支持末端画面",
         false},
        {"rejected while calibrating",
         "start_camera_preview",
         {{"status", "rejected"}, {"reason", "busy_by_calibration"}},
         "手眼标定正在占用末端相机，请先退出标定",
         false},
        {"rejected for an unlisted reason",
         "start_camera_preview",
         {{"status", "rejected"}, {"reason", "Busy"}},
         "暂时无法启动末端画面，请稍后重试",
         false},
        {"start answered with error status", "start_camera_preview", {{"status", "error"}}, QString(), false},
        {"stop rejected is returned", "stop_camera_preview", {{"status", "rejected"}}, QString(), false},
        {"stop stopped", "stop_camera_preview", {{"status", "stopped"}}, QString(), true},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // A new controller for each case keeps one scripted answer from reaching the next.
        const auto controller = startLoopbackController();
        controller->setControlCommandScript(test.command, {FakeControlCommandScript::Answer::Ack, test.members});
        // Start and stop travel through the gateway, so the runtime port plays no part in these
        // calls.
        const auto service = previewService(1, controller->gatewayPort());
        const auto outcome =
            runToOutcome(test.command == u"stop_camera_preview" ? service->stopPreview(kCameraId, kHost, kSerial)
                                                                : service->startPreview(kCameraId, kHost, kSerial));
        // A case that expects a failure has no value to inspect, so it ends here.
        if (!test.failure.isEmpty()) {
            EXPECT_EQ(previewFailure(outcome), test.failure);
            continue;
        }
        ASSERT_TRUE(outcome.value.has_value()) << previewFailure(outcome).toStdString();
        EXPECT_EQ(outcome.value->status, test.members.value("status").toString());
        EXPECT_EQ(outcome.value->ok, test.ok);
    }
}

TEST(CameraPreviewService, AnAcknowledgementWithoutStatusIsAFormatError)
{
    const auto controller = startLoopbackController();
    // An empty status counts as a missing one. It is reported as a malformed message and not as a
    // refusal by the device, hence the other exception type.
    controller->setControlCommandScript(QStringLiteral("start_camera_preview"),
                                        {FakeControlCommandScript::Answer::Ack, {{"status", ""}}});
    const auto service = previewService(1, controller->gatewayPort());
    EXPECT_EQ(failureMessageOf<FormatException>(runToOutcome(service->startPreview(kCameraId, kHost, kSerial))),
              "控制消息缺少 preview status");
}

TEST(CameraPreviewService, ControlReasonsHaveTheirTexts)
{
    // Reasons are matched exactly, without trimming or folding case: "busy" has its own text,
    // while " busy" and "BUSY" get the one for unlisted reasons. An empty reason and an absent one
    // share the text for a device that does not support the preview.
    const QList<std::pair<std::optional<QString>, QString>> reasons{
        {QStringLiteral("unknown_message_type"), QStringLiteral("当前设备暂不支持末端画面")},
        {QStringLiteral("arm_group_not_running"), QStringLiteral("请先正常连接机械臂后再查看末端画面")},
        {QStringLiteral("not_connected"), QStringLiteral("请先正常连接机械臂后再查看末端画面")},
        {QStringLiteral("preview_start_failed"), QStringLiteral("准备末端画面失败，请稍后重试")},
        {QStringLiteral("preview_not_deployed"), QStringLiteral("当前设备暂不支持末端画面")},
        {QStringLiteral("camera_disabled"), QStringLiteral("当前设备配置为未连接末端相机")},
        {QStringLiteral("busy_by_calibration"), QStringLiteral("手眼标定正在占用末端相机，请先退出标定")},
        {QStringLiteral("not_running"), QStringLiteral("末端画面尚未启动")},
        {QStringLiteral("busy"), QStringLiteral("设备当前忙碌，无法启动末端画面")},
        {QStringLiteral(" busy"), QStringLiteral("暂时无法启动末端画面，请稍后重试")},
        {QStringLiteral("BUSY"), QStringLiteral("暂时无法启动末端画面，请稍后重试")},
        {QString(), QStringLiteral("当前设备暂不支持末端画面")},
        {std::nullopt, QStringLiteral("当前设备暂不支持末端画面")},
    };
    for (const auto &[reason, text] : reasons) {
        EXPECT_EQ(CameraPreviewService::humanizeControlReason(reason), text) << reason.value_or("<none>").toStdString();
    }
}

TEST(CameraPreviewService, DisposeClosesTheHttpClientButNotTheControlCommands)
{
    FakeCameraRuntime runtime;
    // A good answer is ready, so the failure expected below can only come from the disposed
    // client.
    runtime.replyJson(FakeCameraRuntime::previewHealthPath(kCameraId), health(true, "ready"));
    const auto controller = startLoopbackController();
    const auto service = previewService(runtime.port(), controller->gatewayPort());
    service->dispose();
    // The second call checks that disposing twice does no harm.
    service->dispose();
    EXPECT_EQ(previewFailure(runToOutcome(service->fetchPreviewHealth(kCameraId, kHost))),
              "读取末端画面信息失败，请稍后重试");
    // Stopping still works after disposal, so an owner that is shutting down can release the
    // camera on the device even when it has already let go of the HTTP side.
    const auto stopped = runToOutcome(service->stopPreview(kCameraId, kHost, kSerial));
    ASSERT_TRUE(stopped.value.has_value()) << previewFailure(stopped).toStdString();
    EXPECT_EQ(stopped.value->status, "stopped");
}

} // namespace
} // namespace kestrix::test
