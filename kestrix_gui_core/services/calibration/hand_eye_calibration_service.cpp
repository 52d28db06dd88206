/*
 * Carries the calibration workflow's requests to a runtime over three channels: control commands
 * that start and stop it, size-limited HTTP calls with JSON or image replies, and a WebSocket for
 * its events. The host comes with each call, so the service remembers no current arm. An HTTP call
 * builds its address in _apiUri, goes through a request helper that settles timeouts, status codes
 * and JSON shape, and hands the object to a model's fromJson. Expected failures are turned into
 * HandEyeCalibrationException with a text for the operator. All HTTP calls share one client, which
 * dispose() closes after the zero-gravity helper, so no request should follow it.
 */
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_service.h"

#include "kestrix_gui_core/communication/bounded_json_message.h"
#include "kestrix_gui_core/models/calibration/hand_eye_calibration_exception.h"
#include "kestrix_gui_core/services/camera/runtime_frame_fetch.h"
#include "kestrix_gui_core/services/camera/runtime_http_address.h"
#include "kestrix_gui_core/utils/http_client_override.h"
#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/http_limits.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/peer_message_text.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QWebSocket>

#include <QCoroTimer>

namespace kestrix {

namespace {

using std::chrono::microseconds;
using SteadyClock = std::chrono::steady_clock;

// Answers an HTTP 404 on calls where the path itself must exist, and the API reason
// "runtime_unavailable". The control channel has its own shorter text, kControlUnsupportedText.
const QString kNotSupportedText = QStringLiteral("当前设备暂不支持手眼标定，或标定功能尚未准备好");
const QString kReadFailedText = QStringLiteral("读取标定信息失败，请稍后重试");
const QString kReadTimeoutText = QStringLiteral("读取标定信息超时");
const QString kTooLargeText = QStringLiteral("标定服务响应过大，已停止读取");
const QString kOperationFailedText = QStringLiteral("操作失败，请稍后重试");
const QString kOperationTimeoutText = QStringLiteral("操作超时，请稍后重试");
const QString kListFormatText = QStringLiteral("手眼标定列表响应格式错误");
const QString kListItemFormatText = QStringLiteral("手眼标定列表项格式错误");
const QString kDeviceChangedText = QStringLiteral("当前设备信息已变化，请重新进入标定页面");
const QString kReadyTimeoutText = QStringLiteral("等待标定准备完成超时");
const QString kControlUnsupportedText = QStringLiteral("当前设备暂不支持手眼标定");
const QString kFrameFailedText = QStringLiteral("获取实时画面失败，请稍后重试");
const QString kFrameTimeoutText = QStringLiteral("获取实时画面超时");
const QString kFrameTooLargeText = QStringLiteral("实时画面数据过大，已停止读取");
const QString kApiPrefix = QStringLiteral("api");
const QString kCalibration = QStringLiteral("calibration");

// Marked noreturn so that a branch, a catch block or a whole coroutine may end in it without a
// value: waitUntilRuntimeReady closes with it and needs no co_return after it.
[[noreturn]] void fail(const QString &message)
{
    throw HandEyeCalibrationException(message);
}

// Segments stay separate until the address is built: apiPath({"session", "start"}) gives "api",
// "calibration", "session", "start".
QStringList apiPath(std::initializer_list<QString> segments)
{
    QStringList path{kApiPrefix, kCalibration};
    path.append(QStringList(segments));
    return path;
}

// The body as a JSON document; none when it is no valid JSON.
std::optional<QJsonDocument> decodeJson(const QByteArray &body, QJsonParseError &error)
{
    // Success means valid JSON, not an object: a body of [] passes here, so each caller still has
    // to test isObject() before it reads fields.
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        return std::nullopt;
    }
    return document;
}

// Folds a missing key, a JSON null and an empty text into none, so callers have one case to handle
// for "the runtime said nothing".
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

// The object's value at this key when that is an object, else the object itself.
QJsonObject unwrapped(const QJsonObject &reply, const QString &key)
{
    // A reply of {"session": null} has no inner object, so the whole reply is returned and the
    // model's fromJson reads from that.
    const QJsonValue inner = reply.value(key);
    return inner.isObject() ? inner.toObject() : reply;
}

// Reads a list from the first of three keys that is present: the call's own, then "items", then
// "data". One item that is no object fails the whole list, so callers never get a partly read one.
// Record needs a static fromJson taking a QJsonObject.
template <typename Record> QList<Record> readList(const QJsonObject &reply, const QString &key)
{
    QJsonValue list;
    for (const QString &candidate : {key, QStringLiteral("items"), QStringLiteral("data")}) {
        // Presence decides, not type: {"cameras": null, "items": [...]} stops at "cameras" and
        // fails as a format error instead of going on to "items".
        if (reply.contains(candidate)) {
            list = reply.value(candidate);
            break;
        }
    }
    // A reply with none of the keys ends here too, because a default QJsonValue is null and not an
    // array. An empty array passes and gives an empty list.
    if (!list.isArray()) {
        fail(kListFormatText);
    }
    QList<Record> records;
    for (const QJsonValue &item : list.toArray()) {
        if (!item.isObject()) {
            fail(kListItemFormatText);
        }
        records.append(Record::fromJson(item.toObject()));
    }
    return records;
}

// The address holds the host exactly as given (up to case): nothing was trimmed, decoded or cut off.
bool isPlainHost(const QUrl &uri, const QString &host)
{
    // QUrl lower-cases hosts, so "Robot" comes back as "robot" and must still match, hence the
    // case-insensitive compare. The empty test is needed because an empty host would otherwise
    // equal itself.
    return uri.isValid() && !uri.host().isEmpty() && uri.host().compare(host, Qt::CaseInsensitive) == 0;
}

QMap<QByteArray, QByteArray> acceptJson()
{
    return {{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
}

} // namespace

HandEyeCalibrationService::HandEyeCalibrationService() : HandEyeCalibrationService(ArmActions(), Options()) {}

HandEyeCalibrationService::HandEyeCalibrationService(ArmActions actions)
    : HandEyeCalibrationService(std::move(actions), Options())
{
}

// Takes ownership of the given client; a null one is replaced by createDirectHttpClient(), so a
// new service starts with a client of its own.
HandEyeCalibrationService::HandEyeCalibrationService(ArmActions actions, Options options,
                                                     std::unique_ptr<QNetworkAccessManager> http)
    : _http(http ? std::move(http) : createDirectHttpClient()), _options(std::move(options)),
      _zeroGravity(std::move(actions))
{
    // Tests the member, since the parameter was moved from above. Filling in the default here
    // spares _sendControlCommand a check for an empty factory.
    if (!_options.linkFactory) {
        _options.linkFactory = defaultControlCommunicatorFactory;
    }
}

// A destructor cannot await, so it closes just the HTTP client; the awaited _zeroGravity.close()
// needs dispose() to have run first. After a finished dispose() this is a second call on the same
// _http.
HandEyeCalibrationService::~HandEyeCalibrationService()
{
    disposeHttpClient(_http);
}

// Gives a text for every input: no reason or an empty one counts as an unsupported device, a
// listed code gets its own text, and an unlisted code gets the general retry text.
QString HandEyeCalibrationService::humanizeControlReason(const std::optional<QString> &reason)
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("unknown_message_type"), kControlUnsupportedText},
        {QStringLiteral("arm_group_not_running"), QStringLiteral("请先正常连接机械臂后再进入手眼标定")},
        {QStringLiteral("not_connected"), QStringLiteral("请先正常连接机械臂后再进入手眼标定")},
        {QStringLiteral("runtime_start_failed"), QStringLiteral("准备标定失败，请稍后重试")},
        {QStringLiteral("runtime_not_deployed"), kControlUnsupportedText},
        {QStringLiteral("camera_disabled"), QStringLiteral("当前设备配置为未连接末端相机")},
        {QStringLiteral("not_running"), QStringLiteral("标定尚未开始")},
        {QStringLiteral("busy"), QStringLiteral("设备当前忙碌，无法启动手眼标定")},
    };
    if (!reason || reason->isEmpty()) {
        return kControlUnsupportedText;
    }
    return texts.value(*reason, QStringLiteral("暂时无法开始标定，请稍后重试"));
}

