/*
 * Drives CaptureRuntimeService against loopback fakes and checks the value or the user-facing
 * failure text that each call ends with. Health and frame requests go over HTTP to a
 * FakeCameraRuntime, while starting the runtime goes through the gateway of a fake controller.
 * Replies are scripted before the call, runToOutcome() then collects either the value or the
 * exception, and captureFailure() extracts the text. The helpers shorten the service's time limits
 * so that the time-out cases finish quickly.
 */
#include "kestrix_gui_core/services/camera/capture_runtime_service.h"

#include "kestrix_gui_core/models/camera/capture_runtime_exception.h"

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

// Narrows the failure lookup to CaptureRuntimeException, the type whose message these tests
// compare.
template <typename T> QString captureFailure(const TaskOutcome<T> &outcome)
{
    return failureMessageOf<CaptureRuntimeException>(outcome);
}

// Readiness needs one of two signs, and a serial in the reply matters only if it is non-empty: the
// third case ends with an empty serial and still becomes ready.
TEST(CaptureRuntimeService, EitherOkOrTheReadyStatusMakesTheRuntimeReady)
{
    struct Case {
        const char *name;
        QList<QJsonObject> replies;
        // Health requests expected in total, counting the one that reports ready, so a service
        // that polls on after success fails the case.
        int requestsUntilReady;
        QString status;
    };
    // With ok as the text "true" and status "starting" neither sign holds, so that case needs a
    // second request. A reply without status is reported as "unknown" but is ready through ok.
    const QList<Case> cases{
        {"ready but not ok", {{{"status", "ready"}, {"ok", false}}}, 1, "ready"},
        {"ok without status", {{{"ok", true}}}, 1, "unknown"},
        {"ok as text does not count, then ready",
         {{{"ok", "true"}, {"status", "starting"}}, {{"status", "ready"}, {"serial", ""}}},
         2,
         "ready"},
        {"own serial", {{{"status", "ready"}, {"serial", kSerial}}}, 1, "ready"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        FakeCameraRuntime runtime;
        runtime.replyJsonSequence(FakeCameraRuntime::kCaptureHealthPath, test.replies);
        const auto service = captureService(runtime.port());
        // The blanks around the address must be trimmed before the URL is built, otherwise this
        // host would not be usable.
        const auto outcome = runToOutcome(service->waitUntilRuntimeReady(QStringLiteral("  127.0.0.1 "), kSerial));
        ASSERT_TRUE(outcome.value.has_value()) << captureFailure(outcome).toStdString();
        EXPECT_TRUE(outcome.value->isReady());
        EXPECT_EQ(outcome.value->status, test.status);
        EXPECT_EQ(runtime.server().requests().size(), test.requestsUntilReady);
        EXPECT_EQ(runtime.server().requests().constLast().header("accept"), "application/json");
    }
}

TEST(CaptureRuntimeService, ReadinessFailuresTellWhatWentWrong)
{
    // The reply head is never sent, so the request can end only through the client's own time
    // limit.
    Reply stalled;
    stalled.headDelay = LoopbackHttpServer::kNever;
    // Each bad reply keeps its own text, and the general time-out text is left for a runtime that
    // answers properly but stays at "starting". Valid JSON that is not an object, such as "ready"
    // in quotes, counts as unreadable. The padding string alone has as many characters as the byte
    // limit, so the JSON around it pushes the body over.
    const QList<std::pair<QList<Reply>, QString>> cases{
        {{FakeCameraRuntime::jsonReply({}, 404)}, QStringLiteral("当前设备暂不支持抓取采集 runtime")},
        {{FakeCameraRuntime::jsonReply({{"status", "ready"}, {"serial", "KX6A-999999"}})},
         QStringLiteral("当前设备信息已变化，请重新进入视觉抓取页面")},
        {{FakeCameraRuntime::jsonReply({}, 502)}, QStringLiteral("读取抓取采集状态失败，请稍后重试")},
        {{Reply{200, {}, {}, "{broken"}}, QStringLiteral("读取抓取采集状态失败，请稍后重试")},
        {{Reply{200, {}, {}, "\"ready\""}}, QStringLiteral("读取抓取采集状态失败，请稍后重试")},
        {{FakeCameraRuntime::jsonReply({{"status", "starting"}})}, QStringLiteral("等待抓取采集准备完成超时")},
        {{stalled}, QStringLiteral("检查抓取采集状态超时")},
        {{FakeCameraRuntime::jsonReply({{"padding", QString(CaptureRuntimeService::kHealthByteLimit, u'x')}})},
         QStringLiteral("抓取采集服务响应过大，已停止读取")},
    };
    for (const auto &[replies, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        FakeCameraRuntime runtime;
        runtime.script(FakeCameraRuntime::kCaptureHealthPath, replies);
        const auto service = captureService(runtime.port());
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_EQ(captureFailure(runToOutcome(service->waitUntilRuntimeReady(kHost, kSerial))), text);
        // None of these failures ends the wait early, not even the 404 or the foreign serial: the
        // service keeps trying for the full 600 ms and then reports the failure. A stalled request
        // gives up after 400 ms, so the wait must go on beyond that one attempt.
        EXPECT_GE(elapsed.elapsed(), shortTimings<CaptureRuntimeService::Timings>().readinessTimeout.count());
    }
}

TEST(CaptureRuntimeService, AnEmptyHostFailsAtOnceWithoutARequest)
{
    FakeCameraRuntime runtime;
    const auto service = captureService(runtime.port());
    // A host of blanks is empty after trimming and must be treated like a null string by all three
    // calls.
    for (const QString &host : {QString(), QStringLiteral("   ")}) {
        EXPECT_EQ(captureFailure(runToOutcome(service->waitUntilRuntimeReady(host, kSerial))), "设备地址不能为空");
        EXPECT_EQ(captureFailure(runToOutcome(service->fetchRuntimeHealth(host, kSerial))), "设备地址不能为空");
        EXPECT_EQ(captureFailure(runToOutcome(service->fetchPreviewFrameBytes(host))), "设备地址不能为空");
    }
    // This host is not empty, so it passes the first check, but the space makes it unusable in a
    // URL. It gets the general status text although a frame was asked for.
    EXPECT_EQ(captureFailure(runToOutcome(service->fetchPreviewFrameBytes(QStringLiteral("bad host")))),
              "读取抓取采集状态失败，请稍后重试");
    // Counts over all calls above, so one connection attempt from any of them fails the test.
    EXPECT_EQ(runtime.server().connectionCount(), 0);
}

TEST(CaptureRuntimeService, StartReturnsTheAcknowledgementUnlessItIsRejected)
{
    // A case fills either status or failure; an empty failure marks the cases that must return an
    // acknowledgement.
    struct Case {
        const char *name;
        FakeControlCommandScript script;
        QString status;  // of a returned acknowledgement
        QString failure; // or the failure text
    };
    // A null status becomes "unknown" and the number 3 becomes "3", and both are still returned as
    // acknowledgements. A rejected status becomes an exception even though it arrives as an Ack,
    // and its reason picks the text, with a general one when no reason is given.
    const QList<Case> cases{
        {"started", {FakeControlCommandScript::Answer::Ack, {}}, "started", {}},
        {"no status", {FakeControlCommandScript::Answer::Ack, {{"status", QJsonValue()}}}, "unknown", {}},
        {"numeric status", {FakeControlCommandScript::Answer::Ack, {{"status", 3}}}, "3", {}},
        {"rejected without reason",
         {FakeControlCommandScript::Answer::Ack, {{"status", "rejected"}}},
         {},
         "暂时无法开始抓取采集，请稍后重试"},
        {"rejected, camera disabled",
         {FakeControlCommandScript::Answer::Ack, {{"status", "rejected"}, {"reason", "camera_disabled"}}},
         {},
         "当前设备配置为未连接末端相机"},
        {"error, not deployed",
         {FakeControlCommandScript::Answer::Error, {{"reason", "runtime_not_deployed"}}},
         {},
         "当前设备暂不支持抓取采集 runtime"},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        const auto controller = startLoopbackController();
        controller->setControlCommandScript(QStringLiteral("start_capture_runtime"), test.script);
        // Starting uses the control link, not HTTP, so the runtime port 1 is just a filler. The
        // gateway port must be non-zero, because the helper installs the loopback link factory
        // only then.
        const auto service = captureService(1, controller->gatewayPort());
        const auto outcome = runToOutcome(service->startRuntime(kHost, kSerial));
        if (!test.failure.isEmpty()) {
            EXPECT_EQ(captureFailure(outcome), test.failure);
            // A failed outcome holds no value, so the checks below must not be reached.
            continue;
        }
        ASSERT_TRUE(outcome.value.has_value()) << captureFailure(outcome).toStdString();
        EXPECT_EQ(outcome.value->status, test.status);
        // Control replies carry no health verdict, so ok stays unset and must not be read as
        // false.
        EXPECT_FALSE(outcome.value->ok.has_value());
    }
}

TEST(CaptureRuntimeService, FramesComeBackByteForByteAndFailedRepliesPreferTheirMessage)
{
    const QByteArray jpeg = FakeCameraRuntime::makeJpeg(80, 60);
    // The trimmed message wins over the reason; a blank message falls back to the trimmed reason,
    // so " not_running " is recognised. Reasons are case-sensitive: "Busy" gets the general
    // control text. A body that is not JSON, or holds the invalid UTF-8 bytes FF FE, gets the
    // frame text. A 204 is a failure too, although its code is in the success range.
    const QList<std::pair<Reply, QString>> failures{
        {FakeCameraRuntime::jsonReply({{"message", "  相机过热  "}, {"reason", "busy"}}, 500),
         QStringLiteral("相机过热")},
        {FakeCameraRuntime::jsonReply({{"reason", "busy"}}, 500), QStringLiteral("手眼标定正在使用相机，请先退出标定")},
        {FakeCameraRuntime::jsonReply({{"message", "   "}, {"reason", " not_running "}}, 500),
         QStringLiteral("抓取采集尚未开始")},
        {FakeCameraRuntime::jsonReply({{"reason", "Busy"}}, 500), QStringLiteral("暂时无法开始抓取采集，请稍后重试")},
        {Reply{500, {}, {}, "<html>oops</html>"}, QStringLiteral("读取抓取采集画面失败，请稍后重试")},
        {Reply{500, {}, {}, "{\"message\":\"\xff\xfe\"}"}, QStringLiteral("读取抓取采集画面失败，请稍后重试")},
        {Reply{204}, QStringLiteral("读取抓取采集画面失败，请稍后重试")},
    };
    for (const auto &[reply, text] : failures) {
        SCOPED_TRACE(text.toStdString());
        FakeCameraRuntime runtime;
        runtime.server().setReply(FakeCameraRuntime::kCaptureFramePath, reply);
        const auto service = captureService(runtime.port());
        EXPECT_EQ(captureFailure(runToOutcome(service->fetchPreviewFrameBytes(kHost))), text);
    }

    FakeCameraRuntime runtime;
    // The replies are used in order: the first fetch meets the 404, the second the picture.
    runtime.script(FakeCameraRuntime::kCaptureFramePath,
                   {FakeCameraRuntime::jsonReply({}, 404), FakeCameraRuntime::jpegReply(jpeg)});
    const auto service = captureService(runtime.port());
    const auto none = runToOutcome(service->fetchPreviewFrameBytes(kHost));
    ASSERT_TRUE(none.value.has_value()) << captureFailure(none).toStdString();
    // Two optionals are nested here: the outer one says that the call succeeded, the inner one
    // whether there was a frame. A 404 means no frame, not a failure.
    EXPECT_FALSE(none.value->has_value());
    const auto frame = runToOutcome(service->fetchPreviewFrameBytes(kHost));
    ASSERT_TRUE(frame.value.has_value() && frame.value->has_value()) << captureFailure(frame).toStdString();
    EXPECT_EQ(**frame.value, jpeg);
    EXPECT_EQ(runtime.server().requests().constLast().header("cache-control"), "no-cache");
}

TEST(CaptureRuntimeService, FrameRequestsOverTheirLimitsFailWithTheirOwnTexts)
{
    Reply stalled;
    stalled.headDelay = LoopbackHttpServer::kNever;
    Reply oversized = FakeCameraRuntime::jpegReply(FakeCameraRuntime::makeJpeg());
    // The real picture is small and only the announced length is one byte over the limit, so the
    // refusal has to come from the header.
    oversized.declaredLength = CaptureRuntimeService::kFrameByteLimit + 1;
    const QList<std::pair<Reply, QString>> cases{
        {stalled, QStringLiteral("获取抓取预览画面超时")},
        {oversized, QStringLiteral("抓取预览画面数据过大，已停止读取")},
    };
    for (const auto &[reply, text] : cases) {
        SCOPED_TRACE(text.toStdString());
        FakeCameraRuntime runtime;
        runtime.server().setReply(FakeCameraRuntime::kCaptureFramePath, reply);
        const auto service = captureService(runtime.port());
        EXPECT_EQ(captureFailure(runToOutcome(service->fetchPreviewFrameBytes(kHost))), text);
    }
}

TEST(CaptureRuntimeService, ControlReasonsHaveTheirTexts)
{
    // Several reasons share one text. An unlisted reason such as preview_not_ready, an empty
    // string and a missing reason all end in the general text, so a new reason code shows that
    // text until it is mapped.
    const QList<std::pair<std::optional<QString>, QString>> reasons{
        {QStringLiteral("unknown_message_type"), QStringLiteral("当前设备暂不支持抓取采集 runtime")},
        {QStringLiteral("runtime_not_deployed"), QStringLiteral("当前设备暂不支持抓取采集 runtime")},
        {QStringLiteral("arm_group_not_running"), QStringLiteral("请先正常连接机械臂后再进入视觉抓取")},
        {QStringLiteral("not_connected"), QStringLiteral("请先正常连接机械臂后再进入视觉抓取")},
        {QStringLiteral("runtime_start_failed"), QStringLiteral("准备抓取采集失败，请稍后重试")},
        {QStringLiteral("camera_disabled"), QStringLiteral("当前设备配置为未连接末端相机")},
        {QStringLiteral("busy"), QStringLiteral("手眼标定正在使用相机，请先退出标定")},
        {QStringLiteral("busy_by_calibration"), QStringLiteral("手眼标定正在使用相机，请先退出标定")},
        {QStringLiteral("not_running"), QStringLiteral("抓取采集尚未开始")},
        {QStringLiteral("preview_not_ready"), QStringLiteral("暂时无法开始抓取采集，请稍后重试")},
        {QString(), QStringLiteral("暂时无法开始抓取采集，请稍后重试")},
        {std::nullopt, QStringLiteral("暂时无法开始抓取采集，请稍后重试")},
    };
    for (const auto &[reason, text] : reasons) {
        EXPECT_EQ(CaptureRuntimeService::humanizeControlReason(reason), text)
            << reason.value_or("<none>").toStdString();
    }
}

} // namespace
} // namespace kestrix::test
