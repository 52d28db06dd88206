// The release side of FirmwareOtaService: the manifest, the streamed package download and the digest check.
#include "kestrix_gui_core/services/firmware_ota_service.h"

#include "kestrix_gui_core/models/firmware_ota_exception.h"
#include "kestrix_gui_core/models/ota_version.h"
#include "kestrix_gui_core/models/product_app_spec.h"
#include "kestrix_gui_core/utils/background_job.h"
#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"
#include "kestrix_gui_core/utils/http_client_override.h"
#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/http_limits.h"
#include "kestrix_gui_core/utils/ordered_json_reader.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QSslConfiguration>
#include <QStandardPaths>

#include <QCoroFuture>

#include <algorithm>
#include <chrono>

namespace kestrix {

namespace {

// 1 << 20 is 1,048,576 bytes, so fileSha256 holds about 1 MiB of a package at a time, even for one
// near the 4 GiB limit.
constexpr qint64 kDigestChunkBytes = 1 << 20;
// What the network may hold of a package ahead of the file: the connection is throttled beyond it, so a disk
// slower than the network never fills the memory.
constexpr qint64 kDownloadBufferBytes = 1 << 20;

// Inside a coroutine the throw is kept in its task and comes out at the caller's co_await, not at
// the call itself.
[[noreturn]] void fail(const QString &message)
{
    throw FirmwareOtaException(message);
}

QString platformTemporaryFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::TempLocation);
}

// A closed client keeps no request running: replies still in flight are aborted before it goes.
void closeClient(std::shared_ptr<QNetworkAccessManager> &client)
{
    if (!client) {
        return;
    }
    // Replies are created as children of their manager, so the manager itself is the record of
    // what is still in flight.
    const auto replies = client->findChildren<QNetworkReply *>(Qt::FindDirectChildrenOnly);
    for (QNetworkReply *reply : replies) {
        reply->abort();
    }
    // Drops only this share: a client passed in through Options lives on while its provider still
    // holds it.
    client.reset();
}

// Ends the request when the download is left, however it is left, and releases the reply.
class ReplyGuard {
public:
    explicit ReplyGuard(QNetworkReply *reply) : _reply(reply) {}
    ~ReplyGuard()
    {
        // The pointer is null once the reply has been destroyed with its manager, as can happen
        // when dispose() runs during a download. deleteLater is used because the reply may still
        // be further up the call stack, delivering a signal.
        if (_reply) {
            _reply->abort();
            _reply->deleteLater();
        }
    }
    ReplyGuard(const ReplyGuard &) = delete;
    ReplyGuard &operator=(const ReplyGuard &) = delete;

    QNetworkReply *get() const { return _reply.data(); }

private:
    QPointer<QNetworkReply> _reply;
};

void report(const FirmwareOtaService::ProgressCallback &onProgress, double fraction)
{
    if (onProgress) {
        onProgress(std::clamp(fraction, 0.0, 1.0));
    }
}

// The lower-case hexadecimal SHA-256 of a file, read in pieces. Runs on a worker thread.
QString fileSha256(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("无法读取升级包：") + file.errorString());
    }
    QCryptographicHash digest(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray chunk = file.read(kDigestChunkBytes);
        // An empty read alone is no proof of failure, so the file's error state decides. Without
        // this test a failing disk could keep the loop running or yield the digest of a partial
        // file.
        if (chunk.isEmpty() && file.error() != QFileDevice::NoError) {
            fail(QStringLiteral("无法读取升级包：") + file.errorString());
        }
        digest.addData(chunk);
    }
    // toHex gives lower-case digits and verifyPackage compares the texts exactly, so the
    // manifest's digest has to be in lower case as well.
    return QString::fromLatin1(digest.result().toHex());
}

} // namespace

FirmwareOtaService::FirmwareOtaService(QUrl manifestUri, QString product)
    : FirmwareOtaService(std::move(manifestUri), std::move(product), Options())
{
}

// Each empty member of the options is replaced in the body, so after construction both clients and
// the folder lookup are set. The lookup is stored, not its result: the folder is asked for again
// with every package path.
FirmwareOtaService::FirmwareOtaService(QUrl manifestUri, QString product, Options options)
    : _manifestUri(std::move(manifestUri)), _product(std::move(product)), _client(std::move(options.client)),
      _noProxyClient(std::move(options.noProxyClient)), _temporaryFolder(std::move(options.temporaryFolder)),
      _extraCaCertificates(std::move(options.extraCaCertificates)), _timings(options.timings)
{
    if (!_client) {
        _client = std::shared_ptr<QNetworkAccessManager>(createHttpClient());
    }
    if (!_noProxyClient) {
        _noProxyClient = std::shared_ptr<QNetworkAccessManager>(createDirectHttpClient());
    }
    if (!_temporaryFolder) {
        _temporaryFolder = platformTemporaryFolder;
    }
}

FirmwareOtaService::~FirmwareOtaService()
{
    dispose();
}

std::shared_ptr<FirmwareOtaService> FirmwareOtaService::forProduct(const ProductAppSpec &spec)
{
    return std::make_shared<FirmwareOtaService>(QUrl(spec.firmwareManifestUrl()), kProduct);
}

