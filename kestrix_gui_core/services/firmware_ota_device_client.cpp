// The device side of FirmwareOtaService: the controller's update service over plain HTTP through the no-proxy
// client ("/ota/info", "/ota/status", "/ota/preflight", "/ota/upload", "/ota/apply").
#include "kestrix_gui_core/services/firmware_ota_service.h"

#include "kestrix_gui_core/communication/link_json.h"
#include "kestrix_gui_core/models/device_updater_migration_required.h"
#include "kestrix_gui_core/models/firmware_ota_exception.h"
#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/http_limits.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QFile>
#include <QHash>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>

namespace kestrix {

namespace {

// Each device call here builds a URL, sends one request through the no-proxy client, caps the
// reply at kReplyByteLimit and decodes a JSON object from it. Reads need status 200 exactly and
// return a model; preflight, upload and apply pass through one acceptance check and return
// nothing. The three calls that take a manifest compare its product with the service's own before
// anything is sent. Timeouts and oversized replies become FirmwareOtaException with Chinese text,
// while other errors of the HTTP helpers pass through unchanged. No progress through the update
// steps is recorded here, so their order is the caller's to keep.
const QString kTooLargeText = QStringLiteral("设备响应过大，已停止读取");
const QString kNotJsonText = QStringLiteral("设备响应不是有效的 JSON");

// Being noreturn, it can end a catch block or a branch of a coroutine that must yield a value,
// with no co_return after it.
[[noreturn]] void fail(const QString &message)
{
    throw FirmwareOtaException(message);
}

// A package file as the upload body: reads pass straight through to the file, and every read reports how far
// into the file the request has got, which is the upload's progress.
class ProgressReportingFile : public QIODevice {
public:
    // Only stores the path and callback; nothing touches the disk until open. The parent owns the
    // object, which lets the form carry the file along with it.
    ProgressReportingFile(const QString &path, FirmwareOtaService::ProgressCallback onProgress, QObject *parent)
        : QIODevice(parent), _file(path), _onProgress(std::move(onProgress))
    {
    }

    // The file is opened first, so this device never counts as open over a file that failed. The
    // file's error text is copied because _sendMultipart reads it from this object, not from the
    // inner file.
    bool open(OpenMode mode) override
    {
        if (!_file.open(mode)) {
            setErrorString(_file.errorString());
            return false;
        }
        return QIODevice::open(mode);
    }
    void close() override
    {
        QIODevice::close();
        _file.close();
    }
    // The device is not sequential, and for such a device the base class would answer 0. The form
    // needs the real length to work out the request's Content-Length.
    qint64 size() const override { return _file.size(); }
    // The base class keeps a position of its own while readData reads at the file's, so both have
    // to move together, for instance when the network stack rewinds the body. Progress reported
    // after a rewind can be lower than before.
    bool seek(qint64 position) override { return QIODevice::seek(position) && _file.seek(position); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 read = _file.read(data, maxSize);
        // A result of 0 or -1 goes back to the caller as it is, with no progress report.
        if (read > 0) {
            _report(_file.pos());
        }
        return read;
    }
    // The base class demands an override; -1 refuses every write, as the package is only ever
    // read.
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    // Turns a file position into a fraction: 2000 of 8000 bytes gives 0.25. An empty file is
    // skipped, which also avoids dividing by zero. The callback is copied into the queued call,
    // and that call is dropped if this device is destroyed before it runs.
    void _report(qint64 sent)
    {
        const qint64 length = _file.size();
        if (length <= 0 || !_onProgress) {
            return;
        }
        // The length is read afresh for each report, so the clamp keeps the fraction within 0 and
        // 1 even if the file changes size while it is being sent.
        const double fraction = std::clamp(static_cast<double>(sent) / static_cast<double>(length), 0.0, 1.0);
        // The network stack may read from its own thread; the operator's progress is reported on ours.
        QMetaObject::invokeMethod(this, [callback = _onProgress, fraction] { callback(fraction); });
    }

