/*
 * Downloads a model file in two steps: the metadata for a serial, then the file that the metadata
 * points to. Both requests go through _get, which checks the address and maps failures to protocol
 * exceptions, and _send, which applies the waits and the size limit and accepts only status 200.
 * The published size and digest must pass the metadata check before they are used to limit and
 * verify the second response. The disposed flag and the network client are shared by all requests,
 * so disposing ends running ones and blocks new ones.
 */
#include "kestrix_gui_core/services/urdf_transfer_service.h"

#include "kestrix_gui_core/models/arm_replacement_protocol_exception.h"
#include "kestrix_gui_core/utils/http_limits.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QStringDecoder>
#include <QUrlQuery>
#include <QXmlStreamReader>

namespace kestrix {

namespace {

const QString kMetadataInvalid = QStringLiteral("urdf_metadata_invalid");
const QString kDownloadFailed = QStringLiteral("urdf_download_failed");
const QString kVerifyFailed = QStringLiteral("urdf_verify_failed");
const QString kTooLarge = QStringLiteral("模型响应超过允许大小。");
const QString kMetadataMismatch = QStringLiteral("公网模型元数据无效或序列号不匹配。");
const QString kNotUrdf = QStringLiteral("下载的模型不是有效的 URDF XML。");

bool isSafeHttpsUrl(const QUrl &url)
{
    // Applied to the configured origin as well as to the address the server supplies. Addresses
    // with a user name or password in them are refused too.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() && url.userInfo().isEmpty();
}

bool isLowerHexDigest(const QJsonValue &value)
{
    // Upper-case digits are refused because the digest is later compared as exact text with the
    // lower-case output of toHex.
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    return value.isString() && digest.match(value.toString()).hasMatch();
}

bool isBoundedText(const QJsonValue &value, qsizetype limit)
{
    if (!value.isString()) {
        return false;
    }
    const QString text = value.toString();
    // Blank text counts as empty, but the limit applies to the untrimmed length.
    return !text.trimmed().isEmpty() && text.size() <= limit;
}

bool isSizeInRange(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return false;
    }
    const double number = value.toDouble();
    // A fractional number falls back to -1 and so differs from `number`: 1024.5 is refused, 1024
    // passes. The range matters because this value becomes the byte limit of the file request;
    // 524288 is the largest accepted.
    const qint64 integer = value.toInteger(-1);
    return number == static_cast<double>(integer) && integer >= 1 && integer <= UrdfTransferService::kModelFileLimit;
}

bool metadataMatches(const QJsonObject &metadata, const QString &serial)
{
    // The length test comes first so that left(8) really yields eight characters: "AB12CD34EF"
    // needs the short form "AB12CD34". A missing key reads as undefined and fails its check. The
    // comparison is case-sensitive, so the metadata must carry the serial in upper case, as
    // download() normalizes it.
    return serial.size() >= 8 && metadata.value(QLatin1String("full_sn")) == QJsonValue(serial) &&
           metadata.value(QLatin1String("short_sn")) == QJsonValue(serial.left(8)) &&
           isSizeInRange(metadata.value(QLatin1String("size"))) &&
           isLowerHexDigest(metadata.value(QLatin1String("sha256"))) &&
           metadata.value(QLatin1String("download_url")).isString() &&
           metadata.value(QLatin1String("download_url")).toString().size() <= 2048 &&
           isBoundedText(metadata.value(QLatin1String("release_version")), 256) &&
           isBoundedText(metadata.value(QLatin1String("eef_name")), 256);
}

// The XML failure of a model file, or an empty text when it is a DOCTYPE-free document with a "robot" root.
QString urdfProblem(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        return QStringLiteral("model file is not UTF-8");
    }
    QXmlStreamReader reader(text);
    bool rootSeen = false;
    // Reads on after the root element so that a broken or cut-off tail is found as well; atEnd()
    // also turns true on an error, which is picked up after the loop. The root is compared by
    // qualified name, so a prefixed "x:robot" is refused.
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.tokenType() == QXmlStreamReader::DTD) {
            return QStringLiteral("document type declaration present");
        }
        if (reader.isStartElement() && !rootSeen) {
            rootSeen = true;
            if (reader.qualifiedName() != QLatin1String("robot")) {
                return QStringLiteral("root element is ") + reader.qualifiedName().toString();
            }
        }
    }
    if (reader.hasError()) {
        return reader.errorString();
    }
    return rootSeen ? QString() : QStringLiteral("no root element");
}

} // namespace

UrdfTransferService::UrdfTransferService(QUrl origin, QList<QSslCertificate> extraCaCertificates, Timings timings)
    : _origin(std::move(origin)), _extraCaCertificates(std::move(extraCaCertificates)), _timings(timings),
      _client(std::make_unique<QNetworkAccessManager>())
{
}

UrdfTransferService::~UrdfTransferService()
{
    dispose();
}

void UrdfTransferService::dispose()
{
    if (_disposed) {
        return;
    }
    // Set before the aborts because abort() emits finished() on the spot and may resume a waiting
    // download; any request that it then tries to start fails in _send.
    _disposed = true;
    // The manager is the parent of the replies it creates, so its children are the requests in
    // flight.
    for (QNetworkReply *reply : _client->findChildren<QNetworkReply *>()) {
        reply->abort();
    }
}