void FirmwareOtaService::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    // Must be compared before the first close: closeClient empties _client, and a shared client
    // would then look like a second one.
    const bool shared = _noProxyClient == _client;
    closeClient(_client);
    if (shared) {
        _noProxyClient.reset();
    } else {
        closeClient(_noProxyClient);
    }
}

// dispose() empties the client pointers, so a request begun afterwards ends here with the
// operator's text instead of dereferencing null.
QNetworkAccessManager &FirmwareOtaService::_requireClient(const std::shared_ptr<QNetworkAccessManager> &client) const
{
    if (!client) {
        fail(QStringLiteral("固件升级服务已关闭"));
    }
    return *client;
}

QNetworkRequest FirmwareOtaService::_generalRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    if (!_extraCaCertificates.isEmpty()) {
        // Starts from a copy of the default configuration, so the extra certificates add to the
        // system's instead of replacing them, and other requests are not affected.
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(_extraCaCertificates);
        request.setSslConfiguration(tls);
    }
    // Stays after the block above, because setSslConfiguration replaces the request's whole TLS
    // configuration.
    applyGuiDiagnosticTrust(request);
    return request;
}

// Does the address check and the translation of errors, while _fetchManifest does the work. The
// handlers are tried from top to bottom, so the specific types have to stay ahead of
// KestrixException and std::exception.
QCoro::Task<FirmwareOtaManifest> FirmwareOtaService::fetchManifest(bool migration, QString targetPlatform)
{
    if (_manifestUri.scheme() != QLatin1String("https")) {
        fail(QStringLiteral("OTA manifest 地址必须使用 HTTPS"));
    }
    try {
        QCoro::Task<FirmwareOtaManifest> fetching = _fetchManifest(migration, std::move(targetPlatform));
        co_return co_await std::move(fetching);
    } catch (const HttpTimeoutException &) {
        fail(QStringLiteral("拉取 OTA manifest 超时"));
    } catch (const FormatException &error) {
        fail(error.message());
    } catch (const FirmwareOtaException &) {
        // These texts are already meant for the operator. In a general handler below, an "HTTP
        // 404" message would get the same prefix a second time.
        throw;
    } catch (const KestrixException &error) {
        fail(QStringLiteral("拉取 OTA manifest 失败：") + displayErrorText(error.message()));
    } catch (const std::exception &error) {
        fail(QStringLiteral("拉取 OTA manifest 失败：") + displayErrorText(error));
    }
}

QCoro::Task<FirmwareOtaManifest> FirmwareOtaService::_fetchManifest(bool migration, QString targetPlatform)
{
    HttpRequest request;
    request.networkRequest = _generalRequest(_manifestUri);
    request.networkRequest.setRawHeader("Accept", "application/json");
    // The request limit, 12 seconds by default, is given for all three waits, and the reply is
    // capped at kReplyByteLimit, 1 MiB.
    QCoro::Task<HttpResponse> sending =
        sendHttpRequestWithLimit(_requireClient(_client), std::move(request), _timings.request, _timings.request,
                                 _timings.request, kReplyByteLimit);
    const HttpResponse response = co_await std::move(sending);
    if (response.statusCode != 200) {
        fail(QStringLiteral("拉取 OTA manifest 失败：HTTP ") + QString::number(response.statusCode));
    }
    const QVariant decoded = readOrderedJson(response.body);
    // The top level has to be a JSON object; an array, a string or a number is refused here,
    // before any member is looked up.
    if (decoded.typeId() != qMetaTypeId<OrderedVariantMap>()) {
        fail(QStringLiteral("OTA manifest 格式错误"));
    }
    OrderedVariantMap release = decoded.value<OrderedVariantMap>();
    if (migration) {
        // The migration package is a complete release of its own, nested in the normal one. It is
        // used only for the step from protocol 1 to 2: a member with fromProtocol 1 and toProtocol
        // 3 is refused, as is a missing one, which reads as an empty map.
        const QVariant member = release.value(QStringLiteral("updaterMigration"));
        const auto migrationRelease = member.value<OrderedVariantMap>();
        const bool usable = member.typeId() == qMetaTypeId<OrderedVariantMap>() &&
                            migrationRelease.value(QStringLiteral("fromProtocol")) == QVariant(qint64{1}) &&
                            migrationRelease.value(QStringLiteral("toProtocol")) == QVariant(qint64{2});
        if (!usable) {
            fail(QStringLiteral("当前设备暂未提供一键迁移包，请联系技术支持"));
        }
        release = migrationRelease;
    }
    co_return FirmwareOtaManifest::fromJson(release, _product, targetPlatform);
}

// The time keeps names from separate runs apart, and the counter separates names taken by this
// service within one microsecond or after the clock was set back. For "a.bin" the first name looks
// like "a.bin-1700000000000000-0.part".
QString FirmwareOtaService::_nextPackagePath(const FirmwareOtaManifest &manifest)
{
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const QString name = manifest.packageFileName() + QLatin1Char('-') + QString::number(micros) + QLatin1Char('-') +
                         QString::number(_packageCounter++) + QStringLiteral(".part");
    return QDir(temporaryFolder()).filePath(name);
}

