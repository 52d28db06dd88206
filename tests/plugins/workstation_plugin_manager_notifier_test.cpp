/*
 * Drives the plug-in manager notifier through a provider container and checks the state it
 * publishes. Each test scripts two fakes, one for the catalogue and one for the local snapshot,
 * then lets the notifier merge them into views that carry a status, action flags and a message.
 * The fakes must be set up before the first read of the provider, because that read creates the
 * notifier and starts its first refresh. Held fetches and actions freeze a task midway, so that
 * in-between states can be checked without timing.
 */
#include "kestrix_gui_core/services/plugins/workstation_plugin_providers.h"
#include "support/await_task.h"
#include "support/event_loop_wait.h"
#include "support/fake_workstation_plugin_services.h"
#include "support/qt_test_printers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::test;
using kestrix::testing::waitOnEventLoop;
using Status = WorkstationPluginRuntimeStatus;

namespace {

constexpr std::chrono::seconds kPatience{10};

// The plug-in manager state in its own provider container over fake services: a scripted catalogue and a
// scripted snapshot of this computer.
class WorkstationPluginManagerNotifierTest : public ::testing::Test {
public:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // The fake manager takes its path from the temporary directory, so the validity check has
        // to come first.
        manager = std::make_shared<FakeWorkstationPluginManagerService>(home.path());
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(workstationPluginCatalogServiceProvider,
                                        std::shared_ptr<WorkstationPluginCatalogService>(catalog)),
            ProviderOverride::withValue(workstationPluginManagerServiceProvider,
                                        std::shared_ptr<WorkstationPluginManagerService>(manager)),
        });
    }

    // Each call reads the provider again. A state kept in a variable would not show later changes.
    WorkstationPluginManagerState state() { return container->read(workstationPluginManagerProvider); }
    WorkstationPluginManagerNotifier &notifier() { return container->notifier(workstationPluginManagerProvider); }

    // Reads the state and waits until the first refresh (with the catalogue) has ended.
    void load()
    {
        // Creates the notifier, which starts the first refresh. The wait asks for two snapshots
        // because local views are published before the catalogue arrives, so a single one does not
        // mark the end of that refresh.
        notifier();
        ASSERT_TRUE(waitOnEventLoop([&] { return catalog->fetchCount > 0 && manager->snapshotCount >= 2; }, kPatience));
    }

    // Returns a copy because the list belongs to a temporary state that is gone when the function
    // returns. An unknown id gives nullopt, so tests check the result or wait for it where the
    // view may be missing.
    std::optional<WorkstationPluginView> view(const QString &pluginId)
    {
        for (const WorkstationPluginView &candidate : state().plugins) {
            if (candidate.pluginId() == pluginId) {
                return candidate;
            }
        }
        return std::nullopt;
    }

    QStringList ids()
    {
        QStringList result;
        for (const WorkstationPluginView &candidate : state().plugins) {
            result.append(candidate.pluginId());
        }
        return result;
    }

    // Changes just the fake's snapshot; the notifier sees it at its next refresh. A process counts
    // as external when it is healthy and not owned: (true, false) is running outside, (true, true)
    // is running here, and (false, true) is owned but not answering.
    void installLocally(const QString &pluginId, const QString &version, bool healthy = false, bool owned = false)
    {
        manager->snapshot.records.insert(pluginId, fakeInstalledRecord(pluginId, version));
        manager->snapshot.healthyById.insert(pluginId, healthy);
        manager->snapshot.externallyRunningById.insert(pluginId, healthy && !owned);
        if (owned) {
            manager->snapshot.ownedPluginIds.insert(pluginId);
        }
    }

    // Members are destroyed in reverse order, so the container goes before the services it was
    // given, and the directory outlives them all.
    QTemporaryDir home;
    std::shared_ptr<FakeWorkstationPluginCatalogService> catalog =
        std::make_shared<FakeWorkstationPluginCatalogService>();
    std::shared_ptr<FakeWorkstationPluginManagerService> manager;
    std::unique_ptr<ProviderContainer> container;
};