// Returns none when there is no reason, which leaves the fallback to the caller:
// extractFrameMessage goes on to the "message" field, _postObject uses kOperationFailedText. An
// unlisted code is not none; it becomes kOperationFailedText.
std::optional<QString> HandEyeCalibrationService::humanizeApiReason(const std::optional<QString> &reason)
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("runtime_unavailable"), kNotSupportedText},
        {QStringLiteral("session_not_started"), QStringLiteral("请先开始标定")},
        {QStringLiteral("result_not_ready"), QStringLiteral("当前还没有可用的标定结果")},
        {QStringLiteral("no_camera"), QStringLiteral("当前没有可用相机")},
    };
    if (!reason || reason->isEmpty()) {
        return std::nullopt;
    }
    return texts.value(*reason, kOperationFailedText);
}

// Picks the text for a failed frame request in the order reason, message, general text. A reason
// wins even when its code is unlisted: {"reason": "x", "message": "m"} shows kOperationFailedText
// and "m" is not looked at.
QString HandEyeCalibrationService::extractFrameMessage(const QByteArray &body)
{
    QJsonParseError error;
    const std::optional<QJsonDocument> document = decodeJson(body, error);
    if (!document || !document->isObject()) {
        return kFrameFailedText;
    }
    const QJsonObject object = document->object();
    if (const std::optional<QString> text = humanizeApiReason(nonEmptyTextForm(object, QStringLiteral("reason")))) {
        return *text;
    }
    if (const std::optional<QString> message = nonEmptyTextForm(object, QStringLiteral("message"))) {
        // The runtime's own wording goes through peerMessageForOperator before it is shown; when
        // that leaves nothing, the general frame text is used.
        const QString shown = peerMessageForOperator(*message);
        if (!shown.isEmpty()) {
            return shown;
        }
    }
    return kFrameFailedText;
}