    QFile _file;
    FirmwareOtaService::ProgressCallback _onProgress;
};

// The name goes into the quoted header without escaping, so it must hold no quotation mark; the
// callers pass fixed literals.
QHttpPart textPart(const QString &name, const QString &value)
{
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"").arg(name).toUtf8());
    part.setBody(value.toUtf8());
    return part;
}

QNetworkRequest deviceRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // Qt then hands a 3xx answer back as the reply instead of following it, so a request or a
    // package goes to no other host than the one addressed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

} // namespace

// Setting the parts one by one leaves the host's syntax to QUrl, including the brackets an IPv6
// host needs. The path must start with a slash because a host is set.
QUrl FirmwareOtaService::_deviceUrl(const QString &host, int port, const QString &path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(host.trimmed());
    url.setPort(port);
    url.setPath(path);
    return url;
}

void FirmwareOtaService::_requireProduct(const FirmwareOtaManifest &manifest) const
{
    if (manifest.product() != _product) {
        fail(QStringLiteral("固件产品与当前应用不匹配"));
    }
}

// One limit, the request timing, fills all three time bounds of the helper. The status code is not
// judged here; each caller does that with its own text.
QCoro::Task<HttpResponse> FirmwareOtaService::_getDeviceResponse(QUrl url, QString timeoutText)
{
    HttpRequest request;
    request.networkRequest = deviceRequest(url);
    request.networkRequest.setRawHeader("Accept", "application/json");
    try {
        QCoro::Task<HttpResponse> sending =
            sendHttpRequestWithLimit(_requireClient(_noProxyClient), std::move(request), _timings.request,
                                     _timings.request, _timings.request, kReplyByteLimit);
        // The await has to stay inside the try block: the helper's exceptions surface here, and
        // handing the task on unawaited would bypass both handlers.
        co_return co_await std::move(sending);
    } catch (const HttpTimeoutException &) {
        fail(timeoutText);
    } catch (const HttpResponseLimitException &) {
        fail(kTooLargeText);
    }
}

// Same error mapping as the GET, but the caller chooses the limit, since apply has a timing of its
// own while preflight uses the ordinary one.
QCoro::Task<HttpResponse> FirmwareOtaService::_postDeviceResponse(QUrl url, OrderedJsonObject body,
                                                                  std::chrono::milliseconds limit, QString timeoutText)
{
    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.networkRequest = deviceRequest(url);
    request.networkRequest.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.body = body.toJsonText().toUtf8();
    try {
        QCoro::Task<HttpResponse> sending = sendHttpRequestWithLimit(_requireClient(_noProxyClient), std::move(request),
                                                                     limit, limit, limit, kReplyByteLimit);
        co_return co_await std::move(sending);
    } catch (const HttpTimeoutException &) {
        fail(timeoutText);
    } catch (const HttpResponseLimitException &) {
        fail(kTooLargeText);
    }
}

// Two failures stay distinct: text that does not parse raises FormatException, while valid JSON of
// another shape, such as [1], raises FirmwareOtaException with the caller's text.
QJsonObject FirmwareOtaService::_decodeObject(const QByteArray &body, const QString &notObjectText)
{
    const std::optional<QJsonValue> decoded = parseJsonText(QString::fromUtf8(body));
    if (!decoded) {
        throw FormatException(kNotJsonText);
    }
    if (!decoded->isObject()) {
        fail(notObjectText);
    }
    return decoded->toObject();
}

// An absent or null reason gives no value; a reason that is not a string is turned into text
// rather than dropped.
std::optional<QString> FirmwareOtaService::_responseReason(const QJsonObject &reply)
{
    const auto textOf = [&reply](const QString &key) -> std::optional<QString> {
        const QJsonValue value = reply.value(key);
        if (value.isUndefined() || value.isNull()) {
            return std::nullopt;
        }
        return jsonTextForm(value);
    };
    std::optional<QString> reason = textOf(QStringLiteral("reason"));
    // The detail replaces the general code: reason "busy" with busyReason "ota_in_progress" yields
    // "ota_in_progress". A busyReason that is present but null clears the reason, and the operator
    // then sees the plain failure text.
    if (reason == QLatin1String("busy") && reply.contains(QStringLiteral("busyReason"))) {
        reason = textOf(QStringLiteral("busyReason"));
    }
    return reason;
}

