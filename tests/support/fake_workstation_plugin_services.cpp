/*
 * Implements scripted plug-in catalogue and manager services, plus builders for the records and
 * manifests they deal in. Calls are counted or recorded first, then optionally parked on a promise
 * the test completes, and only then fail or answer. The manager's actions share that path through
 * _act(). They leave the snapshot alone, so a test that expects a changed state has to set it
 * itself.
 */
#include "support/fake_workstation_plugin_services.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_catalog_exception.h"
#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_exception.h"

namespace kestrix::test {

namespace {

WorkstationPluginManagerOptions homeOptions(const QString &home)
{
    // Starts from an empty environment, so HOME is its only variable and the real user's settings
    // do not reach the service.
    WorkstationPluginManagerOptions options{.environment = QProcessEnvironment()};
    options.environment.insert(QStringLiteral("HOME"), home);
    return options;
}

} // namespace

QCoro::Task<WorkstationPluginCatalog> FakeWorkstationPluginCatalogService::fetchCatalog()
{
    ++fetchCount;
    // What this fetch answers is fixed when it starts, as with a real request.
    const WorkstationPluginCatalog answer = catalog;
    // Copied before the wait like the catalogue, so a failure set while this fetch is held affects
    // only later fetches.
    const std::optional<QString> failing = failure;
    // The flag is read once per fetch: clearing it does not free fetches already held, which need
    // their own promise completed.
    if (holdFetches) {
        SharedPromise<> release;
        heldFetches.append(release);
        co_await release.future();
    }
    if (failing) {
        throw WorkstationPluginCatalogException(*failing);
    }
    co_return answer;
}

FakeWorkstationPluginManagerService::FakeWorkstationPluginManagerService(const QString &home)
    : WorkstationPluginManagerService(homeOptions(home))
{
}

QCoro::Task<WorkstationPluginManagerSnapshot> FakeWorkstationPluginManagerService::loadSnapshot()
{
    ++snapshotCount;
    if (holdSnapshots) {
        SharedPromise<> release;
        heldSnapshots.append(release);
        co_await release.future();
    }
    // Unlike a fetch, this reads the failure and the snapshot after the wait, so a test can still
    // change the outcome of a held call.
    if (snapshotFailure) {
        throw WorkstationPluginManagerException(*snapshotFailure);
    }
    // A copy: the task would move a named member out.
    WorkstationPluginManagerSnapshot answer = snapshot;
    co_return answer;
}

QCoro::Task<void> FakeWorkstationPluginManagerService::_act(QString call)
{
    // Recorded before the hold, so a test can see an action that is still pending.
    calls.append(call);
    if (holdActions) {
        SharedPromise<> release;
        heldActions.append(release);
        co_await release.future();
    }
    const QString key = call.section(QLatin1Char('@'), 0, 0);
    // Looked up after the hold, so a failure added in the meantime still applies.
    if (failures.contains(key)) {
        throw WorkstationPluginManagerException(failures.value(key));
    }
}

QCoro::Task<InstalledWorkstationPluginRecord>
FakeWorkstationPluginManagerService::installPlugin(WorkstationPluginManifest manifest)
{
    // Kept even when the install then fails.
    installedManifests.append(manifest);
    QCoro::Task<void> acting =
        _act(QStringLiteral("install:") + manifest.pluginId + QLatin1Char('@') + manifest.version);
    // A QCoro task starts running when it is created, so the call is already recorded here;
    // awaiting it waits out the hold and rethrows a scripted failure.
    co_await std::move(acting);
    co_return fakeInstalledRecord(manifest.pluginId, manifest.version);
}

QCoro::Task<std::optional<InstalledWorkstationPluginRecord>>
FakeWorkstationPluginManagerService::rollbackPlugin(QString pluginId)
{
    QCoro::Task<void> acting = _act(QStringLiteral("rollback:") + pluginId);
    co_await std::move(acting);
    // A successful rollback never reports a record.
    co_return std::nullopt;
}

QCoro::Task<void> FakeWorkstationPluginManagerService::uninstallPlugin(QString pluginId)
{
    QCoro::Task<void> acting = _act(QStringLiteral("uninstall:") + pluginId);
    co_await std::move(acting);
}

QCoro::Task<InstalledWorkstationPluginRecord> FakeWorkstationPluginManagerService::startPlugin(QString pluginId)
{
    QCoro::Task<void> acting = _act(QStringLiteral("start:") + pluginId);
    co_await std::move(acting);
    // The version is fixed, whatever version was installed before.
    co_return fakeInstalledRecord(pluginId, QStringLiteral("1.0.0"));
}

QCoro::Task<void> FakeWorkstationPluginManagerService::stopPlugin(QString pluginId)
{
    QCoro::Task<void> acting = _act(QStringLiteral("stop:") + pluginId);
    co_await std::move(acting);
}

QCoro::Task<void> FakeWorkstationPluginManagerService::restartPlugin(QString pluginId)
{
    QCoro::Task<void> acting = _act(QStringLiteral("restart:") + pluginId);
    co_await std::move(acting);
}

InstalledWorkstationPluginRecord fakeInstalledRecord(const QString &pluginId, const QString &version)
{
    InstalledWorkstationPluginRecord record;
    record.pluginId = pluginId;
    record.version = version;
    // For "tool" and "1.0.0" this gives "/plugins/tool/1.0.0".
    record.installDir = QStringLiteral("/plugins/") + pluginId + QLatin1Char('/') + version;
    // The placeholder stays in the text literally; nothing is expanded here.
    record.entry.command = QStringLiteral("${bundleRoot}/bin/") + pluginId;
    record.entry.healthUrl = QUrl(QStringLiteral("http://127.0.0.1:9/health"));
    record.installedAtMicros = 1700000000000000;
    return record;
}

WorkstationPluginManifest fakeManifest(const QString &pluginId, const QString &version,
                                       WorkstationPluginCategory category, bool withPackage)
{
    WorkstationPluginManifest manifest;
    manifest.pluginId = pluginId;
    manifest.name = pluginId.toUpper();
    manifest.version = version;
    manifest.category = category;
    manifest.description = QStringLiteral("Plug-in ") + pluginId;
    // Without a package the platform list stays empty, which gives a plug-in that is listed but
    // has nothing to install.
    if (withPackage) {
        WorkstationPluginPackageInfo package;
        package.url = QUrl(QStringLiteral("https://127.0.0.1/") + pluginId + QStringLiteral(".zip"));
        package.sha256 = QString(64, QLatin1Char('a'));
        package.size = 2048;
        package.entry = fakeInstalledRecord(pluginId, version).entry;
        WorkstationPluginPlatformChannel channel;
        channel.defaultPackage = package;
        manifest.platforms.append({QString::fromLatin1(WorkstationPluginManifest::kPlatformKey), channel});
    }
    return manifest;
}

} // namespace kestrix::test
