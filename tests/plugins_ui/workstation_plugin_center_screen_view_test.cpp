/*
 * Drives the capability centre page in a real window, with a fake catalogue and a fake plug-in
 * manager put in place of the real services by provider overrides. A test prepares the fakes,
 * loads the page, acts through keyed controls and then reads the outcome from the texts in the
 * scene, from item and state properties, and from the calls the fake manager recorded. Answers
 * arrive through the event loop, so results are awaited and frames are pumped before items are
 * inspected. Whatever should shape the first load has to be set on the fakes before the page is
 * opened.
 */
#include "kestrix_gui_core/diagnostics/diag.h"
#include "kestrix_gui_core/diagnostics/gui_snapshot_collector.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/plugins/workstation_plugin_center_screen.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_providers.h"
#include "support/event_loop_wait.h"
#include "support/fake_workstation_plugin_services.h"
#include "support/keyed_controls.h"
#include "support/text_contrast.h"
#include "support/window_reachability.h"

#include <QDir>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;

namespace {

const QUrl
    kPage(QStringLiteral("qrc:/qt/qml/Kestrix/kestrix_gui_core/screens/plugins/WorkstationPluginCenterScreen.qml"));
// Upper limit for the event loop waits here, so a condition that never comes true fails the test
// instead of hanging it.
constexpr std::chrono::seconds kPatience{10};

// The capability centre in a real window over fake plug-in services: a catalogue plug-in "alpha" (not installed),
// "beta" (installed 1.0.0, catalogue 1.1.0) and a local-only "local-tool".
class WorkstationPluginCenterScreenViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The style is global to the process and has to be chosen before Qt Quick Controls are
        // first loaded, so one that is already set is left alone.
        if (QQuickStyle::name().isEmpty()) {
            QQuickStyle::setStyle(QStringLiteral("Material"));
        }
        // The manager is rooted in this temporary directory, which is why it is built here and not
        // in its member initialiser.
        ASSERT_TRUE(home.isValid());
        manager = std::make_shared<FakeWorkstationPluginManagerService>(home.path());
        catalog->catalog.plugins = {fakeManifest("alpha", "1.0.0", WorkstationPluginCategory::coreWorkstation),
                                    fakeManifest("beta", "1.1.0", WorkstationPluginCategory::optionalBackend)};
        // Records are keyed by plug-in id, which is what joins them to the catalogue. For beta the
        // installed 1.0.0 is older than the 1.1.0 on offer, so an update is available; local-tool
        // has no catalogue entry to compare with.
        manager->snapshot.records.insert("beta", fakeInstalledRecord("beta", "1.0.0"));
        manager->snapshot.records.insert("local-tool", fakeInstalledRecord("local-tool", "0.1.0"));
        // The scope shares ownership of the fakes with the fixture, so a test can still change
        // them and read their recorded calls while the page is using them. It is built after the
        // manager because the override takes the pointer as it is now.
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(workstationPluginCatalogServiceProvider,
                                        std::shared_ptr<WorkstationPluginCatalogService>(catalog)),
            ProviderOverride::withValue(workstationPluginManagerServiceProvider,
                                        std::shared_ptr<WorkstationPluginManagerService>(manager)),
        });
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The page follows the window's size, which the checks at several window sizes depend on.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1200, 800);
    }

    // Returns once the window is exposed and drawn, without waiting for plug-in data, so the
    // loading state can still be observed.
    void open()
    {
        // A page from the resources loads synchronously, so the status is final on the next line
        // and errors can be reported at once.
        view.setSource(kPage);
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        settle();
    }

    // For tests that start from a filled page. It needs a catalogue that answers: ALPHA comes only
    // from there, so with a failing download this wait would run out.
    void openLoaded()
    {
        open();
        ASSERT_TRUE(waitOnEventLoop([&] { return texts().contains("ALPHA") && !isLoading(); }, kPatience));
        settle();
    }

    bool isLoading() { return centerState()->isLoading(); }

    // Looks the state up through the root item on each call, so it can only be used after a page
    // has loaded.
    WorkstationPluginCenterScreenState *centerState()
    {
        return view.rootObject()->property("centerState").value<WorkstationPluginCenterScreenState *>();
    }

    // Lets pending events run and waits for a drawn frame, twice, because the first frame can
    // itself trigger layout or binding changes that show only in the next. A frame that does not
    // come within a second is not treated as an error.
    void settle()
    {
        for (int frame = 0; frame < 2; ++frame) {
            QCoreApplication::processEvents();
            // The spy has to exist before the update is requested, or the swap could pass unseen.
            QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
            view.update();
            swapped.wait(1000);
        }
    }

    // Returns each text as a separate entry, and contains() on the list compares whole entries:
    // "已安装 1.0.0" does not satisfy a search for "已安装".
    QStringList texts()
    {
        QStringList found;
        const OrderedVariantMap snapshot = collectGuiSnapshot(view.contentItem());
        for (const QVariant &entry : snapshot.value(QStringLiteral("texts")).toList()) {
            found.append(entry.value<OrderedVariantMap>().value(QStringLiteral("text")).toString());
        }
        return found;
    }

    // A missing control is a test failure as well as a false result; otherwise a mistyped key
    // would pass wherever a disabled button is expected.
    bool enabled(const QString &key)
    {
        QQuickItem *item = keyedItem(view, key);
        EXPECT_NE(item, nullptr) << key.toStdString();
        return item && item->isEnabled();
    }

    // Searches by object name and counts a missing item as not visible, so it gives the same
    // answer for an item that is hidden and one that was not created.
    bool visibleNamed(const QString &name)
    {
        auto *item = view.rootObject()->findChild<QQuickItem *>(name);
        return item && item->isVisible();
    }

    // Looked up as a plain QObject because a Qt Quick popup is not an item.
    QObject *dialog() { return view.rootObject()->findChild<QObject *>(QStringLiteral("capabilities.confirm-dialog")); }

    // While a popup closes, opened turns false at once but visible stays true until the exit
    // transition ends. Waiting for a closed dialog therefore tests both, so that a fading dialog
    // cannot catch the next click.
    bool dialogShown(bool shown)
    {
        return waitOnEventLoop(
            [&] {
                return dialog()->property("opened").toBool() == shown &&
                       (shown || !dialog()->property("visible").toBool());
            },
            kPatience);
    }

    void click(const QString &key)
    {
        ASSERT_TRUE(clickKeyed(view, key)) << key.toStdString();
        settle();
    }

    QTemporaryDir home;
    std::shared_ptr<FakeWorkstationPluginCatalogService> catalog =
        std::make_shared<FakeWorkstationPluginCatalogService>();
    std::shared_ptr<FakeWorkstationPluginManagerService> manager;
    std::unique_ptr<ProviderScope> scope;
    // Declared last and so destroyed first: the page goes away before the scope and the services
    // behind it.
    QQuickView view;
};

