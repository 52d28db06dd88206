/*
 * Brings up a capture runtime on a device through a control command, then follows its health and
 * fetches preview pictures over HTTP. Callers normally start it, wait until it reports ready, and
 * then request frames; the code neither stores that progress nor checks the order. The serial
 * number ties the steps together: it goes out with the start command and is compared with the one
 * in each health reply. Failures are mostly turned into one exception type with operator text,
 * which is also what the readiness wait treats as retryable.
 */
#include "kestrix_gui_core/services/camera/capture_runtime_service.h"

#include "kestrix_gui_core/models/camera/capture_runtime_exception.h"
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
#include <QStringDecoder>

#include <QCoroTimer>

namespace kestrix {

namespace {

using std::chrono::microseconds;
using SteadyClock = std::chrono::steady_clock;

const QString kEmptyHostText = QStringLiteral("设备地址不能为空");
const QString kNotDeployedText = QStringLiteral("当前设备暂不支持抓取采集 runtime");
const QString kReadFailedText = QStringLiteral("读取抓取采集状态失败，请稍后重试");
const QString kHealthTimeoutText = QStringLiteral("检查抓取采集状态超时");
const QString kHealthTooLargeText = QStringLiteral("抓取采集服务响应过大，已停止读取");
const QString kDeviceChangedText = QStringLiteral("当前设备信息已变化，请重新进入视觉抓取页面");
const QString kReadyTimeoutText = QStringLiteral("等待抓取采集准备完成超时");
const QString kFrameTimeoutText = QStringLiteral("获取抓取预览画面超时");
const QString kFrameTooLargeText = QStringLiteral("抓取预览画面数据过大，已停止读取");
const QString kFrameFailedText = QStringLiteral("读取抓取采集画面失败，请稍后重试");
const QString kUnavailableText = QStringLiteral("暂时无法开始抓取采集，请稍后重试");

[[noreturn]] void fail(const QString &message)
{
    throw CaptureRuntimeException(message);
}

// Stricter than parsing the bytes directly: a body with any invalid UTF-8 is refused whole. Health
// replies and failed frame replies both pass through it.
std::optional<QJsonObject> decodeUtf8Object(const QByteArray &body)
{
    // Stateless makes a sequence cut off at the end count as an error. A body ending in the lone
    // byte 0xC3 is refused rather than held back for more input.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // Decoding happens on conversion to QString, so the explicit type matters: with `auto` the
    // error flag below would be read before any byte was decoded.
    const QString text = utf8.decode(body);
    if (utf8.hasError()) {
        return std::nullopt;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

// Blanks are trimmed first, so a value of only spaces counts as absent and the caller moves on to
// its next choice.
std::optional<QString> trimmedTextForm(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    QString text = jsonTextForm(value).trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

CaptureRuntimeService::CaptureRuntimeService(std::unique_ptr<QNetworkAccessManager> http)
    : CaptureRuntimeService(std::move(http), Options())
{
}

CaptureRuntimeService::CaptureRuntimeService(std::unique_ptr<QNetworkAccessManager> http, Options options)
    : _http(http ? std::move(http) : createDirectHttpClient()), _options(std::move(options))
{
    // Replaces an empty factory up front, as calling one would throw std::bad_function_call in the
    // middle of a start.
    if (!_options.linkFactory) {
        _options.linkFactory = defaultControlCommunicatorFactory;
    }
}

CaptureRuntimeService::~CaptureRuntimeService()
{
    // Runs again even after an explicit `dispose`, so closing must be repeatable.
    dispose();
}

void CaptureRuntimeService::dispose()
{
    disposeHttpClient(_http);
}

QString CaptureRuntimeService::humanizeControlReason(const std::optional<QString> &reason)
{
    // "busy" and "busy_by_calibration" share a text on purpose of the mapping: this runtime's
    // plain "busy" is shown as calibration holding the camera.
    static const QHash<QString, QString> texts{
        {QStringLiteral("unknown_message_type"), kNotDeployedText},
        {QStringLiteral("runtime_not_deployed"), kNotDeployedText},
        {QStringLiteral("arm_group_not_running"), QStringLiteral("请先正常连接机械臂后再进入视觉抓取")},
        {QStringLiteral("not_connected"), QStringLiteral("请先正常连接机械臂后再进入视觉抓取")},
        {QStringLiteral("runtime_start_failed"), QStringLiteral("准备抓取采集失败，请稍后重试")},
        {QStringLiteral("camera_disabled"), QStringLiteral("当前设备配置为未连接末端相机")},
        {QStringLiteral("busy"), QStringLiteral("手眼标定正在使用相机，请先退出标定")},
        {QStringLiteral("busy_by_calibration"), QStringLiteral("手眼标定正在使用相机，请先退出标定")},
        {QStringLiteral("not_running"), QStringLiteral("抓取采集尚未开始")},
    };
    // A missing reason, an empty one and an unlisted one all end in the same general text, because
    // an empty key isn't in the table.
    return reason ? texts.value(*reason, kUnavailableText) : kUnavailableText;
}

QString CaptureRuntimeService::extractMessage(const QByteArray &body)
{
    const std::optional<QJsonObject> object = decodeUtf8Object(body);
    if (!object) {
        return kFrameFailedText;
    }
    // The message takes precedence over the reason. If filtering leaves it empty, control falls
    // through to the reason instead of giving up: an unusable message with the reason
    // "camera_disabled" yields the text for a disabled camera.
    if (const std::optional<QString> message = trimmedTextForm(*object, QStringLiteral("message"))) {
        const QString shown = peerMessageForOperator(*message);
        if (!shown.isEmpty()) {
            return shown;
        }
    }
    if (const std::optional<QString> reason = trimmedTextForm(*object, QStringLiteral("reason"))) {
        // Shares the table of the control replies, so a given reason reads the same whether it
        // came from a refused start or a failed frame.
        return humanizeControlReason(*reason);
    }
    return kFrameFailedText;
}

QCoro::Task<CaptureRuntimeStatus> CaptureRuntimeService::startRuntime(QString host, QString serial)
{
    const OrderedJsonObject command{{QStringLiteral("type"), QStringLiteral("start_capture_runtime")},
                                    {QStringLiteral("sn"), serial}};
    const QJsonObject reply = co_await _sendControlCommand(host, command, serial);
    CaptureRuntimeStatus status = CaptureRuntimeStatus::fromControlJson(reply);
    // A refusal arrives as a normal acknowledgement, so it has to be turned into a failure here;
    // other statuses go back to the caller, who still has to wait for readiness.
    if (status.status == u"rejected") {
        fail(humanizeControlReason(status.reason));
    }
    co_return status;
}

QCoro::Task<CaptureRuntimeStatus> CaptureRuntimeService::fetchRuntimeHealth(QString host, QString expectedSerial)
{
    const QUrl uri = _runtimeUri(
        host, {QStringLiteral("api"), QStringLiteral("capture"), QStringLiteral("runtime"), QStringLiteral("health")});
    CaptureRuntimeStatus status = CaptureRuntimeStatus::fromHealthJson(co_await _requestHealthObject(uri));
    // An empty serial means the reply didn't state one and is let through. A stated serial must
    // match exactly: "A1" against an expected "A2" fails, since the address now leads to another
    // device.
    if (!status.serial.isEmpty() && status.serial != expectedSerial) {
        fail(kDeviceChangedText);
    }
    co_return status;
}

QCoro::Task<CaptureRuntimeStatus> CaptureRuntimeService::waitUntilRuntimeReady(QString host, QString serial)
{
    // Without this check the same failure would come from inside the loop, be remembered as
    // retryable and surface only once the whole readiness time had passed.
    if (host.trimmed().isEmpty()) {
        // No address can become reachable by waiting for it.
        fail(kEmptyHostText);
    }
    const SteadyClock::time_point deadline = SteadyClock::now() + _options.timings.readinessTimeout;
    std::optional<CaptureRuntimeException> remembered;
    // Time is looked at only before a probe, so the wait can overrun by one request or one pause.
    // With a 10 s limit, a probe begun at 9.9 s is still allowed to finish and may return ready.
    // `_options` is read after each suspension, so the object must stay alive until the wait ends.
    while (SteadyClock::now() < deadline) {
        try {
            CaptureRuntimeStatus status = co_await fetchRuntimeHealth(host, serial);
            if (status.isReady()) {
                co_return status;
            }
        } catch (const CaptureRuntimeException &failure) {
            // Refused connections, 404 replies, unreadable JSON and a foreign serial all land here
            // and are retried, each replacing the one before. The last is thrown after the
            // deadline, even if later probes succeeded but reported not ready.
            remembered = failure;
        }
        co_await QCoro::sleepFor(_options.timings.readinessPollInterval);
    }
    if (remembered) {
        throw *remembered;
    }
    fail(kReadyTimeoutText);
}

QCoro::Task<std::optional<QByteArray>> CaptureRuntimeService::fetchPreviewFrameBytes(QString host)
{
    const QUrl uri = _runtimeUri(host, {QStringLiteral("api"), QStringLiteral("capture"), QStringLiteral("preview"),
                                        QStringLiteral("frame.jpg")});
    RuntimeFrameLimits limits;
    // Header, chunk and body limits all take the one HTTP timeout.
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
    // No picture yet is an expected state, returned as none so that a caller can simply ask again.
    // Any other code but 200 is a failure, even a successful one such as 204.
    if (reply.statusCode == 404) {
        co_return std::nullopt;
    }
    if (reply.statusCode != 200) {
        fail(extractMessage(reply.body));
    }
    // Moves the picture out explicitly, because returning a member of a local object would
    // otherwise copy it.
    co_return std::move(reply.body);
}

// The acknowledgement type and timeout text are fixed here because starting is the only command
// this class sends.
QCoro::Task<QJsonObject> CaptureRuntimeService::_sendControlCommand(QString host, OrderedJsonObject command,
                                                                    QString serial)
{
    RuntimeControlCommand control;
    control.command = std::move(command);
    control.acknowledgementType = QStringLiteral("capture_runtime_ack");
    control.timeoutText = QStringLiteral("等待设备准备抓取采集超时");
    control.reasonText = humanizeControlReason;
    // Returns the exception without throwing it, which lets the shared exchange fail with this
    // class's type.
    control.failure = [](const QString &message) { return std::make_exception_ptr(CaptureRuntimeException(message)); };
    co_return co_await sendRuntimeControlCommand(_options.linkFactory, host, serial, std::move(control),
                                                 _options.timings.controlReplyTimeout);
}

QCoro::Task<QJsonObject> CaptureRuntimeService::_requestHealthObject(QUrl uri)
{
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
    // Has to precede the test for 400 and above, or a missing runtime would read as a passing
    // fault.
    if (response.statusCode == 404) {
        fail(kNotDeployedText);
    }
    if (response.statusCode >= 400) {
        fail(kReadFailedText);
    }
    const std::optional<QJsonObject> object = decodeUtf8Object(response.body);
    // Bad encoding, malformed JSON and a non-object all become the same exception as an HTTP
    // error, so a garbled reply during start-up costs one probe and doesn't end the wait.
    if (!object) {
        fail(kReadFailedText);
    }
    co_return *object;
}

// Trims the host before building the URL, so surrounding blanks do no harm. An empty host and one
// that gives no URL fail with different texts, both before a request is made.
QUrl CaptureRuntimeService::_runtimeUri(const QString &host, const QStringList &pathSegments) const
{
    const QString trimmed = host.trimmed();
    if (trimmed.isEmpty()) {
        fail(kEmptyHostText);
    }
    const std::optional<QUrl> uri = runtimeHttpUri(trimmed, _options.runtimePort, pathSegments);
    if (!uri) {
        fail(kReadFailedText);
    }
    return *uri;
}

QNetworkAccessManager &CaptureRuntimeService::_requireHttp() const
{
    // Callers evaluate this inside their try blocks, so the handlers there decide how a closed
    // client is reported.
    if (!_http) {
        throw HttpTransportException(QNetworkReply::OperationCanceledError, QStringLiteral("HTTP 客户端已关闭"));
    }
    return *_http;
}

} // namespace kestrix