// Asks for the runtime over the control channel, not HTTP, since the HTTP API belongs to the
// runtime being started. Host and serial are taken by value because the coroutine still needs them
// after it suspends, when the caller's strings may be gone.
QCoro::Task<CalibrationRuntimeStatus> HandEyeCalibrationService::startRuntime(QString host, QString serial)
{
    const OrderedJsonObject command{{QStringLiteral("type"), QStringLiteral("start_calibration_runtime")},
                                    {QStringLiteral("sn"), serial}};
    const QString acknowledgement = QStringLiteral("calibration_runtime_ack");
    const QString timeoutText = QStringLiteral("等待设备准备标定超时");
    const QJsonObject reply = co_await _sendControlCommand(acknowledgement, host, command, serial, timeoutText);
    CalibrationRuntimeStatus status = CalibrationRuntimeStatus::fromControlJson(reply);
    // A refusal arrives as a normal acknowledgement, so it has to be turned into a failure here.
    // Other statuses are returned as they are; whether the runtime is ready is found out by
    // waitUntilRuntimeReady.
    if (status.status == u"rejected") {
        fail(humanizeControlReason(status.reason));
    }
    co_return status;
}

QCoro::Task<CalibrationRuntimeStatus> HandEyeCalibrationService::stopRuntime(QString host, QString serial)
{
    const OrderedJsonObject command{{QStringLiteral("type"), QStringLiteral("stop_calibration_runtime")},
                                    {QStringLiteral("sn"), serial}};
    const QJsonObject reply = co_await _sendControlCommand(QStringLiteral("calibration_runtime_stop_ack"), host,
                                                           command, serial, QStringLiteral("结束标定超时"));
    // Unlike startRuntime, a "rejected" status is not thrown here; the caller finds it in the
    // returned status.
    co_return CalibrationRuntimeStatus::fromControlJson(reply);
}

QCoro::Task<CalibrationRuntimeStatus> HandEyeCalibrationService::fetchRuntimeHealth(QString host,
                                                                                    QString expectedSerial)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("runtime"), QStringLiteral("health")}));
    const QString timeoutText = QStringLiteral("检查设备状态超时");
    const QJsonObject reply = co_await _requestObject(uri, kNotSupportedText, timeoutText);
    CalibrationRuntimeStatus status = CalibrationRuntimeStatus::fromHealthJson(reply);
    // Guards against another device answering at the same host. A health reply without a serial is
    // accepted, as there is nothing to compare.
    if (status.serial && *status.serial != expectedSerial) {
        fail(kDeviceChangedText);
    }
    co_return status;
}

