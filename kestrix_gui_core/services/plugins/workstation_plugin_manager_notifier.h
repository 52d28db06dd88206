#pragma once

#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_snapshot.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_state.h"
#include "kestrix_gui_core/providers/provider_container.h"

#include <QMap>
#include <QMetaObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestrix {

class WorkstationPluginManagerService;

// The plug-in manager state: merges the vendor catalogue, the manager service's snapshot of this computer and
// the actions running now into one list of views, and runs the actions (at most one per plug-in at a time).
// Created by `workstationPluginManagerProvider` on the first read of a page; lives as long as the provider
// container. Every operation ends in the state and never fails. Event-loop thread only.
class WorkstationPluginManagerNotifier : public Notifier<WorkstationPluginManagerState> {
    Q_OBJECT

public:
    static constexpr auto kGuiVersion = "1.3.0.14";
    static constexpr auto kCatalogChangedMessage = "能力目录已更新，请重新确认";

    WorkstationPluginManagerNotifier() = default;
    ~WorkstationPluginManagerNotifier() override;

    QCoro::Task<void> refresh(bool reloadCatalog = true);
    // Installs or updates to the catalogue's manifest of the id. With `confirmed` (the manifest the operator saw
    // and confirmed) nothing is installed when the catalogue now says something else for the id.
    QCoro::Task<void> installPlugin(QString pluginId, std::optional<WorkstationPluginManifest> confirmed = {});
    QCoro::Task<void> startPlugin(QString pluginId);
    QCoro::Task<void> stopPlugin(QString pluginId);
    QCoro::Task<void> restartPlugin(QString pluginId);
    QCoro::Task<void> uninstallPlugin(QString pluginId);
    QCoro::Task<void> rollbackPlugin(QString pluginId);

    // The catalogue's first manifest with the id, the one an install uses.
    std::optional<WorkstationPluginManifest> _findManifest(const QString &pluginId) const;

protected:
    WorkstationPluginManagerState build(Ref &ref) override;

private:
    using Action = std::function<QCoro::Task<void>(std::shared_ptr<WorkstationPluginManagerService>)>;

    QCoro::Task<void> _refreshLocal();
    QCoro::Task<void> _runPluginMutation(QString pluginId, WorkstationPluginRuntimeStatus busy, Action action);
    void _markBusy(const QString &pluginId, WorkstationPluginRuntimeStatus busy);
    QList<WorkstationPluginView> _buildPluginViews(const std::optional<WorkstationPluginCatalog> &catalog,
                                                   const QString &guiVersion,
                                                   const WorkstationPluginManagerSnapshot &snapshot) const;

    std::shared_ptr<WorkstationPluginManagerService> _service;
    QMetaObject::Connection _changesSubscription;
    bool _refreshScheduled = false;
    // The shown failure came from a local refresh, so the next successful one clears it; a catalogue failure
    // stays until a catalogue fetch succeeds.
    bool _errorFromLocalRefresh = false;
    int _catalogGeneration = 0;
    int _localGeneration = 0;
    QMap<QString, WorkstationPluginRuntimeStatus> _busyStatus;
    QMap<QString, QString> _actionErrors;
};

} // namespace kestrix