// Several codes share one text on purpose of display only, so the result cannot be mapped back to
// a code.
QString FirmwareOtaService::_humanizeReason(const std::optional<QString> &reason)
{
    static const QHash<QString, QString> texts{
        {QStringLiteral("busy"), QStringLiteral("设备当前忙碌，请先断开连接并停止机械臂进程")},
        {QStringLiteral("arm_group_running"), QStringLiteral("设备仍在运行机械臂进程，请先断开并停止控制")},
        {QStringLiteral("motion_interlock_busy"), QStringLiteral("机械臂或腰部仍持有运动控制权，无法进入升级维护状态")},
        {QStringLiteral("ota_in_progress"), QStringLiteral("设备已有 OTA 任务在执行")},
        {QStringLiteral("downgrade_not_allowed"), QStringLiteral("目标版本不高于当前版本，已拒绝降级")},
        {QStringLiteral("bootstrap_too_old"), QStringLiteral("设备基座版本过旧，需要先人工升级基座")},
        {QStringLiteral("insufficient_space"), QStringLiteral("设备剩余空间不足，无法执行升级")},
        {QStringLiteral("arch_mismatch"), QStringLiteral("升级包架构与设备不匹配")},
        {QStringLiteral("target_platform_mismatch"), QStringLiteral("升级包目标平台与当前设备不匹配")},
        {QStringLiteral("invalid_target_platform"), QStringLiteral("设备拒绝了无效的目标平台参数")},
        {QStringLiteral("sha256_mismatch"), QStringLiteral("升级包校验失败，SHA256 不匹配")},
        {QStringLiteral("package_not_uploaded"), QStringLiteral("设备端未找到已上传的升级包")},
        {QStringLiteral("invalid_request"), QStringLiteral("升级请求参数不完整")},
        {QStringLiteral("request_too_large"), QStringLiteral("升级请求超过设备允许大小")},
        {QStringLiteral("package_too_large"), QStringLiteral("升级请求超过设备允许大小")},
        {QStringLiteral("product_identity_missing"), QStringLiteral("固件产品与设备不匹配")},
        {QStringLiteral("product_kind_mismatch"), QStringLiteral("固件产品与设备不匹配")},
        {QStringLiteral("controlled_updater_migration_required"), QStringLiteral("请先由维护人员安装产品升级程序")},
        {QStringLiteral("device_identity_invalid"), QStringLiteral("设备身份或板型校验失败，请检查配置")},
        {QStringLiteral("controller_identity_mismatch"), QStringLiteral("设备身份或板型校验失败，请检查配置")},
        {QStringLiteral("board_identity_unavailable"), QStringLiteral("设备身份或板型校验失败，请检查配置")},
        {QStringLiteral("rollback_failed"), QStringLiteral("升级失败且旧版本未通过恢复检查，请联系维护人员")},
        {QStringLiteral("rolled_back"), QStringLiteral("升级失败，设备已自动回滚到上一版本")},
    };
    // These cases say nothing beyond the failure itself, so nothing is appended.
    if (!reason || reason->isEmpty() || *reason == QLatin1String("failed")) {
        return QStringLiteral("升级失败");
    }
    // An unknown code stays visible: "disk_error" becomes "升级失败：disk_error".
    return texts.value(*reason, QStringLiteral("升级失败：") + *reason);
}

// The body is decoded before the status is looked at, so an HTML error page with status 500 is
// reported as invalid JSON, not as a refusal.
void FirmwareOtaService::_requireAccepted(const HttpResponse &response)
{
    const QJsonObject reply = _decodeObject(response.body, QStringLiteral("设备响应格式错误"));
    // Both conditions must hold, and "ok" must be the boolean true; the string "true" or the
    // number 1 counts as a refusal. A 200 reply with "ok": false therefore still fails, with its
    // reason.
    if (response.statusCode < 400 && reply.value(QStringLiteral("ok")) == QJsonValue(true)) {
        return;
    }
    fail(_humanizeReason(_responseReason(reply)));
}