// Polls the health call until it reports ready or the time is up. Failures on the way are expected
// while the runtime starts, so they are remembered and retried, a serial mismatch included. If
// time runs out, the last remembered failure is thrown, even when later polls answered "not
// ready"; the timeout text is used when no poll failed that way.
QCoro::Task<CalibrationRuntimeStatus> HandEyeCalibrationService::waitUntilRuntimeReady(QString host, QString serial)
{
    // The steady clock keeps the limit unaffected by changes to the system time. The limit is
    // tested before each poll and does not cut one short: with a limit of 10 s, a poll begun at
    // 9.9 s runs to its end and may still return ready.
    const SteadyClock::time_point deadline = SteadyClock::now() + _options.timings.readinessTimeout;
    std::optional<HandEyeCalibrationException> remembered;
    while (SteadyClock::now() < deadline) {
        try {
            CalibrationRuntimeStatus status = co_await fetchRuntimeHealth(host, serial);
            if (status.isReady()) {
                co_return status;
            }
        } catch (const HandEyeCalibrationException &failure) {
            remembered = failure;
        }
        // Stands after the handler because C++ forbids co_await inside a catch block; this way a
        // failed poll and a "not ready" answer both wait the same interval.
        co_await QCoro::sleepFor(_options.timings.readinessPollInterval);
    }
    if (remembered) {
        throw *remembered;
    }
    fail(kReadyTimeoutText);
}

// A 404 here means the device lacks calibration, so it is a failure and not an empty list.
// Profiles and boards are read by the same pattern under their own keys.
QCoro::Task<QList<CalibrationCameraInfo>> HandEyeCalibrationService::fetchCameras(QString host)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("cameras")}));
    const QJsonObject reply = co_await _requestObject(uri, kNotSupportedText, kReadTimeoutText);
    co_return readList<CalibrationCameraInfo>(reply, QStringLiteral("cameras"));
}

QCoro::Task<QList<CalibrationProfile>> HandEyeCalibrationService::fetchProfiles(QString host)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("profiles")}));
    const QJsonObject reply = co_await _requestObject(uri, kNotSupportedText, kReadTimeoutText);
    co_return readList<CalibrationProfile>(reply, QStringLiteral("profiles"));
}

QCoro::Task<QList<CalibrationBoardPreset>> HandEyeCalibrationService::fetchBoards(QString host)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("boards")}));
    const QJsonObject reply = co_await _requestObject(uri, kNotSupportedText, kReadTimeoutText);
    co_return readList<CalibrationBoardPreset>(reply, QStringLiteral("boards"));
}

// None means the runtime answered 404, taken as "no session". Other failures throw, so a caller
// can tell an absent session from an unreadable one.
QCoro::Task<std::optional<CalibrationSessionState>> HandEyeCalibrationService::fetchCurrentSession(QString host)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("session"), QStringLiteral("current")}));
    const std::optional<QJsonObject> reply = co_await _requestOptionalObject(uri);
    if (!reply) {
        co_return std::nullopt;
    }
    co_return CalibrationSessionState::fromJson(unwrapped(*reply, QStringLiteral("session")));
}

// The session comes back either under "session" or as the bare reply; unwrapped accepts both. A
// 404 is a failure here, not "no session" as in fetchCurrentSession.
QCoro::Task<CalibrationSessionState> HandEyeCalibrationService::startSession(QString host, QString cameraId,
                                                                             QString profileId, QString boardId)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("session"), QStringLiteral("start")}));
    const OrderedJsonObject body{{QStringLiteral("cameraId"), cameraId},
                                 {QStringLiteral("profileId"), profileId},
                                 {QStringLiteral("boardId"), boardId}};
    const QJsonObject reply = co_await _postObject(uri, body);
    co_return CalibrationSessionState::fromJson(unwrapped(reply, QStringLiteral("session")));
}

QCoro::Task<void> HandEyeCalibrationService::closeSession(QString host)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("session"), QStringLiteral("close")}));
    // The reply is dropped but still checked: _postObject demands a JSON object, so a success
    // status with an empty body throws.
    co_await _postObject(uri, OrderedJsonObject());
}

