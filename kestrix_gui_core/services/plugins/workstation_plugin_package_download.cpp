// The download side of WorkstationPluginManagerService: a remote package is checked, streamed to a file beside the
// staging folder, verified, unpacked on a worker and, when it sits in one top folder, moved up one level.
#include "kestrix_gui_core/services/plugins/workstation_plugin_manager_service.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_exception.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_values.h"
#include "kestrix_gui_core/services/plugins/plugin_archive_extractor.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"
#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/http_limits.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace kestrix {

namespace {

// Does not return, so code after a failed check may dereference the optional that was checked, as
// with the URL, digest and size below.
[[noreturn]] void fail(const QString &message)
{
    throw WorkstationPluginManagerException(message);
}

// Upper-case hex is refused here because _downloadPackageFile compares this text directly with the
// output of toHex(), which is lower case.
const QRegularExpression &lowerCaseDigestPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern;
}

// Ends the request when the download is left, however it is left, and releases the reply.
class ReplyGuard {
public:
    explicit ReplyGuard(QNetworkReply *reply) : _reply(reply) {}
    ~ReplyGuard()
    {
        if (_reply) {
            _reply->abort();
            _reply->deleteLater();
        }
    }
    ReplyGuard(const ReplyGuard &) = delete;
    ReplyGuard &operator=(const ReplyGuard &) = delete;

    QNetworkReply *get() const { return _reply.data(); }

private:
    // A QPointer because the reply is a child of the network manager: when dispose() resets the
    // client during a wait, this turns null instead of dangling.
    QPointer<QNetworkReply> _reply;
};

// The downloaded file disappears with the download, on success and on failure alike.
class FileRemover {
public:
    explicit FileRemover(QString path) : _path(std::move(path)) {}
    // A failed removal is ignored, which also covers a download that ended before the file was
    // created.
    ~FileRemover() { QFile::remove(_path); }
    FileRemover(const FileRemover &) = delete;
    FileRemover &operator=(const FileRemover &) = delete;

private:
    QString _path;
};

QNetworkRequest packageRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // A redirect may not leave HTTPS; the test origin's trust narrows it further to its own origin.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    applyGuiDiagnosticTrust(request);
    return request;
}

} // namespace

void WorkstationPluginManagerService::_validateRemotePackage(const WorkstationPluginPackageInfo &package) const
{
    if (!package.url || package.url->host().isEmpty() || package.url->scheme() != QLatin1String("https")) {
        fail(QStringLiteral("远程插件包必须使用 HTTPS"));
    }
    // The size must be positive because the download later treats it as the exact byte count, both
    // as the ceiling while reading and as the total at the end.
    if (!package.sha256 || !lowerCaseDigestPattern().match(*package.sha256).hasMatch() || !package.size ||
        *package.size <= 0) {
        fail(QStringLiteral("远程插件包缺少完整性信息"));
    }
    if (*package.size > _options.maxPackageBytes) {
        fail(QStringLiteral("插件包超过允许的大小上限: %1 字节").arg(_options.maxPackageBytes));
    }
}

QCoro::Task<void>
WorkstationPluginManagerService::_downloadAndExtractRemoteArchive(WorkstationPluginPackageInfo package,
                                                                  QString stagingFolder)
{
    if (!package.url) {
        fail(QStringLiteral("插件包下载地址缺失"));
    }
    const QString archivePath = stagingFolder + QStringLiteral(".archive");
    // Declared before the tasks, so it is destroyed after them, when the download's file handle
    // has been closed.
    const FileRemover removeArchive(archivePath);
    auto downloading = _downloadPackageFile(package, archivePath);
    co_await downloading;
    // The extractor gets the URL path in lower case and without the query, so "/Demo.ZIP?x=1"
    // arrives as "/demo.zip".
    auto unpacking =
        extractPluginArchive(archivePath, package.url->path().toLower(), stagingFolder, _options.archiveLimits);
    co_await unpacking;
    auto normalizing = _normalizeExtractedBundleLayout(stagingFolder);
    co_await normalizing;
}

