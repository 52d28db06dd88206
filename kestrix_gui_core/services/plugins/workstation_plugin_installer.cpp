// The installation side of WorkstationPluginManagerService: install, rollback and uninstall, and the folder work
// they share.
#include "kestrix_gui_core/services/plugins/workstation_plugin_manager_service.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_exception.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_values.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"
#include "kestrix_gui_core/utils/background_job.h"
#include "kestrix_gui_core/utils/file_size_limit_exception.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/indented_json.h"
#include "kestrix_gui_core/utils/ordered_json_reader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace kestrix {

namespace {

// Both the mark of a complete version folder, which rollback looks for, and the source of the
// entry that gets registered.
const QString kPluginJson = QStringLiteral("plugin.json");

// Being noreturn, it lets callers use a checked value, such as an optional, right after the test
// without an else branch.
[[noreturn]] void fail(const QString &message)
{
    throw WorkstationPluginManagerException(message);
}

// The clock is read in milliseconds, so the last three digits are zero: 1500 ms gives 1500000.
qint64 nowMicros()
{
    return QDateTime::currentMSecsSinceEpoch() * 1000;
}

// Blocking; run on a worker. A link is removed, never followed.
void removeTreeNow(const QString &path)
{
    const QFileInfo info(path);
    // The link test matters because isFile and isDir look through links. A path that does not
    // exist matches neither branch and is no failure, so callers can clear folders that may not be
    // there.
    if (info.isSymLink() || info.isFile()) {
        if (!QFile::remove(path)) {
            throw FileSystemException(QStringLiteral("删除"), path, QStringLiteral("无法删除"));
        }
        return;
    }
    if (info.isDir() && !QDir(path).removeRecursively()) {
        throw FileSystemException(QStringLiteral("删除文件夹"), path, QStringLiteral("无法删除"));
    }
}

QCoro::Task<void> removeTree(QString path)
{
    QFuture<void> removing = runBackgroundJob([path] { removeTreeNow(path); });
    co_await removing;
}

// Staging, target and previous folders are siblings, so this moves a name and copies no content. A
// filled folder already at `to` makes it fail, which is why callers clear that name first.
void renameFolder(const QString &from, const QString &to)
{
    if (!QDir().rename(from, to)) {
        throw FileSystemException(QStringLiteral("重命名文件夹"), from, QStringLiteral("无法移动到 ") + to);
    }
}

// A folder that exists already counts as success.
void makeFolder(const QString &path)
{
    if (!QDir().mkpath(path)) {
        throw FileSystemException(QStringLiteral("创建文件夹"), path, QStringLiteral("无法创建"));
    }
}

// The link is made again with its own text, never resolved: a relative link stays relative.
void copyLinkNow(const QString &link, const QString &destination)
{
    // readlink writes no terminator. The array starts zeroed and its last byte is never offered,
    // so the text is always terminated.
    std::array<char, 4096> text{};
    const ssize_t length = ::readlink(QFile::encodeName(link).constData(), text.data(), text.size() - 1);
    if (length < 0 || ::symlink(text.data(), QFile::encodeName(destination).constData()) != 0) {
        throw FileSystemException(QStringLiteral("复制链接"), link, QString::fromLocal8Bit(std::strerror(errno)));
    }
}

void copyDirectoryNow(const QString &source, const QString &target)
{
    makeFolder(target);
    // Hidden brings in dot files, and System brings in links whose target is missing, which would
    // otherwise be left out of the copy.
    const QFileInfoList entries =
        QDir(source).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo &entry : entries) {
        const QString destination = QDir(target).filePath(entry.fileName());
        // Links are tested first because isDir follows them: a link to a folder would be copied as
        // a full tree, and one pointing to its own parent would recurse without end. Entries that
        // are neither link, folder nor plain file are skipped.
        if (entry.isSymLink()) {
            copyLinkNow(entry.filePath(), destination);
        } else if (entry.isDir()) {
            copyDirectoryNow(entry.filePath(), destination);
        } else if (entry.isFile()) {
            // QFile::copy does not overwrite, so the copy relies on a target without files of the
            // same name; installPlugin empties the staging folder beforehand.
            if (!QFile::copy(entry.filePath(), destination)) {
                throw FileSystemException(QStringLiteral("复制文件"), entry.filePath(), QStringLiteral("无法复制"));
            }
        }
    }
}