QCoro::Task<QList<CalibrationSampleSummary>> HandEyeCalibrationService::fetchSamples(QString host)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("samples")}));
    const std::optional<QJsonObject> reply = co_await _requestOptionalObject(uri);
    if (!reply) {
        // A 404 becomes an empty list, so callers need no separate case for a runtime that has no
        // samples to offer.
        co_return QList<CalibrationSampleSummary>{};
    }
    co_return readList<CalibrationSampleSummary>(*reply, QStringLiteral("samples"));
}

// Returns normally just when the runtime answered with a JSON object and a status below 400;
// anything else throws, which is how a caller notices a missed beat.
QCoro::Task<void> HandEyeCalibrationService::sendRuntimeHeartbeat(QString host)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("runtime"), QStringLiteral("heartbeat")}));
    co_await _postObject(uri, OrderedJsonObject());
}

// None stands for a 404, that is no result to show; a result that exists but cannot be read throws
// instead.
QCoro::Task<std::optional<CalibrationResult>> HandEyeCalibrationService::fetchCurrentResult(QString host)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("result"), QStringLiteral("current")}));
    const std::optional<QJsonObject> reply = co_await _requestOptionalObject(uri);
    if (!reply) {
        co_return std::nullopt;
    }
    co_return CalibrationResult::fromJson(unwrapped(*reply, QStringLiteral("result")));
}

// Runs under the same httpTimeout as the short calls, so the runtime's answer with the result has
// to fit within it.
QCoro::Task<CalibrationResult> HandEyeCalibrationService::solve(QString host)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("solve")}));
    const QJsonObject reply = co_await _postObject(uri, OrderedJsonObject());
    co_return CalibrationResult::fromJson(unwrapped(reply, QStringLiteral("result")));
}

// Has to keep the same signature as rollbackResult: the controller's ResultAction holds either one
// as a pointer to member function and calls it with the host.
QCoro::Task<CalibrationResult> HandEyeCalibrationService::applyResult(QString host)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("result"), QStringLiteral("apply")}));
    const QJsonObject reply = co_await _postObject(uri, OrderedJsonObject());
    co_return CalibrationResult::fromJson(unwrapped(reply, QStringLiteral("result")));
}

QCoro::Task<CalibrationResult> HandEyeCalibrationService::rollbackResult(QString host)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("result"), QStringLiteral("rollback")}));
    const QJsonObject reply = co_await _postObject(uri, OrderedJsonObject());
    co_return CalibrationResult::fromJson(unwrapped(reply, QStringLiteral("result")));
}

// Fetches one preview image; none means 404, no frame to show at the moment. Only the timeout and
// the size limit get a text of their own here. There is no catch-all as in the JSON helpers, so
// other exceptions, such as the closed-client one from _requireHttp, reach the caller unchanged.
QCoro::Task<std::optional<QByteArray>> HandEyeCalibrationService::fetchPreviewFrameBytes(QString host)
{
    const QUrl uri = _apiUri(host, apiPath({QStringLiteral("preview"), QStringLiteral("frame.jpg")}));
    RuntimeFrameLimits limits;
    limits.headerTimeout = limits.chunkTimeout = limits.bodyTimeout = _options.timings.httpTimeout;
    limits.frameByteLimit = kFrameByteLimit;
    RuntimeFrameReply reply;
    try {
        reply = co_await fetchRuntimeFrame(_requireHttp(), uri, limits);
    } catch (const HttpTimeoutException &) {
        fail(kFrameTimeoutText);
    } catch (const HttpResponseLimitException &) {
        fail(kFrameTooLargeText);
    }
    if (reply.statusCode == 404) {
        co_return std::nullopt;
    }
    // Stricter than the JSON helpers, which accept codes below 400: a 204 has no image, so
    // anything but 200 is a failure and its body is searched for a text.
    if (reply.statusCode != 200) {
        fail(extractFrameMessage(reply.body));
    }
    co_return std::move(reply.body);
}

