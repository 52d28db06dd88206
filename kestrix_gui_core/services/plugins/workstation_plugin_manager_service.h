#pragma once

#include "kestrix_gui_core/models/plugins/installed_workstation_plugin_record.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_manifest.h"
#include "kestrix_gui_core/services/plugins/plugin_archive_entry.h"
#include "kestrix_gui_core/utils/ordered_map.h"
#include "kestrix_gui_core/utils/serial_task_queue.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QProcess;

namespace kestrix {

using WorkstationPluginRegistry = OrderedMap<QString, InstalledWorkstationPluginRecord>;

// Limits and waits of the manager service; tests shorten them.
struct WorkstationPluginManagerOptions {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::chrono::milliseconds downloadHeadersTimeout{30000};
    std::chrono::milliseconds downloadIdleTimeout{30000};
    std::chrono::milliseconds healthProbeTimeout{2000};
    qint64 maxPackageBytes = 1073741824;
    PluginArchiveLimits archiveLimits{};
};

// The one manager of installed workstation plug-ins: the plug-in tree under ~/.kestrix, its registry
// (state/plugin-manager/registry.json, changed one step at a time through a chain), and the operations that change
// what is installed. It installs only what the operator confirmed on the capability centre: nothing here runs by
// itself. Owned by the plug-in manager state for the application's life. Event-loop thread only.
class WorkstationPluginManagerService : public QObject {
    Q_OBJECT

public:
    static constexpr auto kGuiReleaseVersion = "1.3.0.14";
    static constexpr qint64 kRegistryByteLimit = 10485760;
    static constexpr qint64 kPluginManifestByteLimit = 1048576;
    static constexpr int kMaxRegistryMembers = 1000;

    explicit WorkstationPluginManagerService(WorkstationPluginManagerOptions options = {}, QObject *parent = nullptr);
    ~WorkstationPluginManagerService() override;

    // The architecture of this build ("x64" here).
    QString currentArchKey() const;

    // First installs and updates. Throws WorkstationPluginManagerException or passes file and download failures.
    QCoro::Task<InstalledWorkstationPluginRecord> installPlugin(WorkstationPluginManifest manifest);
    // None when no other installed version is there to return to.
    QCoro::Task<std::optional<InstalledWorkstationPluginRecord>> rollbackPlugin(QString pluginId);
    QCoro::Task<void> uninstallPlugin(QString pluginId);
    // Ends the process this application owns for the id; refuses a plug-in that runs outside it.
    QCoro::Task<void> stopPlugin(QString pluginId);
    bool ownsProcess(const QString &pluginId) const { return _ownedProcesses.contains(pluginId); }

    void dispose();

    // The tree and the registry (private to the manager's parts; public for the supervision and the tests).
    QString _kestrixRootDirPath() const;
    QString _pluginsRootDirPath() const;
    QString _pluginStateDirPath(const QString &pluginId) const;
    QString _registryFilePath() const;

    QCoro::Task<WorkstationPluginRegistry> _loadRegistry();
    QCoro::Task<void> _saveRegistry(WorkstationPluginRegistry registry);
    // Applies `change` to the freshly loaded registry and saves it, after every earlier change has finished.
    QCoro::Task<void> _mutateRegistry(std::function<void(WorkstationPluginRegistry &)> change);

    QCoro::Task<bool> _probeHealth(WorkstationPluginEntry entry);
    QCoro::Task<WorkstationPluginEntry> _readInstalledEntry(QString pluginJsonPath,
                                                            WorkstationPluginPackageInfo fallback);
    void _ensureEntryCommandExecutable(const WorkstationPluginEntry &entry, const QString &bundleRoot,
                                       const QString &stateRoot) const;
    static QCoro::Task<void> _copyDirectory(QString source, QString target);

    void _validateRemotePackage(const WorkstationPluginPackageInfo &package) const;
    QCoro::Task<void> _downloadAndExtractRemoteArchive(WorkstationPluginPackageInfo package, QString stagingFolder);
    QCoro::Task<void> _normalizeExtractedBundleLayout(QString stagingFolder);

private:
    WorkstationPluginRegistry _parseRegistry(const QByteArray &bytes) const;
    void _validateRegistryMember(const QString &name, const InstalledWorkstationPluginRecord &record) const;
    QCoro::Task<void> _fillStagingFolder(const WorkstationPluginManifest &manifest,
                                         const WorkstationPluginPackageInfo &package, const QString &staging);
    QCoro::Task<void> _swapIntoPlace(QString staging, QString target);
    QCoro::Task<void> _downloadPackageFile(const WorkstationPluginPackageInfo &package, const QString &archivePath);

    WorkstationPluginManagerOptions _options;
    std::unique_ptr<QNetworkAccessManager> _client;
    SerialTaskQueue _registryChain;
    QHash<QString, QPointer<QProcess>> _ownedProcesses;
    QHash<QString, QString> _lastErrors;
};

} // namespace kestrix
