#pragma once

#include "kestrix_gui_core/services/plugins/workstation_plugin_catalog_service.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_manager_service.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrix::test {

// Stands in for the vendor catalogue: each fetch answers with the scripted catalogue or failure, at once or when
// the test releases it.
class FakeWorkstationPluginCatalogService : public WorkstationPluginCatalogService {
public:
    FakeWorkstationPluginCatalogService() : WorkstationPluginCatalogService(QProcessEnvironment()) {}

    QCoro::Task<WorkstationPluginCatalog> fetchCatalog() override;

    WorkstationPluginCatalog catalog;
    std::optional<QString> failure; // thrown as WorkstationPluginCatalogException
    bool holdFetches = false;
    QList<SharedPromise<>> heldFetches; // release one with complete()
    int fetchCount = 0;
};

// Stands in for the plug-in tree and the processes: the snapshot is what the test sets, and each action records
// its call and ends as scripted (at once, failing, or when the test releases it).
class FakeWorkstationPluginManagerService : public WorkstationPluginManagerService {
public:
    explicit FakeWorkstationPluginManagerService(const QString &home);

    QCoro::Task<WorkstationPluginManagerSnapshot> loadSnapshot() override;
    QCoro::Task<InstalledWorkstationPluginRecord> installPlugin(WorkstationPluginManifest manifest) override;
    QCoro::Task<std::optional<InstalledWorkstationPluginRecord>> rollbackPlugin(QString pluginId) override;
    QCoro::Task<void> uninstallPlugin(QString pluginId) override;
    QCoro::Task<InstalledWorkstationPluginRecord> startPlugin(QString pluginId) override;
    QCoro::Task<void> stopPlugin(QString pluginId) override;
    QCoro::Task<void> restartPlugin(QString pluginId) override;

    void announce(const QString &pluginId) { emit changes(pluginId); }

    WorkstationPluginManagerSnapshot snapshot;
    std::optional<QString> snapshotFailure;
    int snapshotCount = 0;
    bool holdSnapshots = false;
    QList<SharedPromise<>> heldSnapshots;
    QStringList calls;                // "start:tool", "install:tool@1.0.0", ...
    QHash<QString, QString> failures; // by call text without the version
    bool holdActions = false;
    QList<SharedPromise<>> heldActions;
    QList<WorkstationPluginManifest> installedManifests;

private:
    QCoro::Task<void> _act(QString call);
};

// A registry record as the fakes report it.
InstalledWorkstationPluginRecord fakeInstalledRecord(const QString &pluginId, const QString &version);
// A catalogue entry with a remote package for this platform (none with `withPackage` false).
WorkstationPluginManifest fakeManifest(const QString &pluginId, const QString &version,
                                       WorkstationPluginCategory category = WorkstationPluginCategory::nativeHelper,
                                       bool withPackage = true);

} // namespace kestrix::test