// Returns the socket while it is still connecting, since open() merely begins the handshake. The
// caller owns it and learns from its signals whether the connection came about.
std::unique_ptr<QWebSocket> HandEyeCalibrationService::connectEventChannel(const QString &host) const
{
    QUrl uri;
    uri.setScheme(QStringLiteral("ws"));
    // Strict mode makes QUrl reject a malformed host rather than repair it; the check below then
    // refuses it before a socket is created.
    uri.setHost(host, QUrl::StrictMode);
    if (!isPlainHost(uri, host)) {
        fail(kReadFailedText);
    }
    uri.setPort(_options.eventPort);
    uri.setPath(QStringLiteral("/ws/calibration"));
    auto channel = std::make_unique<QWebSocket>();
    // The arm's network is never reached through a system proxy.
    channel->setProxy(QNetworkProxy::NoProxy);
    // Both caps are needed: a message may be split over many frames, so a frame cap alone would
    // not bound the message. They are set before open() so that they hold from the first data on.
    channel->setMaxAllowedIncomingMessageSize(kBoundedJsonSocketMessageCap);
    channel->setMaxAllowedIncomingFrameSize(kBoundedJsonSocketMessageCap);
    channel->open(uri);
    return channel;
}

// Catches nothing: whatever the bounded decoding or fromJson throws for a bad message goes to the
// caller.
CalibrationRuntimeEvent HandEyeCalibrationService::parseEventMessage(const QString &text)
{
    return CalibrationRuntimeEvent::fromJson(decodeBoundedJsonObjectMessage(text));
}

// The first call starts the disposal and later ones wait for the same run, so the steps happen
// once however often it is called.
QCoro::Task<void> HandEyeCalibrationService::dispose()
{
    if (!_pendingDisposal.isValid()) {
        _pendingDisposal = share(_disposeOnce());
    }
    // Awaits a copy held in the coroutine's own frame, so the wait does not lean on the member.
    // _disposeOnce itself still uses members after its wait, so the service must be kept alive
    // until disposal ends, as the preview provider's task does.
    const SharedFuture<void> disposal = _pendingDisposal;
    co_await disposal;
}