void UrdfTransferService::_fail(const QString &reason, const QString &message, const QString &detail)
{
    throw ArmReplacementProtocolException(reason, message, detail.left(kDetailLimit));
}

QCoro::Task<QJsonObject> UrdfTransferService::download(QString serial)
{
    // " ab12cd34 " is requested, and compared with the metadata, as "AB12CD34".
    const QString normalized = serial.trimmed().toUpper();
    QUrl metadataUrl = _origin;
    metadataUrl.setPath(QStringLiteral("/api/urdf/current"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("sn"), normalized);
    metadataUrl.setQuery(query);
    const QByteArray metadataBytes = co_await _get(metadataUrl, kMetadataLimit, true);

    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(metadataBytes, &parseError);
    if (!document.isObject()) {
        _fail(kMetadataInvalid, QStringLiteral("公网模型元数据无效。"),
              parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                           : QStringLiteral("metadata is not a JSON object"));
    }
    const QJsonObject metadata = document.object();
    if (!metadataMatches(metadata, normalized)) {
        _fail(kMetadataInvalid, kMetadataMismatch);
    }
    const QUrl fileUrl(metadata.value(QLatin1String("download_url")).toString(), QUrl::StrictMode);
    if (!isSafeHttpsUrl(fileUrl)) {
        _fail(kMetadataInvalid, QStringLiteral("模型下载地址必须使用 HTTPS。"));
    }
    const qint64 size = metadata.value(QLatin1String("size")).toInteger();
    // The published size serves as the limit, so an oversized body already fails in _get; the
    // comparison below finds one that is too short.
    const QByteArray file = co_await _get(fileUrl, size, false);
    const QString digest = QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());
    if (file.size() != size || digest != metadata.value(QLatin1String("sha256")).toString()) {
        _fail(kVerifyFailed, QStringLiteral("下载的模型文件大小或 SHA256 校验失败。"));
    }
    if (const QString problem = urdfProblem(file); !problem.isEmpty()) {
        _fail(kVerifyFailed, kNotUrdf, problem);
    }
    QJsonObject ordered;
    // Copies just these seven values, so further fields sent by the server do not reach the
    // caller.
    for (const char *key : {"full_sn", "short_sn", "release_version", "eef_name", "sha256", "size", "download_url"}) {
        ordered.insert(QLatin1String(key), metadata.value(QLatin1String(key)));
    }
    co_return QJsonObject{{QStringLiteral("metadata"), ordered},
                          {QStringLiteral("data_base64"), QString::fromLatin1(file.toBase64())}};
}

QCoro::Task<QByteArray> UrdfTransferService::_get(QUrl uri, qint64 limit, bool metadata)
{
    if (!isSafeHttpsUrl(uri)) {
        _fail(kMetadataInvalid, QStringLiteral("模型服务地址必须使用 HTTPS。"));
    }
    try {
        // Awaited inside the try so that failures of the running request reach the handlers below.
        co_return co_await _send(std::move(uri), limit, metadata);
    } catch (const ArmReplacementProtocolException &) {
        // Keeps the reason chosen in _send, such as "urdf_not_published", instead of replacing it
        // with the general download failure.
        throw;
    } catch (const HttpResponseLimitException &) {
        // Metadata over its own limit ends here too, so it is reported as a verification failure
        // like an oversized file.
        _fail(kVerifyFailed, kTooLarge);
    } catch (const std::exception &error) {
        _fail(kDownloadFailed, QStringLiteral("GUI 下载模型失败，请检查本机网络、时间和证书。"),
              QString::fromUtf8(error.what()));
    }
}

QCoro::Task<QByteArray> UrdfTransferService::_send(QUrl uri, qint64 limit, bool metadata)
{
    // Also stops a download that was disposed between its metadata and file requests.
    if (_disposed) {
        _fail(kDownloadFailed, QStringLiteral("GUI 下载模型失败，请检查本机网络、时间和证书。"),
              QStringLiteral("transfer service disposed"));
    }
    HttpRequest request;
    request.networkRequest.setUrl(uri);
    // Redirects are not followed: a 3xx answer arrives as an ordinary response and fails the
    // status check below. Otherwise a request could end at an address that isSafeHttpsUrl has not
    // checked.
    request.networkRequest.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                                        QNetworkRequest::ManualRedirectPolicy);
    if (!_extraCaCertificates.isEmpty()) {
        // Works on a copy of the default configuration, so the extra certificates do not affect
        // other connections of the process.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(_extraCaCertificates);
        request.networkRequest.setSslConfiguration(tls);
    }
    using std::chrono::microseconds;
    const HttpResponse response =
        co_await sendHttpRequestWithLimit(*_client, std::move(request), microseconds(_timings.gap),
                                          microseconds(_timings.body), microseconds(_timings.head), limit);
    if (response.statusCode != 200) {
        // Only for metadata does 404 mean that no model is published; a missing file is a download
        // failure with the detail "HTTP 404".
        if (metadata && response.statusCode == 404) {
            _fail(QStringLiteral("urdf_not_published"),
                  describeArmReplacementError(QStringLiteral("urdf_not_published")));
        }
        _fail(kDownloadFailed, QStringLiteral("GUI 下载模型失败，请检查本机网络。"),
              QStringLiteral("HTTP ") + QString::number(response.statusCode));
    }
    co_return response.body;
}

} // namespace kestrix