// Returns only for a device on a newer updater protocol. A legacy device always ends in an
// exception, either a product mismatch or the migration request.
QCoro::Task<DeviceOtaInfo> FirmwareOtaService::fetchDeviceInfo(QString host, int port)
{
    QCoro::Task<HttpResponse> asking = _getDeviceResponse(_deviceUrl(host, port, QStringLiteral("/ota/info")),
                                                          QStringLiteral("读取设备 OTA 信息超时"));
    const HttpResponse response = co_await std::move(asking);
    if (response.statusCode != 200) {
        fail(QStringLiteral("读取设备 OTA 信息失败：HTTP ") + QString::number(response.statusCode));
    }
    const QJsonObject json = _decodeObject(response.body, QStringLiteral("设备 OTA 信息格式错误"));
    const QJsonValue protocol = json.value(QStringLiteral("updaterProtocol"));
    // A missing protocol or the number 1 means legacy. Anything else, including null or the string
    // "1", goes to the current parser.
    if (!protocol.isUndefined() && protocol != QJsonValue(1)) {
        DeviceOtaInfo info = DeviceOtaInfo::fromJson(json);
        if (info.product() != _product) {
            fail(QStringLiteral("设备产品与当前应用不匹配"));
        }
        co_return info;
    }
    // An absent key passes, since a legacy reply may not name its product; a key that is present
    // but null or different does not.
    const auto matchesWhenPresent = [&json, this](const QString &key) {
        return !json.contains(key) || json.value(key) == QJsonValue(_product);
    };
    if (_product != QLatin1String("pelbay") || !matchesWhenPresent(QStringLiteral("product")) ||
        !matchesWhenPresent(QStringLiteral("releaseProduct"))) {
        fail(QStringLiteral("设备产品与当前应用不匹配"));
    }
    // The exception carries what the legacy device reported, so the caller can still use it.
    throw DeviceUpdaterMigrationRequired(LegacyDeviceOtaInfo::fromJson(json));
}

QCoro::Task<DeviceOtaStatus> FirmwareOtaService::fetchStatus(QString host, int port)
{
    QCoro::Task<HttpResponse> asking =
        _getDeviceResponse(_deviceUrl(host, port, QStringLiteral("/ota/status")), QStringLiteral("查询 OTA 状态超时"));
    const HttpResponse response = co_await std::move(asking);
    if (response.statusCode != 200) {
        fail(QStringLiteral("查询 OTA 状态失败：HTTP ") + QString::number(response.statusCode));
    }
    co_return DeviceOtaStatus::fromJson(_decodeObject(response.body, QStringLiteral("设备 OTA 状态格式错误")));
}

// Describes the package without sending it, so the device can refuse it before the upload.
QCoro::Task<void> FirmwareOtaService::preflight(QString host, FirmwareOtaManifest manifest, int port)
{
    _requireProduct(manifest);
    const OrderedJsonObject body{{QStringLiteral("targetVersion"), manifest.targetVersion()},
                                 {QStringLiteral("sha256"), manifest.sha256()},
                                 {QStringLiteral("size"), manifest.size()},
                                 {QStringLiteral("arch"), manifest.arch()},
                                 {QStringLiteral("targetPlatform"), manifest.targetPlatform()},
                                 {QStringLiteral("product"), _product},
                                 {QStringLiteral("minBootstrapVersion"), manifest.minBootstrapVersion()}};
    QCoro::Task<HttpResponse> sending = _postDeviceResponse(_deviceUrl(host, port, QStringLiteral("/ota/preflight")),
                                                            body, _timings.request, QStringLiteral("升级前检查超时"));
    _requireAccepted(co_await std::move(sending));
}

// A timeout leaves the outcome unknown, because the device may have gone on applying the update;
// hence the text sends the operator to the status query.
QCoro::Task<void> FirmwareOtaService::apply(QString host, FirmwareOtaManifest manifest, int port)
{
    _requireProduct(manifest);
    const OrderedJsonObject body{{QStringLiteral("targetVersion"), manifest.targetVersion()},
                                 {QStringLiteral("targetPlatform"), manifest.targetPlatform()},
                                 {QStringLiteral("product"), _product},
                                 {QStringLiteral("minBootstrapVersion"), manifest.minBootstrapVersion()}};
    QCoro::Task<HttpResponse> sending =
        _postDeviceResponse(_deviceUrl(host, port, QStringLiteral("/ota/apply")), body, _timings.apply,
                            QStringLiteral("应用升级超时，请稍后查询设备 OTA 状态"));
    _requireAccepted(co_await std::move(sending));
}