// With bundleRoot /p/1.4.0, "${bundleRoot}/bin/run" becomes "/p/1.4.0/bin/run". Text without a
// placeholder comes back unchanged.
QString resolveTemplates(QString text, const QString &bundleRoot, const QString &stateRoot)
{
    text.replace(QStringLiteral("${bundleRoot}"), bundleRoot);
    text.replace(QStringLiteral("${stateRoot}"), stateRoot);
    return text;
}

// The added slash keeps siblings apart: /p/1.4.0-b/run is not inside /p/1.4.0. Empty paths are
// refused because canonicalFilePath returns one for a file that does not exist. The folder itself
// does not count as inside.
bool isInside(const QString &path, const QString &folder)
{
    return !path.isEmpty() && !folder.isEmpty() && path.startsWith(folder + QLatin1Char('/'));
}

// Holds the same `entry` object that _readInstalledEntry expects, so an install and a later
// rollback can both read it back.
QString pluginJsonText(const WorkstationPluginManifest &manifest, const WorkstationPluginEntry &entry)
{
    return indentedOrderedJson(OrderedVariantMap{
        {QStringLiteral("pluginId"), manifest.pluginId},
        {QStringLiteral("name"), manifest.name},
        {QStringLiteral("version"), manifest.version},
        {QStringLiteral("entry"), QVariant::fromValue(entry.toJson())},
    });
}

void writePluginJson(const QString &path, const QString &text)
{
    QFile file(path);
    // The flush brings a full disk to light here; an error while the destructor closes the file
    // would go unnoticed.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0 || !file.flush()) {
        throw FileSystemException(QStringLiteral("写入插件清单"), path, file.errorString());
    }
}

// Folders left by an earlier version that rollback may return to: named as a version and holding "plugin.json".
// Staging, flatten and previous folders never qualify, nor does a link planted in the plug-in folder.
QFileInfoList rollbackCandidates(const QString &pluginFolder, const QString &currentVersion)
{
    QFileInfoList candidates;
    const QFileInfoList entries =
        QDir(pluginFolder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        if (entry.fileName() != currentVersion && plugin_values::isSemanticVersion(entry.fileName()) &&
            QFileInfo(QDir(entry.filePath()).filePath(kPluginJson)).isFile()) {
            candidates.append(entry);
        }
    }
    // Newest first, since rollbackPlugin takes the first one; folders with equal times keep their
    // listing order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const QFileInfo &a, const QFileInfo &b) { return a.lastModified() > b.lastModified(); });
    return candidates;
}

} // namespace

QCoro::Task<void> WorkstationPluginManagerService::_copyDirectory(QString source, QString target)
{
    // The job captures copies of both paths, so it does not depend on this coroutine's parameters.
    QFuture<void> copying = runBackgroundJob([source, target] { copyDirectoryNow(source, target); });
    co_await copying;
}