TEST_F(WorkstationPluginCenterScreenViewTest, ShowsProgressUntilTheRegistryIsReadAndTheCatalogueFailureInTheHeader)
{
    // Has to be set before the page opens, since loading it starts the registry read that is to be
    // held.
    manager->holdSnapshots = true;
    catalog->failure = "插件目录下载失败";
    open();
    EXPECT_TRUE(texts().contains("能力中心"));
    EXPECT_TRUE(texts().contains("可选功能"));
    EXPECT_TRUE(texts().contains(
        "能力包会以当前用户权限运行本机程序。仅安装可信来源；远程包必须通过 HTTPS、大小和 SHA256 完整性校验。"));
    EXPECT_TRUE(visibleNamed("capabilities.body-progress"));
    EXPECT_TRUE(visibleNamed("capabilities.header-progress"));

    // Ending the hold does not answer the request already waiting, which the test completes itself
    // below.
    manager->holdSnapshots = false;
    ASSERT_TRUE(waitOnEventLoop([&] { return !manager->heldSnapshots.isEmpty(); }, kPatience));
    manager->heldSnapshots.first().complete();
    ASSERT_TRUE(waitOnEventLoop([&] { return texts().contains("插件目录下载失败"); }, kPatience));
    settle();
    EXPECT_FALSE(visibleNamed("capabilities.body-progress"));
    EXPECT_FALSE(visibleNamed("capabilities.header-progress"));
    // Local plug-ins come from the registry and stay listed when the catalogue fails; alpha is
    // known only to the catalogue and so is absent.
    EXPECT_TRUE(texts().contains("local-tool"));
    EXPECT_FALSE(texts().contains("ALPHA"));
}

