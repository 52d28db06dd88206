/*
 * Drives the plug-in page from two sources that refresh at different speeds: a local snapshot from
 * the manager service and a downloaded catalogue. Both write into one state object. Each refresh
 * takes a generation number before it suspends and drops its result if a newer one has begun. User
 * actions funnel through one mutation runner, which records the busy status and any error in maps
 * outside the state, then triggers a local refresh that rebuilds the views from those maps. Since
 * the object can be destroyed during any suspension, coroutines test a QPointer before touching
 * members again.
 */
#include "kestrix_gui_core/services/plugins/workstation_plugin_manager_notifier.h"

#include "kestrix_gui_core/services/plugins/workstation_plugin_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QPointer>
#include <QTimer>

namespace kestrix {

namespace {

// The pointer must not be null. Rethrowing is how the stored exception's type is recovered;
// anything not derived from std::exception gets the fixed text.
QString failureText(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return displayErrorText(error);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

} // namespace

WorkstationPluginManagerNotifier::~WorkstationPluginManagerNotifier()
{
    // Cut the signal here, while members still exist: the automatic disconnect in the QObject base
    // runs after _service and the maps are gone.
    QObject::disconnect(_changesSubscription);
}

WorkstationPluginManagerState WorkstationPluginManagerNotifier::build(Ref &ref)
{
    _service = ref.watch(workstationPluginManagerServiceProvider);
    // A repeated build must drop the earlier connection first, or one change signal would start
    // two refreshes. On the first build the connection is empty and this does nothing.
    QObject::disconnect(_changesSubscription);
    const QPointer<WorkstationPluginManagerNotifier> self(this);
    _changesSubscription = connect(_service.get(), &WorkstationPluginManagerService::changes, this, [self] {
        if (self) {
            // A change reported by the service reloads the snapshot but does not download the
            // catalogue again.
            startGuarded(self->refresh(false));
        }
    });
    ref.onDispose([self] {
        if (self) {
            QObject::disconnect(self->_changesSubscription);
        }
    });
    // The flag limits the initial catalogue load to one per notifier, however often build runs.
    // The zero timer postpones it until build has returned, because refresh reads and replaces the
    // state that build is still producing.
    if (!_refreshScheduled) {
        _refreshScheduled = true;
        QTimer::singleShot(0, this, [this] { startGuarded(refresh(true)); });
    }
    return WorkstationPluginManagerState{};
}

QCoro::Task<void> WorkstationPluginManagerNotifier::refresh(bool reloadCatalog)
{
    const QPointer<WorkstationPluginManagerNotifier> self(this);
    // A local-only refresh borrows the current number, so it does not cancel a catalogue fetch in
    // progress. Example: two full refreshes take 1 and 2; if the fetch of 1 finishes last, it
    // finds 2 and its result is dropped.
    const int generation = reloadCatalog ? ++_catalogGeneration : _catalogGeneration;
    // The local part goes first so installed plug-ins appear without waiting for the network.
    co_await _refreshLocal();
    if (!reloadCatalog || !self) {
        co_return;
    }
    std::optional<WorkstationPluginCatalog> catalog;
    std::exception_ptr failure;
    try {
        const auto catalogService = container().read(workstationPluginCatalogServiceProvider);
        catalog = co_await catalogService->fetchCatalog();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || _catalogGeneration != generation) {
        co_return;
    }
    // Copy the state after the fetch, not before it, so changes made while waiting are kept. A
    // failed fetch leaves the previous catalogue in place and replaces just the message.
    WorkstationPluginManagerState next = state();
    if (catalog) {
        next.catalog = std::move(catalog);
        next.errorMessage.reset();
    } else {
        next.errorMessage = failureText(failure);
    }
    // Must be cleared before the local refresh below; otherwise its success would erase a
    // catalogue error set a moment ago.
    _errorFromLocalRefresh = false;
    setState(std::move(next));
    // Views are derived from the catalogue in the state, so they have to be rebuilt now that it
    // may have changed.
    co_await self->_refreshLocal();
}

QCoro::Task<void> WorkstationPluginManagerNotifier::_refreshLocal()
{
    const QPointer<WorkstationPluginManagerNotifier> self(this);
    // Taking a new number makes any local refresh still waiting for its snapshot obsolete, so an
    // older snapshot cannot overwrite a newer one.
    const int generation = ++_localGeneration;
    std::exception_ptr failure;
    try {
        // This copy keeps the service alive across the await even if build replaces _service
        // meanwhile.
        const std::shared_ptr<WorkstationPluginManagerService> service = _service;
        const WorkstationPluginManagerSnapshot snapshot = co_await service->loadSnapshot();
        if (!self || _localGeneration != generation) {
            co_return;
        }
        const QString guiVersion = QString::fromLatin1(kGuiVersion);
        WorkstationPluginManagerState next = state();
        next.plugins = _buildPluginViews(next.catalog, guiVersion, snapshot);
        next.isLoading = false;
        next.guiVersion = guiVersion;
        if (_errorFromLocalRefresh) {
            next.errorMessage.reset();
            _errorFromLocalRefresh = false;
        }
        setState(std::move(next));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    // The same staleness test as on success: an outdated failure must not put an error over a
    // newer good result.
    if (!self || _localGeneration != generation) {
        co_return;
    }
    // Existing views are kept on failure; loading ends and the message is shown.
    WorkstationPluginManagerState next = state();
    next.isLoading = false;
    next.errorMessage = failureText(failure);
    _errorFromLocalRefresh = true;
    setState(std::move(next));
}

// Joins catalogue and registry by id. Catalogue ids come first, then installed ones the catalogue
// lacks: with A and B offered and B and C installed, the list is A, B, C. Ids found just in the
// busy or error maps get no view.
QList<WorkstationPluginView>
WorkstationPluginManagerNotifier::_buildPluginViews(const std::optional<WorkstationPluginCatalog> &catalog,
                                                    const QString &guiVersion,
                                                    const WorkstationPluginManagerSnapshot &snapshot) const
{
    const QString archKey = _service->currentArchKey();
    OrderedMap<QString, WorkstationPluginManifest> manifests;
    if (catalog) {
        for (const WorkstationPluginManifest &manifest : catalog->plugins) {
            manifests.insert(manifest.pluginId, manifest);
        }
    }
    QList<QString> ids = manifests.keys();
    for (const QString &pluginId : snapshot.records.keys()) {
        if (!manifests.contains(pluginId)) {
            ids.append(pluginId);
        }
    }

    QList<WorkstationPluginView> views;
    for (const QString &pluginId : ids) {
        WorkstationPluginView view;
        view.manifest = manifests.get(pluginId);
        view.installedRecord = snapshot.records.get(pluginId);
        const std::optional<WorkstationPluginRuntimeStatus> busy =
            _busyStatus.contains(pluginId) ? std::optional(_busyStatus.value(pluginId)) : std::nullopt;
        // Judged from the catalogue manifest alone. Without one it stays true, so an installed
        // plug-in can still be started before the catalogue arrives or after it drops the plug-in.
        bool compatible = true;
        if (view.manifest) {
            try {
                compatible = view.manifest->isCompatibleWithGuiVersion(guiVersion);
            } catch (const FormatException &) {
                // A version that cannot be parsed counts as incompatible, so one bad manifest does
                // not fail the whole list.
                compatible = false;
            }
        }
        const bool hasPackage = view.manifest && view.manifest->resolveForPlatform(archKey).has_value();
        const bool installed = view.installedRecord.has_value();
        const bool healthy = snapshot.healthyById.value(pluginId);
        const bool owned = snapshot.ownedPluginIds.contains(pluginId);
        // A plug-in that answers its health check counts as running even if this service does not
        // own it, yet stopping requires ownership.
        const bool running = owned || healthy;
        const bool outside = snapshot.externallyRunningById.value(pluginId);
        // Only a newer catalogue version is an update: offering an older one as "可更新" would downgrade.
        const bool differs = installed && view.manifest && view.manifest->isNewerThan(view.installedRecord->version);

        using Status = WorkstationPluginRuntimeStatus;
        // The order is the priority. An owned, running 1.0 with 1.1 in the catalogue shows
        // updateAvailable, not running; canUpdate is false until it stops, while canStop is true.
        if (busy) {
            view.status = *busy;
        } else if (_actionErrors.contains(pluginId)) {
            view.status = Status::error;
        } else if (!compatible) {
            view.status = Status::incompatible;
        } else if (differs) {
            view.status = Status::updateAvailable;
        } else if (installed && running) {
            view.status = Status::running;
        } else {
            view.status = installed ? Status::installed : Status::notInstalled;
        }
        view.healthy = healthy;
        if (_actionErrors.contains(pluginId)) {
            view.message = _actionErrors.value(pluginId);
        } else if (snapshot.messagesById.contains(pluginId)) {
            view.message = snapshot.messagesById.value(pluginId);
        }
        // While an action runs the flags keep their defaults, so a refresh in the middle does not
        // offer a second action.
        if (!busy) {
            view.canInstall = compatible && hasPackage && !installed;
            view.canStart = compatible && installed && !running;
            view.canStop = owned;
            view.canUninstall = installed && !outside;
            view.canUpdate = compatible && differs && hasPackage && !running && !outside;
        }
        views.append(std::move(view));
    }
    return views;
}

// Empty until a catalogue has been fetched. The result is a copy, so it stays valid when the state
// is replaced.
std::optional<WorkstationPluginManifest> WorkstationPluginManagerNotifier::_findManifest(const QString &pluginId) const
{
    if (!state().catalog) {
        return std::nullopt;
    }
    for (const WorkstationPluginManifest &manifest : state().catalog->plugins) {
        if (manifest.pluginId == pluginId) {
            return manifest;
        }
    }
    return std::nullopt;
}

// Patches the current views at once instead of waiting for a snapshot; _busyStatus carries the
// same status into views rebuilt later.
void WorkstationPluginManagerNotifier::_markBusy(const QString &pluginId, WorkstationPluginRuntimeStatus busy)
{
    WorkstationPluginManagerState next = state();
    for (WorkstationPluginView &view : next.plugins) {
        if (view.pluginId() == pluginId) {
            view.status = busy;
            view.message.reset();
            view.canInstall = view.canStart = view.canStop = view.canUninstall = view.canUpdate = false;
        }
    }
    setState(std::move(next));
}

// Parameters are taken by value because the coroutine outlives the caller's statement. A second
// action for a busy id returns silently without an error.
QCoro::Task<void> WorkstationPluginManagerNotifier::_runPluginMutation(QString pluginId,
                                                                       WorkstationPluginRuntimeStatus busy,
                                                                       Action action)
{
    if (_busyStatus.contains(pluginId)) {
        co_return;
    }
    const QPointer<WorkstationPluginManagerNotifier> self(this);
    _busyStatus.insert(pluginId, busy);
    // An action error lasts until the next action on that id starts, so ordinary refreshes do not
    // hide it.
    _actionErrors.remove(pluginId);
    _markBusy(pluginId, busy);
    try {
        // Arguments of an awaited call are made into named values first: temporaries of a co_await
        // full-expression are destroyed twice by this compiler.
        QCoro::Task<void> acting = action(_service);
        co_await std::move(acting);
    } catch (...) {
        if (self) {
            _actionErrors.insert(pluginId, failureText(std::current_exception()));
        }
    }
    if (!self) {
        co_return;
    }
    // Remove the entry before refreshing, or the rebuilt view would still show the finished action
    // and offer nothing.
    _busyStatus.remove(pluginId);
    co_await _refreshLocal();
}

QCoro::Task<void> WorkstationPluginManagerNotifier::installPlugin(QString pluginId,
                                                                  std::optional<WorkstationPluginManifest> confirmed)
{
    const std::optional<WorkstationPluginManifest> manifest = _findManifest(pluginId);
    // The busy test is repeated here because the mismatch branch below records an error without
    // reaching the runner, and must not do so during a running action.
    if (!manifest || _busyStatus.contains(pluginId)) {
        co_return;
    }
    if (confirmed && *confirmed != *manifest) {
        // What the operator confirmed is no longer what would be installed: ask again instead.
        _actionErrors.insert(pluginId, QString::fromUtf8(kCatalogChangedMessage));
        co_await _refreshLocal();
        co_return;
    }
    // The manifest is copied into the closure, so a catalogue refresh during installation cannot
    // change what is installed. Captures live in the closure, not in the lambda's coroutine frame;
    // the runner holds the Action in its own frame until the task ends.
    Action action = [manifest = *manifest](auto service) -> QCoro::Task<void> {
        auto acting = service->installPlugin(manifest);
        co_await std::move(acting);
    };
    QCoro::Task<void> running =
        _runPluginMutation(pluginId, WorkstationPluginRuntimeStatus::installing, std::move(action));
    co_await std::move(running);
}

QCoro::Task<void> WorkstationPluginManagerNotifier::startPlugin(QString pluginId)
{
    Action action = [pluginId](auto service) -> QCoro::Task<void> {
        auto acting = service->startPlugin(pluginId);
        co_await std::move(acting);
    };
    QCoro::Task<void> running =
        _runPluginMutation(pluginId, WorkstationPluginRuntimeStatus::starting, std::move(action));
    co_await std::move(running);
}

QCoro::Task<void> WorkstationPluginManagerNotifier::stopPlugin(QString pluginId)
{
    Action action = [pluginId](auto service) -> QCoro::Task<void> {
        auto acting = service->stopPlugin(pluginId);
        co_await std::move(acting);
    };
    QCoro::Task<void> running =
        _runPluginMutation(pluginId, WorkstationPluginRuntimeStatus::stopping, std::move(action));
    co_await std::move(running);
}

// A restart is shown as starting for its whole duration.
QCoro::Task<void> WorkstationPluginManagerNotifier::restartPlugin(QString pluginId)
{
    Action action = [pluginId](auto service) -> QCoro::Task<void> {
        auto acting = service->restartPlugin(pluginId);
        co_await std::move(acting);
    };
    QCoro::Task<void> running =
        _runPluginMutation(pluginId, WorkstationPluginRuntimeStatus::starting, std::move(action));
    co_await std::move(running);
}

QCoro::Task<void> WorkstationPluginManagerNotifier::uninstallPlugin(QString pluginId)
{
    Action action = [pluginId](auto service) -> QCoro::Task<void> {
        auto acting = service->uninstallPlugin(pluginId);
        co_await std::move(acting);
    };
    QCoro::Task<void> running =
        _runPluginMutation(pluginId, WorkstationPluginRuntimeStatus::uninstalling, std::move(action));
    co_await std::move(running);
}

// A rollback shares the installing status, so the view does not distinguish the two.
QCoro::Task<void> WorkstationPluginManagerNotifier::rollbackPlugin(QString pluginId)
{
    Action action = [pluginId](auto service) -> QCoro::Task<void> {
        auto acting = service->rollbackPlugin(pluginId);
        co_await std::move(acting);
    };
    QCoro::Task<void> running =
        _runPluginMutation(pluginId, WorkstationPluginRuntimeStatus::installing, std::move(action));
    co_await std::move(running);
}

} // namespace kestrix