// Serves both a fresh install and a rollback. The file is read under a size limit, must be a JSON
// object, and its `entry` wins over the fallback; the fallback is used only when `entry` is
// missing, not when it is malformed.
QCoro::Task<WorkstationPluginEntry>
WorkstationPluginManagerService::_readInstalledEntry(QString pluginJsonPath, WorkstationPluginPackageInfo fallback)
{
    QByteArray bytes;
    try {
        auto reading = readBytesWithLimit(pluginJsonPath, kPluginManifestByteLimit);
        bytes = co_await reading;
    } catch (const FileSizeLimitException &) {
        fail(QStringLiteral("插件清单文件过大"));
    }
    QVariant json;
    try {
        json = readOrderedJson(bytes);
    } catch (const FormatException &) {
        fail(QStringLiteral("插件清单格式错误"));
    }
    if (!plugin_values::isObject(json)) {
        fail(QStringLiteral("插件清单格式错误"));
    }
    const auto manifest = json.value<OrderedVariantMap>();
    if (plugin_values::isMissing(manifest, QStringLiteral("entry"))) {
        co_return fallback.entry;
    }
    const QVariant entry = manifest.value(QStringLiteral("entry"));
    if (!plugin_values::isObject(entry)) {
        fail(QStringLiteral("插件入口配置格式错误"));
    }
    try {
        co_return WorkstationPluginEntry::fromJson(entry.value<OrderedVariantMap>());
    } catch (const FormatException &error) {
        fail(QStringLiteral("插件入口配置格式错误: ") + error.message());
    }
}

void WorkstationPluginManagerService::_ensureEntryCommandExecutable(const WorkstationPluginEntry &entry,
                                                                    const QString &bundleRoot,
                                                                    const QString &stateRoot) const
{
    const QString command = resolveTemplates(entry.command, bundleRoot, stateRoot);
    // A relative command is taken from the bundle: "bin/run" becomes bundleRoot/bin/run. A bare
    // "python3" that the package does not contain resolves to an empty path and is left alone
    // below.
    const QString path = QDir::isAbsolutePath(command) ? command : QDir(bundleRoot).filePath(command);
    // Only a program of the package itself is made executable: a command that resolves (links included) to
    // anything outside the bundle is left as it is.
    const QString resolved = QFileInfo(path).canonicalFilePath();
    // Both sides are canonical; otherwise a link somewhere above the bundle would make the prefix
    // test fail for the package's own program.
    const QString root = QFileInfo(bundleRoot).canonicalFilePath();
    if (!isInside(resolved, root) || !QFileInfo(resolved).isFile()) {
        return;
    }
    // Adds the owner's execute bit and keeps the permissions already there.
    QFile::setPermissions(resolved, QFile::permissions(resolved) | QFileDevice::ExeOwner);
}