TEST_F(WorkstationPluginCenterScreenViewTest, CardsShowCatalogueAndLocalPluginsWithButtonsByTheirFlags)
{
    openLoaded();
    const QStringList shown = texts();
    for (const QString text :
         {"ALPHA", "工作台功能", "版本 1.0.0", "未安装", "BETA", "增强功能", "版本 1.1.0", "已安装 1.0.0", "可更新",
          "local-tool", "已安装的本地插件", "本地插件", "版本 0.1.0", "已安装 0.1.0", "已安装"}) {
        EXPECT_TRUE(shown.contains(text)) << text.toStdString();
    }
    EXPECT_EQ(keyedItem(view, "capabilities.item.alpha")->property("text").toString(), "ALPHA");

    // Expected enabled state of each button for one plug-in.
    struct Row {
        const char *id;
        bool install, start, stop, restart, update, uninstall, rollback;
    };
    // Install is offered only for alpha, which has no record; start, uninstall and rollback only
    // for the two installed ones; update only for beta, where 1.1.0 replaces 1.0.0. Stop and
    // restart are off in all three rows.
    for (const Row &row : {Row{"alpha", true, false, false, false, false, false, false},
                           Row{"beta", false, true, false, false, true, true, true},
                           Row{"local-tool", false, true, false, false, false, true, true}}) {
        SCOPED_TRACE(row.id);
        const QString id = QString::fromLatin1(row.id);
        EXPECT_EQ(enabled("capabilities.install." + id), row.install);
        EXPECT_EQ(enabled("capabilities.start." + id), row.start);
        EXPECT_EQ(enabled("capabilities.stop." + id), row.stop);
        EXPECT_EQ(enabled("capabilities.restart." + id), row.restart);
        EXPECT_EQ(enabled("capabilities.update." + id), row.update);
        EXPECT_EQ(enabled("capabilities.uninstall." + id), row.uninstall);
        EXPECT_EQ(enabled("capabilities.rollback." + id), row.rollback);
    }

    click("capabilities.start.local-tool");
    // Starting reaches the manager directly, with no confirmation in between.
    ASSERT_TRUE(waitOnEventLoop([&] { return manager->calls.contains("start:local-tool"); }, kPatience));
    click("capabilities.stop.local-tool"); // disabled: nothing happens
    EXPECT_FALSE(manager->calls.contains("stop:local-tool"));
}

TEST_F(WorkstationPluginCenterScreenViewTest, InstallAsksFirstAndOnlyAConfirmationInstalls)
{
    openLoaded();
    click("capabilities.install.alpha");
    ASSERT_TRUE(dialogShown(true));
    EXPECT_EQ(dialog()->property("title").toString(), "安装 ALPHA");
    EXPECT_EQ(keyedItem(view, "capabilities.confirm")->property("text").toString(), "确认安装");
    EXPECT_TRUE(texts().contains("能力包包含会以当前用户权限运行的本机程序。请确认来源可信。远程包会校验 HTTPS、大小和 "
                                 "SHA256，但这不等同于系统沙箱。"));
    click("capabilities.cancel");
    ASSERT_TRUE(dialogShown(false));
    EXPECT_TRUE(manager->calls.isEmpty());

    // Keeps the installation unfinished, so the progress text and the disabled button can be seen
    // before the test completes it.
    manager->holdActions = true;
    click("capabilities.install.alpha");
    ASSERT_TRUE(dialogShown(true));
    click("capabilities.confirm");
    // Comparing the whole list shows that the cancelled attempt left nothing behind and that one
    // confirmation makes one call, with the catalogue's version.
    ASSERT_TRUE(waitOnEventLoop([&] { return manager->calls == QStringList({"install:alpha@1.0.0"}); }, kPatience));
    ASSERT_TRUE(waitOnEventLoop([&] { return texts().contains("安装中"); }, kPatience));
    settle();
    EXPECT_FALSE(enabled("capabilities.install.alpha"));
    manager->heldActions.first().complete();
    ASSERT_TRUE(dialogShown(false));
}

TEST_F(WorkstationPluginCenterScreenViewTest, TheUpdateDialogNamesTheActionAndThePlugin)
{
    openLoaded();
    click("capabilities.update.beta");
    ASSERT_TRUE(dialogShown(true));
    EXPECT_EQ(dialog()->property("title").toString(), "更新 BETA");
    EXPECT_EQ(keyedItem(view, "capabilities.confirm")->property("text").toString(), "确认更新");
    QTest::keyClick(&view, Qt::Key_Escape);
    ASSERT_TRUE(dialogShown(false));
    // Escape closes the popup from the view's side, so the state is checked too: it must not go on
    // believing that a confirmation is pending.
    EXPECT_FALSE(centerState()->confirmationOpen());
    EXPECT_TRUE(manager->calls.isEmpty());
}

TEST_F(WorkstationPluginCenterScreenViewTest, EveryControlIsReachableAndTheTextReadable)
{
    openLoaded();
    EXPECT_EQ(unreachableKeyedControlsAtSizes(view), QStringList());
    // The reachability check tries several window sizes, so the normal one is restored before
    // contrast is measured and the picture is taken.
    ASSERT_TRUE(resizeWindowAndSettle(view, {1200, 800}));
    EXPECT_EQ(unreadableTexts(view), QStringList());
    settle();
    const QString file = QDir(QStringLiteral(KESTRIX_TEST_OUTPUT_DIR)).filePath("plugins_capability_centre.png");
    EXPECT_TRUE(view.grabWindow().save(file));

    click("capabilities.refresh");
    // Loading the page was the first fetch, so a count of two means the button caused exactly one
    // more.
    ASSERT_TRUE(waitOnEventLoop([&] { return catalog->fetchCount == 2; }, kPatience));
}

} // namespace
