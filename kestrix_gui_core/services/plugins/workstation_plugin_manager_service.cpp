/*
 * Keeps the list of installed plug-ins in a JSON file under the user's .kestrix folder and checks
 * over HTTP whether a plug-in responds. Loading is all or nothing: size, syntax, member count and
 * then each record are checked, and one bad member rejects the file. Changes load the registry
 * afresh, edit it in memory and save it whole as one step on a shared chain. Coroutines that may
 * outlive the service hold it through a QPointer.
 */
#include "kestrix_gui_core/services/plugins/workstation_plugin_manager_service.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_exception.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_values.h"
#include "kestrix_gui_core/utils/arch_key.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"
#include "kestrix_gui_core/utils/file_size_limit_exception.h"
#include "kestrix_gui_core/utils/http_client_override.h"
#include "kestrix_gui_core/utils/http_limits.h"
#include "kestrix_gui_core/utils/indented_json.h"
#include "kestrix_gui_core/utils/ordered_json_reader.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace kestrix {

namespace {

QString registryItemError(const QString &reason)
{
    return QStringLiteral("插件注册表项目格式错误: ") + reason;
}

// The clock has millisecond resolution, so the last three digits are zero: 1500 ms becomes
// 1500000.
qint64 nowMicros()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

} // namespace

WorkstationPluginManagerService::WorkstationPluginManagerService(WorkstationPluginManagerOptions options,
                                                                 QObject *parent)
    : QObject(parent), _options(std::move(options)), _client(createHttpClient())
{
}

// Describes the architecture of this build, not a query of the machine. The notifier uses the key
// to look for a matching package; an unrecognised value falls back to x64.
QString WorkstationPluginManagerService::currentArchKey() const
{
    return normalizeArchKey(QStringLiteral(KESTRIX_BUILD_ARCH)).value_or(QStringLiteral("x64"));
}

// Presence decides, not content: USERPROFILE is consulted when HOME is absent, and the current
// directory when both are. HOME=/home/demo gives /home/demo/.kestrix.
QString WorkstationPluginManagerService::_kestrixRootDirPath() const
{
    QString home = _options.environment.value(QStringLiteral("HOME"));
    if (!_options.environment.contains(QStringLiteral("HOME"))) {
        home = _options.environment.contains(QStringLiteral("USERPROFILE"))
                   ? _options.environment.value(QStringLiteral("USERPROFILE"))
                   : QDir::currentPath();
    }
    return QDir(home).filePath(QStringLiteral(".kestrix"));
}

QString WorkstationPluginManagerService::_pluginsRootDirPath() const
{
    return QDir(_kestrixRootDirPath()).filePath(QStringLiteral("plugins"));
}

// The id becomes part of the path as it stands, so it must already be a valid plug-in id.
QString WorkstationPluginManagerService::_pluginStateDirPath(const QString &pluginId) const
{
    return QDir(_kestrixRootDirPath()).filePath(QStringLiteral("state/") + pluginId);
}

QString WorkstationPluginManagerService::_registryFilePath() const
{
    return QDir(_kestrixRootDirPath()).filePath(QStringLiteral("state/plugin-manager/registry.json"));
}

QCoro::Task<WorkstationPluginRegistry> WorkstationPluginManagerService::_loadRegistry()
{
    const QString path = _registryFilePath();
    // No file means nothing has been installed yet, which is not an error.
    if (!QFileInfo::exists(path)) {
        co_return WorkstationPluginRegistry{};
    }
    QByteArray bytes;
    try {
        auto reading = readBytesWithLimit(path, kRegistryByteLimit);
        // The limit applies while reading, before the parser sees the data. Other read failures
        // pass through to the caller unchanged.
        bytes = co_await reading;
    } catch (const FileSizeLimitException &) {
        throw WorkstationPluginManagerException(QStringLiteral("插件注册表文件过大"));
    }
    co_return _parseRegistry(bytes);
}

WorkstationPluginRegistry WorkstationPluginManagerService::_parseRegistry(const QByteArray &bytes) const
{
    QVariant json;
    try {
        const QString text = QString::fromUtf8(bytes);
        // A blank file is treated like a missing one; text that is present but malformed throws.
        if (text.trimmed().isEmpty()) {
            return {};
        }
        json = readOrderedJson(bytes);
    } catch (const FormatException &) {
        throw WorkstationPluginManagerException(QStringLiteral("插件注册表格式错误"));
    }
    if (!plugin_values::isObject(json)) {
        throw WorkstationPluginManagerException(QStringLiteral("插件注册表格式错误"));
    }
    const auto members = json.value<OrderedVariantMap>();
    // Checked before any record is converted, so an oversized registry costs no further work.
    if (members.size() > kMaxRegistryMembers) {
        throw WorkstationPluginManagerException(QStringLiteral("插件注册表项目过多"));
    }
    WorkstationPluginRegistry registry;
    // Read once so that all records of one load get the same time.
    const qint64 now = nowMicros();
    for (const auto &[name, value] : members) {
        if (!plugin_values::isObject(value)) {
            throw WorkstationPluginManagerException(QStringLiteral("插件注册表项目格式错误"));
        }
        InstalledWorkstationPluginRecord record;
        try {
            record = InstalledWorkstationPluginRecord::fromJson(value.value<OrderedVariantMap>(), now);
        } catch (const FormatException &error) {
            throw WorkstationPluginManagerException(registryItemError(error.message()));
        }
        // Throw rather than skip a bad member: a later save writes the whole registry back, and a
        // skipped entry would silently disappear from disk.
        _validateRegistryMember(name, record);
        registry.insert(name, record);
    }
    return registry;
}

