#pragma once

#include "kestrix_gui_core/models/plugins/installed_workstation_plugin_record.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_snapshot.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_manifest.h"
#include "kestrix_gui_core/services/plugins/plugin_archive_entry.h"
#include "kestrix_gui_core/utils/ordered_map.h"
#include "kestrix_gui_core/utils/serial_task_queue.h"
#include "kestrix_gui_core/utils/shared_future.h"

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

namespace kestrix {

class AppLogService;

using WorkstationPluginRegistry = OrderedMap<QString, InstalledWorkstationPluginRecord>;

// Limits and waits of the manager service; tests shorten them.
struct WorkstationPluginManagerOptions {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    std::chrono::milliseconds downloadHeadersTimeout{30000};
    std::chrono::milliseconds downloadIdleTimeout{30000};
    std::chrono::milliseconds healthProbeTimeout{2000};
    qint64 maxPackageBytes = 1073741824;
    PluginArchiveLimits archiveLimits{};
    // Supervision of running plug-ins.
    std::chrono::milliseconds healthPollInterval{350};
    std::chrono::milliseconds terminateGrace{3000};
    std::chrono::milliseconds killGrace{3000};
    // Where failed stops of the disposal are written; none in tests that read the failure itself.
    std::shared_ptr<AppLogService> log{};
};

// The one manager of installed workstation plug-ins: the plug-in tree under ~/.kestrix, its registry
// (state/plugin-manager/registry.json, changed one step at a time through a chain), and the operations that change
// what is installed. It installs only what the operator confirmed on the capability centre: nothing here runs by
// itself. It also runs the installed plug-ins as child processes (one process group each), judges them by their
// loopback health address and stops what it started when it is disposed. Owned by the plug-in manager state for
// the application's life. Event-loop thread only. The operations the manager state calls are virtual so that its
// tests can stand in for the file system and the processes.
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
    virtual QString currentArchKey() const;

    // First installs and updates. Throws WorkstationPluginManagerException or passes file and download failures.
    virtual QCoro::Task<InstalledWorkstationPluginRecord> installPlugin(WorkstationPluginManifest manifest);
    // None when no other installed version is there to return to. A plug-in that ran here runs again afterwards.
    virtual QCoro::Task<std::optional<InstalledWorkstationPluginRecord>> rollbackPlugin(QString pluginId);
    virtual QCoro::Task<void> uninstallPlugin(QString pluginId);

    // Starts the installed plug-in and waits until it answers its health address; the record with the new start
    // time is the result. A healthy process of this application is kept as it is.
    virtual QCoro::Task<InstalledWorkstationPluginRecord> startPlugin(QString pluginId);
    // Ends the process this application owns for the id; refuses a plug-in that runs outside it.
    virtual QCoro::Task<void> stopPlugin(QString pluginId);
    virtual QCoro::Task<void> restartPlugin(QString pluginId);
    virtual QCoro::Task<WorkstationPluginManagerSnapshot> loadSnapshot();
    bool ownsProcess(const QString &pluginId) const { return _ownedProcesses.contains(pluginId); }
    QStringList ownedPluginIds() const { return _ownedProcesses.keys(); }

    // Stops every owned plug-in (all are tried; each failure is logged and the first one thrown), then closes the
    // HTTP client and the change announcements.
    QCoro::Task<void> dispose();
    bool isDisposed() const { return _changesClosed; }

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
    QCoro::Task<bool> _waitForHealth(WorkstationPluginEntry entry);
    static QString _resolveTemplatePath(QString text, const QString &bundleRoot, const QString &stateRoot);
    QCoro::Task<WorkstationPluginEntry> _readInstalledEntry(QString pluginJsonPath,
                                                            WorkstationPluginPackageInfo fallback);
    void _ensureEntryCommandExecutable(const WorkstationPluginEntry &entry, const QString &bundleRoot,
                                       const QString &stateRoot) const;
    static QCoro::Task<void> _copyDirectory(QString source, QString target);

    void _validateRemotePackage(const WorkstationPluginPackageInfo &package) const;
    QCoro::Task<void> _downloadAndExtractRemoteArchive(WorkstationPluginPackageInfo package, QString stagingFolder);
    QCoro::Task<void> _normalizeExtractedBundleLayout(QString stagingFolder);

signals:
    // A plug-in whose state changed by itself: its process ended, the clean-up after that failed, or its log
    // could not be written. Silent after dispose().
    void changes(const QString &pluginId);

private:
    struct OwnedProcess;
    using OwnedProcessPointer = std::shared_ptr<OwnedProcess>;

    QProcessEnvironment _childEnvironment(const QString &pluginId, const WorkstationPluginEntry &entry,
                                          const QString &bundleRoot, const QString &stateRoot) const;
    QCoro::Task<OwnedProcessPointer> _launch(QString pluginId, InstalledWorkstationPluginRecord record);
    QCoro::Task<void> _watchExit(QString pluginId, OwnedProcessPointer process);
    void _recordLogError(const QString &pluginId, const OwnedProcessPointer &process, const QString &error);
    bool _isOwned(const QString &pluginId, const OwnedProcessPointer &process) const;
    void _announce(const QString &pluginId);
    SharedFuture<> _stopProcess(QString pluginId, OwnedProcessPointer process);
    QCoro::Task<void> _terminateProcess(QString pluginId, OwnedProcessPointer process);

    WorkstationPluginRegistry _parseRegistry(const QByteArray &bytes) const;
    void _validateRegistryMember(const QString &name, const InstalledWorkstationPluginRecord &record) const;
    QCoro::Task<void> _fillStagingFolder(const WorkstationPluginManifest &manifest,
                                         const WorkstationPluginPackageInfo &package, const QString &staging);
    QCoro::Task<void> _swapIntoPlace(QString staging, QString target);
    QCoro::Task<void> _downloadPackageFile(const WorkstationPluginPackageInfo &package, const QString &archivePath);

    WorkstationPluginManagerOptions _options;
    std::unique_ptr<QNetworkAccessManager> _client;
    SerialTaskQueue _registryChain;
    OrderedMap<QString, OwnedProcessPointer> _ownedProcesses;
    QHash<QString, QString> _lastErrors;
    bool _changesClosed = false;
};

} // namespace kestrix