// Runs in three stages: checks that change nothing on disk, then building the version in a staging
// folder, then swapping it in and registering it. The registry is written last, so a failure while
// building or swapping leaves the existing record as it was.
QCoro::Task<InstalledWorkstationPluginRecord>
WorkstationPluginManagerService::installPlugin(WorkstationPluginManifest manifest)
{
    if (!manifest.isCompatibleWithGuiVersion(QString::fromLatin1(kGuiReleaseVersion))) {
        fail(QStringLiteral("当前 GUI 版本与插件不兼容"));
    }
    // The id and the version become folder names: a manifest built in code passes the catalogue's rules too.
    if (!plugin_values::isPluginId(manifest.pluginId)) {
        fail(QStringLiteral("pluginId 无效: ") + manifest.pluginId);
    }
    if (!plugin_values::isSemanticVersion(manifest.version)) {
        fail(QStringLiteral("插件版本无效: ") + manifest.version);
    }
    const std::optional<WorkstationPluginPackageInfo> package = manifest.resolveForPlatform(currentArchKey());
    if (!package) {
        fail(QStringLiteral("当前平台没有可安装的能力包"));
    }
    // Covers a process this GUI started; the health probe below covers one running outside it, and
    // needs a registered entry to ask.
    if (ownsProcess(manifest.pluginId)) {
        fail(QStringLiteral("请先停止能力包，再执行安装或更新"));
    }
    auto loading = _loadRegistry();
    const WorkstationPluginRegistry registry = co_await loading;
    if (const InstalledWorkstationPluginRecord *record = registry.find(manifest.pluginId)) {
        auto probing = _probeHealth(record->entry);
        if (co_await probing) {
            fail(QStringLiteral("检测到插件已在当前 GUI 之外运行，请先结束已有进程后再安装或更新"));
        }
    }
    // A folder on this computer is a developer's package: only a catalogue of the loopback test origin may name one.
    if (package->isLocalDirectory() ? !manifest.fromTestOrigin : !package->url) {
        // Reached by a local folder from an ordinary catalogue, and by a package that names
        // neither a folder nor an address.
        fail(QStringLiteral("不支持的能力包来源"));
    }
    if (package->url) {
        _validateRemotePackage(*package);
    }

    const QString pluginFolder = QDir(_pluginsRootDirPath()).filePath(manifest.pluginId);
    makeFolder(pluginFolder);
    const QString target = QDir(pluginFolder).filePath(manifest.version);
    // For version 1.4.0 the siblings are 1.4.0 and 1.4.0.installing, so the finished folder can be
    // renamed into place. Anything left there by an interrupted install is cleared first, or its
    // files would mix with the new ones.
    const QString staging = target + QStringLiteral(".installing");
    auto clearing = removeTree(staging);
    co_await clearing;
    makeFolder(staging);

    WorkstationPluginEntry entry;
    std::exception_ptr failure;
    try {
        auto filling = _fillStagingFolder(manifest, *package, staging);
        co_await filling;
        const QString pluginJson = QDir(staging).filePath(kPluginJson);
        // A plugin.json shipped in the package is kept; one is generated from the catalogue only
        // when there is none.
        if (!QFileInfo::exists(pluginJson)) {
            writePluginJson(pluginJson, pluginJsonText(manifest, package->entry));
        }
        auto reading = _readInstalledEntry(pluginJson, *package);
        entry = co_await reading;
        // Done while the files are still in staging, so the version appears under its final name
        // with its program already executable. The entry itself is not changed here and keeps its
        // placeholders.
        _ensureEntryCommandExecutable(entry, staging, _pluginStateDirPath(manifest.pluginId));
        auto swapping = _swapIntoPlace(staging, target);
        co_await swapping;
    } catch (...) {
        // co_await is not allowed inside a handler, so the exception is stored and the staging
        // folder is cleared after the block.
        failure = std::current_exception();
    }
    if (failure) {
        auto cleaning = removeTree(staging);
        try {
            co_await cleaning;
        } catch (const std::exception &) {
            // The install's own failure is what the operator needs to see.
        }
        std::rethrow_exception(failure);
    }

    InstalledWorkstationPluginRecord record;
    record.pluginId = manifest.pluginId;
    record.version = manifest.version;
    // The final folder, not the staging one the entry was read from, which no longer exists under
    // its old name.
    record.installDir = target;
    record.entry = entry;
    record.installedAtMicros = nowMicros();
    record.sourceLabel =
        package->isLocalDirectory() ? QStringLiteral("local-directory") : QStringLiteral("remote-archive");
    // The change is applied to the registry passed to the function, not to the snapshot loaded
    // before the download, which may be out of date by now.
    auto registering =
        _mutateRegistry([record](WorkstationPluginRegistry &current) { current.insert(record.pluginId, record); });
    co_await registering;
    co_return record;
}

QCoro::Task<void> WorkstationPluginManagerService::_fillStagingFolder(const WorkstationPluginManifest &manifest,
                                                                      const WorkstationPluginPackageInfo &package,
                                                                      const QString &staging)
{
    if (package.isLocalDirectory()) {
        const QString folder = *package.localDirectory;
        if (!QFileInfo(folder).isDir()) {
            fail(QStringLiteral("本地能力包目录不存在: ") + folder);
        }
        auto copying = _copyDirectory(folder, staging);
        co_await copying;
        co_return;
    }
    auto downloading = _downloadAndExtractRemoteArchive(package, staging);
    co_await downloading;
}