// The registry names folders that are deleted and programs that are started: a member must not lead anywhere
// but its own plug-in folder, whoever wrote the file.
void WorkstationPluginManagerService::_validateRegistryMember(const QString &name,
                                                              const InstalledWorkstationPluginRecord &record) const
{
    // The name must be checked first, because the folder path below is built from it.
    if (!plugin_values::isPluginId(name)) {
        throw WorkstationPluginManagerException(registryItemError(QStringLiteral("pluginId 无效: ") + name));
    }
    // Lookups use the member name while the record carries its own id; a mismatch would let one
    // plug-in's entry act for another.
    if (record.pluginId != name) {
        throw WorkstationPluginManagerException(
            registryItemError(QStringLiteral("pluginId 与项目名称不一致: ") + record.pluginId));
    }
    const QString pluginFolder = QDir::cleanPath(QDir(_pluginsRootDirPath()).filePath(name));
    const QString installDir = QDir::cleanPath(record.installDir);
    const QString folderName = QFileInfo(installDir).fileName();
    // The install folder must be a direct child of the plug-in's folder. With plugins/demo, the
    // path plugins/demo/1.2.0 passes; plugins/demo itself, plugins/demo/1.2.0/bin and
    // plugins/demo/../other (cleaned to plugins/other) fail because their parent differs.
    if (QFileInfo(installDir).path() != pluginFolder || folderName.isEmpty() || folderName == QLatin1String("..") ||
        folderName == QLatin1String(".")) {
        throw WorkstationPluginManagerException(
            registryItemError(QStringLiteral("installDir 不在插件目录内: ") + record.installDir));
    }
}

// Takes the registry by value so the coroutine owns it while the write is pending. The file is
// replaced in full, so members left out are removed.
QCoro::Task<void> WorkstationPluginManagerService::_saveRegistry(WorkstationPluginRegistry registry)
{
    OrderedVariantMap json;
    for (const auto &[pluginId, record] : registry) {
        json.insert(pluginId, QVariant::fromValue(record.toJson()));
    }
    auto writing = writeStringAtomically(_registryFilePath(), indentedOrderedJson(json));
    co_await writing;
}

// Loading, changing and saving belong in one step: if two changes both loaded A, one adding B and
// the other C, the later save would lose the first addition. When change throws, nothing is saved.
QCoro::Task<void>
WorkstationPluginManagerService::_mutateRegistry(std::function<void(WorkstationPluginRegistry &)> change)
{
    QPointer<WorkstationPluginManagerService> self(this);
    auto step = _registryChain.run([self, change]() -> QCoro::Task<void> {
        // The step may start after the service is gone, since it can wait its turn in the chain.
        if (!self) {
            throw WorkstationPluginManagerException(QStringLiteral("插件管理服务已关闭"));
        }
        auto loading = self->_loadRegistry();
        WorkstationPluginRegistry registry = co_await loading;
        // This runs before the second check on the service, so change should work on the registry
        // it is given and not rely on the service still existing.
        change(registry);
        if (!self) {
            throw WorkstationPluginManagerException(QStringLiteral("插件管理服务已关闭"));
        }
        auto saving = self->_saveRegistry(std::move(registry));
        co_await saving;
    });
    co_await step;
}

// Healthy means exactly status 200. Timeouts, connection errors and other statuses give false
// instead of an exception.
QCoro::Task<bool> WorkstationPluginManagerService::_probeHealth(WorkstationPluginEntry entry)
{
    if (!_client) {
        co_return false;
    }
    QNetworkRequest request(entry.healthUrl);
    request.setRawHeader("Accept", "application/json");
    // Redirects are not followed, so a 302 counts as unhealthy instead of being judged by the page
    // it points to.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // The reply can be destroyed while the head is awaited; the QPointer then turns null and the
    // checks below skip it.
    QPointer<QNetworkReply> reply(_client->get(request));
    bool healthy = false;
    try {
        auto head = waitForHttpResponseHead(reply.data(), _options.healthProbeTimeout);
        co_await head;
        healthy = reply && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200;
    } catch (const std::exception &) {
        healthy = false;
    }
    // The body is never read: aborting releases the connection whatever the plug-in sends.
    if (reply) {
        reply->abort();
        // Deletion is deferred to the event loop because the reply may still be delivering a
        // signal.
        reply->deleteLater();
    }
    co_return healthy;
}

} // namespace kestrix
