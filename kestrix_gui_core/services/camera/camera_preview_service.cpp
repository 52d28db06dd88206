/*
 * Drives a remote camera runtime over two channels: start and stop travel as control commands on a
 * link made by the factory in `_options`, health and frames as HTTP requests through `_http`. A
 * session normally starts the preview, waits for readiness, then asks for frames one by one, but
 * no member records which camera runs or enforces that order. Timeouts, size overruns and refusals
 * become operator text where they are caught. The HTTP client is the one member that changes after
 * construction, and HTTP calls need it alive.
 */
#include "kestrix_gui_core/services/camera/camera_preview_service.h"

#include "kestrix_gui_core/models/camera/camera_preview_exception.h"
#include "kestrix_gui_core/services/camera/runtime_frame_fetch.h"
#include "kestrix_gui_core/services/camera/runtime_http_address.h"
#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/http_client_override.h"
#include "kestrix_gui_core/utils/http_limits.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/peer_message_text.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>

#include <QCoroTimer>

namespace kestrix {

namespace {

using std::chrono::microseconds;
using SteadyClock = std::chrono::steady_clock;

const QString kNotDeployedText = QStringLiteral("当前设备暂不支持末端画面");
const QString kReadFailedText = QStringLiteral("读取末端画面信息失败，请稍后重试");
const QString kHealthTimeoutText = QStringLiteral("检查末端画面状态超时");
const QString kHealthTooLargeText = QStringLiteral("末端画面服务响应过大，已停止读取");
const QString kCameraChangedText = QStringLiteral("当前设备信息已变化，请重新进入末端画面");
const QString kReadyTimeoutText = QStringLiteral("等待末端画面准备完成超时");
const QString kFrameTimeoutText = QStringLiteral("获取末端画面超时");
const QString kFrameTooLargeText = QStringLiteral("末端画面数据过大，已停止读取");
const QString kFrameFailedText = QStringLiteral("获取末端画面失败，请稍后重试");

[[noreturn]] void fail(const QString &message)
{
    throw CameraPreviewException(message);
}

// The body of a failed frame reply as an object, when it is one.
std::optional<QJsonObject> decodeMaybeObject(const QByteArray &body)
{
    // Anything but a top-level object gives none: an empty body, an HTML error page or a JSON
    // array such as [1] all take this exit.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// Folds absent, null and empty into one "none", so callers need a single test. The text is not
// trimmed here, so blanks still count as a value.
std::optional<QString> nonEmptyTextForm(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    QString text = jsonTextForm(value);
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

CameraPreviewService::CameraPreviewService(std::unique_ptr<QNetworkAccessManager> http)
    : CameraPreviewService(std::move(http), Options())
{
}

CameraPreviewService::CameraPreviewService(std::unique_ptr<QNetworkAccessManager> http, Options options)
    : _http(http ? std::move(http) : createDirectHttpClient()), _options(std::move(options))
{
    // An empty std::function would throw when called; filling it once here lets the control path
    // pass it on unchecked.
    if (!_options.linkFactory) {
        _options.linkFactory = defaultControlCommunicatorFactory;
    }
}

// Covers owners that never called `dispose`. After an explicit `dispose` this is a second call, so
// the closing step has to tolerate repetition.
CameraPreviewService::~CameraPreviewService()
{
    dispose();
}

void CameraPreviewService::dispose()
{
    disposeHttpClient(_http);
}

QString CameraPreviewService::humanizeControlReason(const std::optional<QString> &reason)
{
    // Built once, on the first call; the language makes that initialisation thread-safe.
    static const QHash<QString, QString> texts{
        {QStringLiteral("unknown_message_type"), kNotDeployedText},
        {QStringLiteral("arm_group_not_running"), QStringLiteral("请先正常连接机械臂后再查看末端画面")},
        {QStringLiteral("not_connected"), QStringLiteral("请先正常连接机械臂后再查看末端画面")},
        {QStringLiteral("preview_start_failed"), QStringLiteral("准备末端画面失败，请稍后重试")},
        {QStringLiteral("preview_not_deployed"), kNotDeployedText},
        {QStringLiteral("camera_disabled"), QStringLiteral("当前设备配置为未连接末端相机")},
        {QStringLiteral("busy_by_calibration"), QStringLiteral("手眼标定正在占用末端相机，请先退出标定")},
        {QStringLiteral("not_running"), QStringLiteral("末端画面尚未启动")},
        {QStringLiteral("busy"), QStringLiteral("设备当前忙碌，无法启动末端画面")},
    };
    // A refusal without a reason reads as "not supported", whereas a reason missing from the table
    // gets the milder "try again later" text below.
    if (!reason || reason->isEmpty()) {
        return kNotDeployedText;
    }
    return texts.value(*reason, QStringLiteral("暂时无法启动末端画面，请稍后重试"));
}

QString CameraPreviewService::extractMessage(const QByteArray &body)
{
    const std::optional<QJsonObject> object = decodeMaybeObject(body);
    if (!object) {
        return kFrameFailedText;
    }
    // Any reason ends the search, even an unlisted one: {"reason":"busy","message":"x"} gives the
    // general failure text and the message is never looked at.
    if (const std::optional<QString> reason = nonEmptyTextForm(*object, QStringLiteral("reason"))) {
        return *reason == u"preview_not_ready" ? QStringLiteral("末端相机画面暂未就绪") : kFrameFailedText;
    }
    if (const std::optional<QString> message = nonEmptyTextForm(*object, QStringLiteral("message"))) {
        // Filtering can leave nothing to show, and an empty text would give the operator a blank
        // error, hence the fallback.
        const QString shown = peerMessageForOperator(*message);
        return shown.isEmpty() ? kFrameFailedText : shown;
    }
    return kFrameFailedText;
}

// The strings are taken by value because the coroutine keeps its own copies across suspension;
// references to a caller's temporaries could dangle by the time the reply arrives.
QCoro::Task<CameraPreviewRuntimeStatus> CameraPreviewService::startPreview(QString cameraId, QString ip, QString serial)
{
    const OrderedJsonObject command{{QStringLiteral("type"), QStringLiteral("start_camera_preview")},
                                    {QStringLiteral("camera_id"), cameraId}};
    const QJsonObject reply = co_await _sendControlCommand(QStringLiteral("camera_preview_ack"), ip, command, serial,
                                                           QStringLiteral("等待设备准备末端画面超时"));
    CameraPreviewRuntimeStatus status = CameraPreviewRuntimeStatus::fromControlJson(reply);
    // Only "rejected" becomes an exception. Any other status is returned as it came, so an
    // acknowledged start doesn't yet mean that frames are available; `waitUntilPreviewReady`
    // settles that.
    if (status.status == u"rejected") {
        fail(humanizeControlReason(status.reason));
    }
    co_return status;
}

QCoro::Task<CameraPreviewRuntimeStatus> CameraPreviewService::stopPreview(QString cameraId, QString ip, QString serial)
{
    const OrderedJsonObject command{{QStringLiteral("type"), QStringLiteral("stop_camera_preview")},
                                    {QStringLiteral("camera_id"), cameraId}};
    const QJsonObject reply = co_await _sendControlCommand(QStringLiteral("camera_preview_stop_ack"), ip, command,
                                                           serial, QStringLiteral("停止末端画面超时"));
    // No check for "rejected" here, unlike the start: the caller sees a refused stop in the
    // returned status.
    co_return CameraPreviewRuntimeStatus::fromControlJson(reply);
}

QCoro::Task<CameraPreviewRuntimeStatus> CameraPreviewService::fetchPreviewHealth(QString cameraId, QString ip)
{
    const QJsonObject reply = co_await _requestObject(_runtimeHttpUri(ip, cameraId, QStringLiteral("health")));
    CameraPreviewRuntimeStatus status = CameraPreviewRuntimeStatus::fromHealthJson(reply);
    // A reply that names no camera is accepted. One that names another, say "b" when "a" was asked
    // for, means the answer belongs to a different setup and must not be taken as this camera's
    // health.
    if (status.cameraId && *status.cameraId != cameraId) {
        fail(kCameraChangedText);
    }
    co_return status;
}

QCoro::Task<CameraPreviewRuntimeStatus> CameraPreviewService::waitUntilPreviewReady(QString cameraId, QString ip)
{
    const SteadyClock::time_point deadline = SteadyClock::now() + _options.timings.readinessTimeout;
    std::optional<CameraPreviewException> remembered;
    // The deadline is checked only between probes. With the default timings and instant replies,
    // probes start at about 0, 0.8, 1.6 s and so on up to 11.2 s, some 15 in all; one begun just
    // before 12 s may still succeed after it. The loop reads members after each suspension, so the
    // service must outlive the wait.
    while (SteadyClock::now() < deadline) {
        try {
            CameraPreviewRuntimeStatus status = co_await fetchPreviewHealth(cameraId, ip);
            if (status.ok && status.status == u"ready") {
                co_return status;
            }
        } catch (const CameraPreviewException &failure) {
            // Kept rather than thrown, since a runtime that is still starting may refuse or answer
            // 404 at first. A later "not ready" answer doesn't clear it: one failed probe followed
            // by unready replies still ends with that failure's text. Other exception types leave
            // the loop at once.
            remembered = failure;
        }
        co_await QCoro::sleepFor(_options.timings.readinessPollInterval);
    }
    if (remembered) {
        throw *remembered;
    }
    fail(kReadyTimeoutText);
}

QCoro::Task<std::optional<QByteArray>> CameraPreviewService::fetchPreviewFrameBytes(QString cameraId, QString ip)
{
    const QUrl uri = _runtimeHttpUri(ip, cameraId, QStringLiteral("frame.jpg"));
    RuntimeFrameLimits limits;
    // One setting feeds all three limits, so changing the HTTP timeout moves them together.
    limits.headerTimeout = limits.chunkTimeout = limits.bodyTimeout = _options.timings.httpTimeout;
    limits.frameByteLimit = kFrameByteLimit;
    RuntimeFrameReply reply;
    try {
        reply = co_await fetchRuntimeFrame(_requireHttp(), uri, limits);
    } catch (const HttpTimeoutException &) {
        fail(kFrameTimeoutText);
    } catch (const HttpResponseLimitException &) {
        fail(kFrameTooLargeText);
    } catch (const MjpegStreamException &) {
        fail(kFrameFailedText);
    }
    // Must come before the check for 200, which would turn a frame that is merely not there yet
    // into an error. The health request reads the same code differently, as a runtime that isn't
    // installed.
    if (reply.statusCode == 404) {
        co_return std::nullopt;
    }
    if (reply.statusCode != 200) {
        fail(extractMessage(reply.body));
    }
    // `reply.body` is a member, not a local variable, so it would be copied without the explicit
    // move.
    co_return std::move(reply.body);
}

QCoro::Task<QJsonObject> CameraPreviewService::_sendControlCommand(QString acknowledgementType, QString ip,
                                                                   OrderedJsonObject command, QString serial,
                                                                   QString timeoutText)
{
    RuntimeControlCommand control;
    control.command = std::move(command);
    control.acknowledgementType = std::move(acknowledgementType);
    control.timeoutText = std::move(timeoutText);
    // The exchange is shared code that knows neither this client's wording nor its exception type;
    // these two callbacks supply both. The failure is handed over as an exception_ptr, so it is
    // built here but raised by the exchange.
    control.reasonText = humanizeControlReason;
    control.failure = [](const QString &message) { return std::make_exception_ptr(CameraPreviewException(message)); };
    co_return co_await sendRuntimeControlCommand(_options.linkFactory, ip, serial, std::move(control),
                                                 _options.timings.controlReplyTimeout);
}

QCoro::Task<QJsonObject> CameraPreviewService::_requestObject(QUrl uri)
{
    // Milliseconds convert to microseconds without loss: the default 8000 ms becomes 8,000,000 µs.
    const microseconds limit(_options.timings.httpTimeout);
    QMap<QByteArray, QByteArray> headers;
    headers.insert(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    HttpResponse response;
    try {
        response =
            co_await getHttpResponseWithLimit(_requireHttp(), uri, limit, limit, limit, kHealthByteLimit, headers);
    } catch (const HttpTimeoutException &) {
        fail(kHealthTimeoutText);
    } catch (const HttpResponseLimitException &) {
        fail(kHealthTooLargeText);
    } catch (...) {
        fail(kReadFailedText);
    }
    // Tested before the general error range, which includes 404 and would hide the more telling
    // text.
    if (response.statusCode == 404) {
        fail(kNotDeployedText);
    }
    if (response.statusCode >= 400) {
        fail(kReadFailedText);
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(response.body, &error);
    // Malformed JSON, an empty body included, raises a different type from the other failures
    // here, and that is what makes `waitUntilPreviewReady` stop instead of polling on. Well-formed
    // JSON that isn't an object takes the ordinary, retried path below.
    if (error.error != QJsonParseError::NoError) {
        throw FormatException(QStringLiteral("末端画面健康检查不是有效的 JSON：") + error.errorString());
    }
    if (!document.isObject()) {
        fail(kReadFailedText);
    }
    co_return document.object();
}

// Builds api/cameras/<cameraId>/<leaf> under the runtime's port. An address that gives no URL
// fails before any request is sent.
QUrl CameraPreviewService::_runtimeHttpUri(const QString &ip, const QString &cameraId, const QString &leaf) const
{
    const std::optional<QUrl> uri =
        runtimeHttpUri(ip, _options.runtimePort, {QStringLiteral("api"), QStringLiteral("cameras"), cameraId, leaf});
    if (!uri) {
        fail(kReadFailedText);
    }
    return *uri;
}

QNetworkAccessManager &CameraPreviewService::_requireHttp() const
{
    // HTTP requests fetch the client through here, so a missing one becomes an exception instead
    // of a null dereference.
    if (!_http) {
        throw HttpTransportException(QNetworkReply::OperationCanceledError, QStringLiteral("HTTP 客户端已关闭"));
    }
    return *_http;
}

} // namespace kestrix