QCoro::Task<void> HandEyeCalibrationService::_disposeOnce()
{
    std::exception_ptr failure;
    try {
        co_await _zeroGravity.close();
    } catch (...) {
        // The failure is held back so that the HTTP client is closed in either case, and rethrown
        // afterwards so that the caller still hears of it.
        failure = std::current_exception();
    }
    disposeHttpClient(_http);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// Bundles what differs between start and stop: the command, the acknowledgement type to wait for
// and the timeout text. Waits under controlReplyTimeout, not the HTTP limit.
QCoro::Task<QJsonObject> HandEyeCalibrationService::_sendControlCommand(QString acknowledgementType, QString host,
                                                                        OrderedJsonObject command, QString serial,
                                                                        QString timeoutText)
{
    RuntimeControlCommand control;
    control.command = std::move(command);
    control.acknowledgementType = std::move(acknowledgementType);
    control.timeoutText = std::move(timeoutText);
    control.reasonText = humanizeControlReason;
    // Makes failures of the shared sender this service's own exception type, so callers can catch
    // them together with those thrown by fail().
    control.failure = [](const QString &message) {
        return std::make_exception_ptr(HandEyeCalibrationException(message));
    };
    co_return co_await sendRuntimeControlCommand(_options.linkFactory, host, serial, std::move(control),
                                                 _options.timings.controlReplyTimeout);
}

// GET for replies that must exist and be an object. The caller supplies the texts for 404 and
// timeout, as those depend on what was asked; the other failures share general texts.
QCoro::Task<QJsonObject> HandEyeCalibrationService::_requestObject(QUrl uri, QString notFoundText, QString timeoutText)
{
    const microseconds limit(_options.timings.httpTimeout);
    HttpResponse response;
    try {
        response =
            co_await getHttpResponseWithLimit(_requireHttp(), uri, limit, limit, limit, kJsonByteLimit, acceptJson());
    } catch (const HttpTimeoutException &) {
        fail(timeoutText);
    } catch (const HttpResponseLimitException &) {
        fail(kTooLargeText);
    } catch (...) {
        // Also covers the closed-client exception, because _requireHttp is called inside the try.
        fail(kReadFailedText);
    }
    // Has to come before the general test, since 404 is also at least 400: a 404 gives
    // notFoundText, a 500 gives kReadFailedText. Codes below 400 are not told apart and go on to
    // the JSON check.
    if (response.statusCode == 404) {
        fail(notFoundText);
    }
    if (response.statusCode >= 400) {
        fail(kReadFailedText);
    }
    QJsonParseError error;
    const std::optional<QJsonDocument> document = decodeJson(response.body, error);
    if (!document) {
        // Invalid JSON leaves as a FormatException carrying the parser's reason, not through
        // fail() as the cases around it do. Valid JSON that is no object gets the general read
        // text below.
        throw FormatException(QStringLiteral("标定服务响应不是有效的 JSON：") + error.errorString());
    }
    if (!document->isObject()) {
        fail(kReadFailedText);
    }
    co_return document->object();
}

// GET for things that may not exist yet: 404 gives none instead of a failure. Invalid JSON is
// reported with the general read text here, without the parser's reason.
QCoro::Task<std::optional<QJsonObject>> HandEyeCalibrationService::_requestOptionalObject(QUrl uri)
{
    const microseconds limit(_options.timings.httpTimeout);
    HttpResponse response;
    try {
        response =
            co_await getHttpResponseWithLimit(_requireHttp(), uri, limit, limit, limit, kJsonByteLimit, acceptJson());
    } catch (const HttpTimeoutException &) {
        fail(kReadTimeoutText);
    } catch (const HttpResponseLimitException &) {
        fail(kTooLargeText);
    } catch (...) {
        fail(kReadFailedText);
    }
    if (response.statusCode == 404) {
        co_return std::nullopt;
    }
    if (response.statusCode >= 400) {
        fail(kReadFailedText);
    }
    QJsonParseError error;
    const std::optional<QJsonDocument> document = decodeJson(response.body, error);
    if (!document || !document->isObject()) {
        fail(kReadFailedText);
    }
    co_return document->object();
}

// POST for operations; calls without parameters send an empty object. Failures use the operation
// texts rather than the read texts.
QCoro::Task<QJsonObject> HandEyeCalibrationService::_postObject(QUrl uri, OrderedJsonObject body)
{
    const microseconds limit(_options.timings.httpTimeout);
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.networkRequest.setUrl(uri);
    request.networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.body = body.toJsonText().toUtf8();
    HttpResponse response;
    try {
        response =
            co_await sendHttpRequestWithLimit(_requireHttp(), std::move(request), limit, limit, limit, kJsonByteLimit);
    } catch (const HttpTimeoutException &) {
        fail(kOperationTimeoutText);
    } catch (const HttpResponseLimitException &) {
        fail(kTooLargeText);
    } catch (...) {
        fail(kOperationFailedText);
    }
    // Decided by the status alone; a reason in the body of a 404 is not read.
    if (response.statusCode == 404) {
        fail(kNotSupportedText);
    }
    QJsonParseError error;
    // Parsed before the status is judged, because an error reply may carry a reason. A 409 with
    // {"reason": "session_not_started"} shows the text asking to start calibration first; a 500
    // with an unreadable body falls back to kOperationFailedText.
    const std::optional<QJsonDocument> document = decodeJson(response.body, error);
    const bool isObject = document && document->isObject();
    if (response.statusCode >= 400) {
        const std::optional<QString> reason =
            isObject ? nonEmptyTextForm(document->object(), QStringLiteral("reason")) : std::nullopt;
        fail(humanizeApiReason(reason).value_or(kOperationFailedText));
    }
    if (!isObject) {
        fail(kOperationFailedText);
    }
    co_return document->object();
}

// Runs before anything is sent, so a refused host causes no traffic. It fails with the read text
// even when the call is an operation such as solve.
QUrl HandEyeCalibrationService::_apiUri(const QString &host, const QStringList &pathSegments) const
{
    // The host as the selected-robot record holds it: untrimmed, and refused unless it is a plain host.
    const std::optional<QUrl> uri = runtimeHttpUri(host, _options.runtimePort, pathSegments);
    if (!uri || !isPlainHost(*uri, host)) {
        fail(kReadFailedText);
    }
    return *uri;
}

// The single way to the client for requests; asking here each time catches a client that is
// already gone. The JSON helpers turn this exception into their own texts.
QNetworkAccessManager &HandEyeCalibrationService::_requireHttp() const
{
    if (!_http) {
        throw HttpTransportException(QNetworkReply::OperationCanceledError, QStringLiteral("HTTP 客户端已关闭"));
    }
    return *_http;
}

} // namespace kestrix