TEST_F(WorkstationPluginManagerNotifierTest, RegistryViewsComeBeforeTheCatalogueAndCatalogueOrderWins)
{
    // "local-only" goes in before "beta", so the expected order is that of the registry entries
    // and not the alphabet.
    installLocally("local-only", "0.1.0");
    installLocally("beta", "1.0.0");
    catalog->catalog.plugins = {fakeManifest("beta", "1.0.0"), fakeManifest("alpha", "2.0.0")};
    // Must be set before state() is first read, since that read starts the refresh whose fetch is
    // to be held.
    catalog->holdFetches = true;

    EXPECT_TRUE(state().isLoading);
    EXPECT_TRUE(state().plugins.isEmpty());
    // Loading ends while the catalogue fetch is still held, so the flag covers the local part and
    // a slow download does not keep the installed plug-ins hidden.
    ASSERT_TRUE(waitOnEventLoop([&] { return !state().isLoading; }, kPatience));
    EXPECT_EQ(ids(), QStringList({"local-only", "beta"}));
    EXPECT_FALSE(view("beta")->manifest);
    EXPECT_EQ(state().guiVersion, "1.3.0.14");

    ASSERT_TRUE(waitOnEventLoop([&] { return !catalog->heldFetches.isEmpty(); }, kPatience));
    catalog->heldFetches.first().complete();
    ASSERT_TRUE(waitOnEventLoop([&] { return state().catalog.has_value() && view("beta")->manifest; }, kPatience));
    // Listed plug-ins come first in catalogue order, and those known just to the registry follow.
    // "beta" moves from second place to first.
    EXPECT_EQ(ids(), QStringList({"beta", "alpha", "local-only"}));
}

// One row of the table below. arrange fills the emptied fakes before the notifier exists, and a
// message of nullopt means that the view must carry none.
struct ViewCase {
    const char *name;
    std::function<void(WorkstationPluginManagerNotifierTest &)> arrange;
    Status status;
    bool canInstall, canStart, canStop, canUninstall, canUpdate;
    std::optional<QString> message;
};

TEST_F(WorkstationPluginManagerNotifierTest, ViewsDeriveTheirStatusAndFlags)
{
    using T = WorkstationPluginManagerNotifierTest;
    WorkstationPluginManifest incompatible = fakeManifest("tool", "1.0.0");
    incompatible.minGuiVersion = "2.0.0";
    const std::vector<ViewCase> cases{
        {"listed only", [](T &t) { t.catalog->catalog.plugins = {fakeManifest("tool", "1.0.0")}; },
         Status::notInstalled, true, false, false, false, false, std::nullopt},
        {"listed without a package here",
         [](T &t) { t.catalog->catalog.plugins = {fakeManifest("tool", "1.0.0", {}, false)}; }, Status::notInstalled,
         false, false, false, false, false, std::nullopt},
        {"installed, same version",
         [](T &t) {
             t.catalog->catalog.plugins = {fakeManifest("tool", "1.0.0")};
             t.installLocally("tool", "1.0.0");
         },
         Status::installed, false, true, false, true, false, std::nullopt},
        {"a newer version listed",
         [](T &t) {
             // 1.1.0 is above 1.0.0 and nothing runs, so the plug-in can be updated and the
             // installed version can still be started.
             t.catalog->catalog.plugins = {fakeManifest("tool", "1.1.0")};
             t.installLocally("tool", "1.0.0");
         },
         Status::updateAvailable, false, true, false, true, true, std::nullopt},
        {"1.0.1 installed, 1.0.0 listed",
         [](T &t) {
             // The listed version differs but is older. An update needs a higher version, not just
             // another one, so the status stays installed.
             t.catalog->catalog.plugins = {fakeManifest("tool", "1.0.0")};
             t.installLocally("tool", "1.0.1");
         },
         Status::installed, false, true, false, true, false, std::nullopt},
        {"running here with another version",
         [](T &t) {
             // The pending update wins over running as the status, but canUpdate is false while
             // the process lives. Stop and uninstall stay allowed because this application owns
             // it.
             t.catalog->catalog.plugins = {fakeManifest("tool", "1.1.0")};
             t.installLocally("tool", "1.0.0", true, true);
         },
         Status::updateAvailable, false, false, true, true, false, std::nullopt},
        {"running outside",
         [](T &t) {
             // Healthy but not owned, so every flag is off: this application has no process of its
             // own to act on. The message comes straight from the snapshot.
             t.installLocally("tool", "1.0.0", true, false);
             t.manager->snapshot.messagesById.insert("tool", "插件正在当前 GUI 之外运行");
         },
         Status::running, false, false, false, false, false, QString("插件正在当前 GUI 之外运行")},
        {"incompatible, owned",
         [incompatible](T &t) {
             // Incompatibility outranks the update from 0.9.0 to 1.0.0 and blocks starting. The
             // owned process can still be stopped although it is not healthy.
             t.catalog->catalog.plugins = {incompatible};
             t.installLocally("tool", "0.9.0", false, true);
         },
         Status::incompatible, false, false, true, true, false, std::nullopt},
    };
    for (const ViewCase &row : cases) {
        SCOPED_TRACE(row.name);
        // Both fakes are shared by all rows, so what the previous row scripted has to be cleared.
        catalog->catalog = {};
        manager->snapshot = {};
        // A new container means a new notifier with no state left from the row before. Replacing
        // the pointer also destroys the old container.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(workstationPluginCatalogServiceProvider,
                                        std::shared_ptr<WorkstationPluginCatalogService>(catalog)),
            ProviderOverride::withValue(workstationPluginManagerServiceProvider,
                                        std::shared_ptr<WorkstationPluginManagerService>(manager)),
        });
        // Zeroed once the old container is gone. With counts left from an earlier row, load()
        // would return before this row's refresh had run.
        catalog->fetchCount = 0;
        manager->snapshotCount = 0;
        row.arrange(*this);
        load();
        const std::optional<WorkstationPluginView> tool = view("tool");
        ASSERT_TRUE(tool);
        EXPECT_EQ(tool->status, row.status) << toString(tool->status).toStdString();
        EXPECT_EQ(tool->canInstall, row.canInstall);
        EXPECT_EQ(tool->canStart, row.canStart);
        EXPECT_EQ(tool->canStop, row.canStop);
        EXPECT_EQ(tool->canUninstall, row.canUninstall);
        EXPECT_EQ(tool->canUpdate, row.canUpdate);
        EXPECT_EQ(tool->message, row.message);
    }
}