// Checks come in order of cost: product and size before any request, status and declared length
// before a file exists, then the running count, and the exact total at the end. The manifest and
// callback are taken by value because the coroutine outlives the call that started it.
QCoro::Task<QString> FirmwareOtaService::downloadPackage(FirmwareOtaManifest manifest, ProgressCallback onProgress)
{
    if (manifest.product() != _product) {
        fail(QStringLiteral("固件产品与当前应用不匹配"));
    }
    if (manifest.size() > kMaxPackageBytes) {
        fail(QStringLiteral("OTA 包超过允许的大小上限：") + QString::number(kMaxPackageBytes) +
             QStringLiteral(" 字节"));
    }
    const ReplyGuard reply(_requireClient(_client).get(_generalRequest(manifest.packageUrl())));
    // Set before the first wait, so the throttle holds from the start of the body.
    reply.get()->setReadBufferSize(kDownloadBufferBytes);
    try {
        QCoro::Task<void> head = waitForHttpResponseHead(reply.get(), _timings.request);
        co_await std::move(head);
    } catch (const HttpTimeoutException &) {
        fail(QStringLiteral("下载升级包超时"));
    }
    // While the coroutine was suspended, dispose() may have destroyed the manager and this reply
    // with it, so the pointer is checked again before use.
    if (!reply.get()) {
        fail(QStringLiteral("固件升级服务已关闭"));
    }
    const int status = reply.get()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status != 200) {
        fail(QStringLiteral("下载 OTA 包失败：HTTP ") + QString::number(status));
    }
    const QVariant declaredLength = reply.get()->header(QNetworkRequest::ContentLengthHeader);
    // A reply without Content-Length, such as a chunked one, passes here and is held to the size
    // by the byte count below.
    if (declaredLength.isValid() && declaredLength.toLongLong() != manifest.size()) {
        fail(QStringLiteral("下载 OTA 包大小与 manifest 不一致"));
    }

    const QString path = _nextPackagePath(manifest);
    auto file = std::make_unique<QFile>(path);
    // Closes before removing, since Windows does not delete a file that is still open.
    const auto removeFile = [&file, &path] {
        file->close();
        QFile::remove(path);
    };
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        // Copied first, because closing the file can clear its error text.
        const QString reason = file->errorString();
        removeFile();
        fail(QStringLiteral("无法写入升级包：") + reason);
    }
    // Equals manifest.size() here, as larger packages were refused above.
    const qint64 allowed = std::min(manifest.size(), kMaxPackageBytes);
    qint64 received = 0;
    try {
        QCoro::Task<void> body = forEachHttpBodyChunk(reply.get(), _timings.request, [&](const QByteArray &chunk) {
            // Counted before writing, so the excess never reaches the disk: with 1000 bytes
            // declared and 900 received, a chunk of 200 makes 1100 and ends the download.
            received += chunk.size();
            if (received > allowed) {
                fail(QStringLiteral("下载 OTA 包大小超过 manifest 声明"));
            }
            if (file->write(chunk) != chunk.size()) {
                fail(QStringLiteral("无法写入升级包：") + file->errorString());
            }
            report(onProgress, static_cast<double>(received) / static_cast<double>(manifest.size()));
        });
        co_await std::move(body);
        // QFile buffers its writes, so a full disk may show only now, after every write() has
        // reported success.
        if (!file->flush()) {
            fail(QStringLiteral("无法写入升级包：") + file->errorString());
        }
    } catch (const HttpTimeoutException &) {
        removeFile();
        fail(QStringLiteral("下载升级包超时"));
    } catch (...) {
        // Also takes the failures thrown inside the chunk handler, including one from the progress
        // callback, so the partial file goes before the error travels on.
        removeFile();
        throw;
    }
    file->close();
    // Only a short body can get here, for example when the connection ended early; a longer one
    // has already failed in the handler.
    if (received != manifest.size()) {
        QFile::remove(path);
        fail(QStringLiteral("下载 OTA 包大小与 manifest 不一致"));
    }
    report(onProgress, 1.0);
    co_return path;
}

QCoro::Task<void> FirmwareOtaService::verifyPackage(FirmwareOtaManifest manifest, QString filePath)
{
    // The job captures its own copy of the path, so the worker does not depend on this coroutine's
    // frame. A mismatch leaves the file in place for the caller to delete.
    QFuture<QString> hashing = runBackgroundJob([filePath] { return fileSha256(filePath); });
    const QString actual = co_await hashing;
    if (actual != manifest.sha256()) {
        fail(QStringLiteral("下载包校验失败：SHA256 不匹配"));
    }
}

bool FirmwareOtaService::isRemoteNewer(const QString &local, const QString &remote)
{
    try {
        // Equal versions compare as 0 and are not newer. If either text fails to parse, both are
        // compared as plain text instead.
        return OtaVersion::parse(remote).compareTo(OtaVersion::parse(local)) > 0;
    } catch (const FormatException &) {
        return local.trimmed() != remote.trimmed();
    }
}

} // namespace kestrix