QCoro::Task<void> FirmwareOtaService::uploadPackage(QString host, FirmwareOtaManifest manifest,
                                                    ProgressCallback onProgress, QString filePath, int port)
{
    _requireProduct(manifest);
    QCoro::Task<HttpResponse> sending =
        _sendMultipart(_deviceUrl(host, port, QStringLiteral("/ota/upload")), manifest, filePath, onProgress);
    _requireAccepted(co_await std::move(sending));
    // Reads can already have reported 1.0 before the device answered. This last report comes only
    // after acceptance, and is the only one an empty file gets.
    if (onProgress) {
        onProgress(1.0);
    }
}

// Sends through the client directly, because the body is streamed from disk, then waits in two
// stages: for the response head, and for the rest of the reply.
QCoro::Task<HttpResponse> FirmwareOtaService::_sendMultipart(QUrl url, FirmwareOtaManifest manifest, QString filePath,
                                                             ProgressCallback onProgress)
{
    auto form = std::make_unique<QHttpMultiPart>(QHttpMultiPart::FormDataType);
    // Parts go out in the order they are appended, so the device receives these fields ahead of
    // the package bytes.
    form->append(textPart(QStringLiteral("targetVersion"), manifest.targetVersion()));
    form->append(textPart(QStringLiteral("sha256"), manifest.sha256()));
    form->append(textPart(QStringLiteral("targetPlatform"), manifest.targetPlatform()));
    form->append(textPart(QStringLiteral("product"), _product));
    // The form is the parent, so if opening fails, the exception frees the file together with the
    // form.
    auto *package = new ProgressReportingFile(filePath, std::move(onProgress), form.get());
    if (!package->open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("无法读取升级包：") + package->errorString());
    }
    QHttpPart filePart;
    filePart.setHeader(
        QNetworkRequest::ContentDispositionHeader,
        QStringLiteral("form-data; name=\"package\"; filename=\"%1\"").arg(manifest.packageFileName()).toUtf8());
    filePart.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    // The part does not take ownership of the device, which must stay open and alive until the
    // request ends.
    filePart.setBodyDevice(package);
    form->append(filePart);

    HttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.networkRequest = deviceRequest(url);
    // The guarded pointer turns null if the reply is deleted during a wait, which the check after
    // the first wait relies on.
    QPointer<QNetworkReply> reply = _requireClient(_noProxyClient).post(request.networkRequest, form.get());
    // The form (and the file it reads) lives exactly as long as the request.
    form.release()->setParent(reply);
    // Runs on every way out, success included. Aborting stops a transfer still in progress, and
    // deleting the reply later also frees its children, the form and the file.
    const auto release = qScopeGuard([reply] {
        if (reply) {
            reply->abort();
            reply->deleteLater();
        }
    });
    try {
        QCoro::Task<void> head = waitForHttpResponseHead(reply, _timings.uploadHead);
        co_await std::move(head);
    } catch (const HttpTimeoutException &) {
        fail(QStringLiteral("上传升级包超时，请检查网络连接后重试"));
    }
    // The reply can vanish while this coroutine is suspended, for example when its network manager
    // is destroyed; reading from it would then use a null pointer.
    if (!reply) {
        fail(QStringLiteral("固件升级服务已关闭"));
    }
    try {
        QCoro::Task<HttpResponse> reading = readHttpStreamedResponseWithLimit(
            reply, _timings.request, _timings.uploadBody, kReplyByteLimit, std::move(request));
        co_return co_await std::move(reading);
    } catch (const HttpTimeoutException &) {
        fail(QStringLiteral("等待设备确认上传结果超时"));
    } catch (const HttpResponseLimitException &) {
        fail(QStringLiteral("设备上传确认响应过大"));
    }
}

} // namespace kestrix