TEST_F(WorkstationPluginManagerNotifierTest, ASecondActionOnABusyPluginIsDropped)
{
    installLocally("tool", "1.0.0");
    load();
    // Keeps the start pending, so the plug-in stays busy until the test completes the action.
    manager->holdActions = true;
    auto first = notifier().startPlugin("tool");
    // No event loop turn is needed here: the call itself switches the status before it returns its
    // task.
    EXPECT_EQ(view("tool")->status, Status::starting);
    EXPECT_FALSE(view("tool")->canStart);
    // The dropped calls finish at once although the first is still held. The stop is dropped too,
    // so being busy applies to the plug-in and not to one kind of action.
    awaitTask(notifier().startPlugin("tool"), kPatience);
    awaitTask(notifier().stopPlugin("tool"), kPatience);
    EXPECT_EQ(manager->calls, QStringList({"start:tool"}));

    manager->heldActions.first().complete();
    awaitTask(std::move(first), kPatience);
    // The plug-in was registered as not healthy, so a completed start falls back to installed and
    // not to running.
    EXPECT_EQ(view("tool")->status, Status::installed);
}

TEST_F(WorkstationPluginManagerNotifierTest, AFailedActionShowsErrorUntilTheNextActionStarts)
{
    installLocally("tool", "1.0.0");
    load();
    // The key has the same "action:id" form as the entries in calls.
    manager->failures.insert("start:tool", "插件启动后未通过健康检查");
    // The task ends normally even though the service fails. The caller gets no exception, and the
    // failure shows up in the view instead.
    awaitTask(notifier().startPlugin("tool"), kPatience);
    EXPECT_EQ(view("tool")->status, Status::error);
    EXPECT_EQ(workstationPluginRuntimeStatusLabel(view("tool")->status), "异常");
    EXPECT_EQ(view("tool")->message, "插件启动后未通过健康检查");
    // A failed action belongs to its plug-in and must not appear as an error of the whole page.
    EXPECT_FALSE(state().errorMessage);

    // A local refresh succeeds here but must keep the error, or the message would vanish before
    // the user could read it.
    awaitTask(notifier().refresh(false), kPatience);
    EXPECT_EQ(view("tool")->status, Status::error)
        << view("tool")->message.value_or("none").toStdString() << manager->calls.join(",").toStdString();

    // Holding the stop shows that the old message is cleared when the next action begins, not when
    // it ends.
    manager->holdActions = true;
    auto stopping = notifier().stopPlugin("tool");
    EXPECT_EQ(view("tool")->status, Status::stopping);
    EXPECT_FALSE(view("tool")->message);
    manager->heldActions.first().complete();
    awaitTask(std::move(stopping), kPatience);
    EXPECT_EQ(view("tool")->status, Status::installed);
}