// Both parameters are references held across suspensions: the caller must keep them alive until
// the task ends, as _downloadAndExtractRemoteArchive does by awaiting it from the frame that holds
// them.
QCoro::Task<void> WorkstationPluginManagerService::_downloadPackageFile(const WorkstationPluginPackageInfo &package,
                                                                        const QString &archivePath)
{
    if (!_client) {
        fail(QStringLiteral("插件管理服务已关闭"));
    }
    const qint64 expectedSize = package.size.value_or(0);
    const QString expectedDigest = package.sha256.value_or(QString());
    const ReplyGuard reply(_client->get(packageRequest(*package.url)));
    try {
        auto head = waitForHttpResponseHead(reply.get(), _options.downloadHeadersTimeout);
        co_await head;
    } catch (const HttpTimeoutException &) {
        fail(QStringLiteral("插件包下载连接超时"));
    }
    // The client may have been closed while the headers were awaited, which destroys the reply; it
    // has to be checked again before its attributes are read.
    if (!reply.get()) {
        fail(QStringLiteral("插件管理服务已关闭"));
    }
    const int status = reply.get()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Anything but 200 is refused, a partial 206 included. A reply without a status reads as 0 and
    // fails here too.
    if (status != 200) {
        fail(QStringLiteral("插件包下载失败: HTTP %1").arg(status));
    }
    const QVariant declaredLength = reply.get()->header(QNetworkRequest::ContentLengthHeader);
    // A response without a declared length passes this check; the byte counts below still hold it
    // to the expected size.
    if (declaredLength.isValid() && declaredLength.toLongLong() != expectedSize) {
        fail(QStringLiteral("插件包响应大小与目录记录不一致"));
    }

    QFile file(archivePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw FileSystemException(QStringLiteral("写入插件包"), archivePath, file.errorString());
    }
    // The digest is taken as the bytes go to disk, so the package is never read back or held in memory whole.
    QCryptographicHash digest(QCryptographicHash::Sha256);
    // With 500 expected bytes and a limit of 1000 the ceiling is 500; with the limit at 400 it is
    // 400.
    const qint64 allowed = std::min(expectedSize, _options.maxPackageBytes);
    qint64 received = 0;
    try {
        auto body = forEachHttpBodyChunk(reply.get(), _options.downloadIdleTimeout, [&](const QByteArray &chunk) {
            received += chunk.size();
            // Checked before the write, so the excess never reaches the disk: with 1000 allowed
            // and two chunks of 600, the second makes 1200 and ends the download.
            if (received > allowed) {
                fail(QStringLiteral("插件包实际大小超过目录记录或安全上限"));
            }
            if (file.write(chunk) != chunk.size()) {
                throw FileSystemException(QStringLiteral("写入插件包"), archivePath, file.errorString());
            }
            digest.addData(chunk);
        });
        co_await body;
    } catch (const HttpTimeoutException &) {
        fail(QStringLiteral("插件包下载数据超时"));
    }
    // QFile buffers its writes, so a full disk may show up only here, after each write() has
    // reported success.
    if (!file.flush()) {
        throw FileSystemException(QStringLiteral("写入插件包"), archivePath, file.errorString());
    }
    file.close();
    // Catches a body that ended early; one that is too long has already failed in the chunk
    // callback.
    if (received != expectedSize) {
        fail(QStringLiteral("插件包大小与目录记录不一致"));
    }
    if (QString::fromLatin1(digest.result().toHex()) != expectedDigest) {
        fail(QStringLiteral("插件包校验失败"));
    }
}

// Turns "staging/demo/plugin.json" into "staging/plugin.json". Any layout other than a single
// folder holding that file is left as it is, without an error, so the caller still has to check
// for the manifest.
QCoro::Task<void> WorkstationPluginManagerService::_normalizeExtractedBundleLayout(QString stagingFolder)
{
    const QDir staging(stagingFolder);
    if (QFileInfo::exists(staging.filePath(QStringLiteral("plugin.json")))) {
        co_return;
    }
    QStringList folders;
    int plainFiles = 0;
    for (const QFileInfo &entry :
         staging.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        // Links count neither as folders nor as files. One lying beside the single folder does not
        // prevent the move, and it disappears with the old staging folder.
        if (entry.isSymLink()) {
            continue;
        }
        if (entry.isDir()) {
            folders.append(entry.filePath());
        } else if (entry.isFile()) {
            ++plainFiles;
        }
    }
    if (plainFiles != 0 || folders.size() != 1 ||
        !QFileInfo(QDir(folders.first()).filePath(QStringLiteral("plugin.json"))).isFile()) {
        co_return;
    }
    const QFileInfo stagingInfo(stagingFolder);
    // For "/p/demo" this is "/p/.demo-flatten": a sibling, so the final step is a plain rename
    // within one parent. A leftover of the same name is deleted first, so that old files cannot
    // mix with the copy.
    const QString flatten =
        QDir(stagingInfo.path()).filePath(QLatin1Char('.') + stagingInfo.fileName() + QStringLiteral("-flatten"));
    if (QFileInfo::exists(flatten) && !QDir(flatten).removeRecursively()) {
        throw FileSystemException(QStringLiteral("删除文件夹"), flatten, QStringLiteral("无法删除"));
    }
    try {
        auto copying = _copyDirectory(folders.first(), flatten);
        co_await copying;
    } catch (...) {
        QDir(flatten).removeRecursively();
        throw;
    }
    // The staging folder must be gone before the rename, which does not replace an existing
    // folder. After a failure here the staging folder may already be missing or incomplete, so the
    // caller cannot go on using it.
    if (!QDir(stagingFolder).removeRecursively() || !QDir().rename(flatten, stagingFolder)) {
        QDir(flatten).removeRecursively();
        throw FileSystemException(QStringLiteral("整理插件包目录"), stagingFolder, QStringLiteral("无法替换"));
    }
}

} // namespace kestrix