// The old folder of the same version is kept as T.previous until the new one is in place, and put back when the
// move fails, so a failed update never leaves the version missing.
QCoro::Task<void> WorkstationPluginManagerService::_swapIntoPlace(QString staging, QString target)
{
    const QString previous = target + QStringLiteral(".previous");
    // A leftover previous folder would block the rename below.
    auto clearing = removeTree(previous);
    co_await clearing;
    // False on the first install of a version; an update to another version also leaves the older
    // folder where it is, and that is what rollback can return to.
    if (QFileInfo::exists(target)) {
        renameFolder(target, previous);
    }
    try {
        renameFolder(staging, target);
    } catch (...) {
        // The old folder goes back only if the target name is still free. The result of this
        // rename is not checked, because the original failure is rethrown either way.
        if (QFileInfo::exists(previous) && !QFileInfo::exists(target)) {
            QDir().rename(previous, target);
        }
        throw;
    }
    auto dropping = removeTree(previous);
    co_await dropping;
}

// Returns nothing when there is no earlier folder to go back to, and throws when the plug-in is
// not registered. No files are moved: the registry is pointed at the older folder, and the version
// left behind stays on disk as a possible candidate for the next rollback.
QCoro::Task<std::optional<InstalledWorkstationPluginRecord>>
WorkstationPluginManagerService::rollbackPlugin(QString pluginId)
{
    auto loading = _loadRegistry();
    const WorkstationPluginRegistry registry = co_await loading;
    const std::optional<InstalledWorkstationPluginRecord> current = registry.get(pluginId);
    if (!current) {
        fail(QStringLiteral("插件尚未安装"));
    }
    const QString pluginFolder = QDir(_pluginsRootDirPath()).filePath(pluginId);
    if (!QFileInfo(pluginFolder).isDir()) {
        co_return std::nullopt;
    }
    const QFileInfoList candidates = rollbackCandidates(pluginFolder, current->version);
    if (candidates.isEmpty()) {
        co_return std::nullopt;
    }
    const QFileInfo chosen = candidates.first();
    const QString folder = chosen.filePath();
    // If the older plugin.json has no `entry`, the current record's entry is used, with the folder
    // changed to the one returned to.
    auto reading =
        _readInstalledEntry(QDir(folder).filePath(kPluginJson), current->copyWith(folder).entryToPackageInfo());
    InstalledWorkstationPluginRecord record;
    record.pluginId = pluginId;
    record.version = chosen.fileName();
    record.installDir = folder;
    // Awaited before the plug-in is stopped, so an unreadable older manifest leaves the running
    // version and the registry untouched.
    record.entry = co_await reading;
    record.installedAtMicros = nowMicros();
    record.sourceLabel = QStringLiteral("rollback");
    // A plug-in that ran here keeps running, now from the version returned to.
    const bool wasRunning = ownsProcess(pluginId);
    // wasRunning has to be taken before this stop, which would otherwise hide that the plug-in was
    // running.
    auto stopping = stopPlugin(pluginId);
    co_await stopping;
    auto registering =
        _mutateRegistry([record](WorkstationPluginRegistry &latest) { latest.insert(record.pluginId, record); });
    co_await registering;
    if (wasRunning) {
        // Started after the registry names the older folder; the record returned is then the one
        // startPlugin gives back.
        auto starting = startPlugin(pluginId);
        co_return co_await starting;
    }
    co_return record;
}

QCoro::Task<void> WorkstationPluginManagerService::uninstallPlugin(QString pluginId)
{
    // Stopped first, so that no program is running from the folder when it is deleted; this
    // happens even for an id that turns out not to be registered.
    auto stopping = stopPlugin(pluginId);
    co_await stopping;
    auto loading = _loadRegistry();
    const WorkstationPluginRegistry registry = co_await loading;
    if (!registry.contains(pluginId)) {
        co_return;
    }
    // The id passed the registry's checks, so this is a folder directly inside plugins/.
    auto removing = removeTree(QDir(_pluginsRootDirPath()).filePath(pluginId));
    co_await removing;
    // The record goes after the folder: if the deletion fails, the plug-in stays registered and
    // uninstalling can be tried again. The deletion takes every version folder of the plug-in, so
    // no rollback is possible afterwards.
    auto unregistering = _mutateRegistry([pluginId](WorkstationPluginRegistry &latest) { latest.remove(pluginId); });
    co_await unregistering;
    _lastErrors.remove(pluginId);
}

} // namespace kestrix