TEST_F(WorkstationPluginManagerNotifierTest, ASlowOlderCatalogueFetchLoses)
{
    load();
    // Set after load(), so the fetch of the first refresh is not among the held ones and the
    // indexes below start at 0.
    catalog->holdFetches = true;
    catalog->catalog.plugins = {fakeManifest("old", "1.0.0")};
    auto older = notifier().refresh(true);
    // Waiting for the first held fetch before changing the catalogue fixes the order: index 0 is
    // the older request and index 1 the newer.
    ASSERT_TRUE(waitOnEventLoop([&] { return catalog->heldFetches.size() == 1; }, kPatience));
    catalog->catalog.plugins = {fakeManifest("new", "1.0.0")};
    auto newer = notifier().refresh(true);
    ASSERT_TRUE(waitOnEventLoop([&] { return catalog->heldFetches.size() == 2; }, kPatience));

    catalog->heldFetches.at(1).complete();
    awaitTask(std::move(newer), kPatience);
    // The older reply arrives last. Its task must still end, but its result must not overwrite the
    // newer list.
    catalog->heldFetches.at(0).complete();
    awaitTask(std::move(older), kPatience);
    EXPECT_EQ(ids(), QStringList({"new"}));
}

TEST_F(WorkstationPluginManagerNotifierTest, RefreshFailuresShowUntilTheirKindSucceeds)
{
    catalog->catalog.plugins = {fakeManifest("tool", "1.0.0")};
    load();
    // A failed download reports its error and keeps the plug-ins from the last good catalogue.
    catalog->failure = "插件目录下载失败";
    awaitTask(notifier().refresh(true), kPatience);
    EXPECT_EQ(state().errorMessage, "插件目录下载失败");
    EXPECT_EQ(ids(), QStringList({"tool"}));
    // The snapshot succeeds here, yet the message stays: a success clears the error of its own
    // kind, and this one came from the catalogue.
    awaitTask(notifier().refresh(false), kPatience);
    EXPECT_EQ(state().errorMessage, "插件目录下载失败");

    catalog->failure.reset();
    awaitTask(notifier().refresh(true), kPatience);
    EXPECT_FALSE(state().errorMessage);

    // The same rule from the other side. A local failure keeps the views and goes away with the
    // next local success.
    manager->snapshotFailure = "插件注册表格式错误";
    awaitTask(notifier().refresh(false), kPatience);
    EXPECT_EQ(state().errorMessage, "插件注册表格式错误");
    EXPECT_EQ(ids(), QStringList({"tool"}));
    manager->snapshotFailure.reset();
    awaitTask(notifier().refresh(false), kPatience);
    EXPECT_FALSE(state().errorMessage);
}

TEST_F(WorkstationPluginManagerNotifierTest, InstallUsesTheFirstListedManifestAndOnlyWhatWasConfirmed)
{
    WorkstationPluginManifest later = fakeManifest("tool", "2.0.0");
    later.name = "Later";
    catalog->catalog.plugins = {fakeManifest("tool", "1.0.0"), later};
    load();
    // When an id is listed twice, the view shows the last manifest, while installing takes the
    // first, as the recorded call below shows.
    EXPECT_EQ(view("tool")->manifest->name, "Later");

    awaitTask(notifier().installPlugin("absent"), kPatience);
    EXPECT_TRUE(manager->calls.isEmpty());

    // The confirmed manifest is 2.0.0 but the one to install is 1.0.0. The mismatch is refused
    // before the service is called, so nothing is installed that the user did not confirm.
    awaitTask(notifier().installPlugin("tool", later), kPatience);
    EXPECT_TRUE(manager->calls.isEmpty());
    EXPECT_EQ(view("tool")->message, "能力目录已更新，请重新确认");
    EXPECT_EQ(view("tool")->status, Status::error);

    // A newly built manifest with the same contents is accepted, so the comparison is by value.
    // The successful install also clears the refusal message.
    awaitTask(notifier().installPlugin("tool", fakeManifest("tool", "1.0.0")), kPatience);
    EXPECT_EQ(manager->calls, QStringList({"install:tool@1.0.0"}));
    EXPECT_FALSE(view("tool")->message);
}

TEST_F(WorkstationPluginManagerNotifierTest, AnAnnouncedChangeRefreshesTheLocalViews)
{
    load();
    installLocally("tool", "1.0.0");
    // Taken after load(), so that the difference below counts the refresh caused by the
    // announcement.
    const int before = manager->snapshotCount;
    manager->announce("tool");
    ASSERT_TRUE(waitOnEventLoop([&] { return view("tool").has_value(); }, kPatience));
    EXPECT_EQ(manager->snapshotCount, before + 1);
    // The single fetch is the one from load(); a local change does not download the catalogue
    // again.
    EXPECT_EQ(catalog->fetchCount, 1);
}

} // namespace
