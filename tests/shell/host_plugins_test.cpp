/*
 * Runs the host's plug-in registration against a real window and checks what the rest of the
 * program gets back through the registry. The fixture registers before each test and empties the
 * registry afterwards, since the registry is a single instance shared by the whole process. Tests
 * then look a plug-in up by the channel of its interface and check its results, either from the
 * return value or from the state of the window it was given. The window tests call
 * ensureInitialized() first and wait for exposure before they look at closing or titles.
 */
#include "host/plugins/generated_plugin_registrant.h"
#include "host/plugins/qml_file_chooser.h"
#include "kestrix_gui_core/platform/ble_central.h"
#include "kestrix_gui_core/platform/file_chooser.h"
#include "kestrix_gui_core/platform/mdns_browser_factory.h"
#include "kestrix_gui_core/platform/package_info.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/platform/url_launcher.h"
#include "kestrix_gui_core/platform/window_manager.h"
#include "x11_window_name.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrix;
using kestrix::testing::x11WindowName;

namespace {

class HostPlugins : public ::testing::Test {
protected:
    void SetUp() override { host::registerGeneratedPlugins(registry(), window, &owner); }
    void TearDown() override
    {
        // Runs while owner and window are still alive; without it the next test would register the
        // same channels into a registry that already holds them.
        for (const QString &channel : registry().channels()) {
            registry().unregisterPlugin(channel);
        }
    }
    static PlatformRegistry &registry() { return PlatformRegistry::instance(); }
    // The interface type supplies its own channel name, so a test names just the type.
    template <class T> T *plugin() { return registry().lookup<T>(QString::fromUtf8(T::kChannel)); }

    QObject owner;
    QQuickWindow window;
};

} // namespace

TEST_F(HostPlugins, RegistersThePluginsThatExistInTheirFixedOrder)
{
    EXPECT_EQ(registry().channels(),
              (QStringList{"kestrix/mdns", "kestrix/file_chooser", "kestrix/package_info", "kestrix/ble",
                           "kestrix/url_launcher", "kestrix/window"}));
    EXPECT_NE(plugin<MdnsBrowserFactory>(), nullptr);
    EXPECT_NE(plugin<FileChooser>(), nullptr);
    EXPECT_NE(plugin<PackageInfo>(), nullptr);
    EXPECT_NE(plugin<BleCentral>(), nullptr);
    EXPECT_NE(plugin<UrlLauncher>(), nullptr);
    EXPECT_NE(plugin<WindowManager>(), nullptr);
}

TEST_F(HostPlugins, TheFileChooserOffersOnlyTheAllowedExtensions)
{
    // Each extension becomes a *. pattern and the patterns are joined with a space in the given
    // order: arm, json gives *.arm *.json.
    EXPECT_EQ(host::QmlFileChooser::nameFilter({"json"}), QStringLiteral("文件 (*.json)"));
    EXPECT_EQ(host::QmlFileChooser::nameFilter({"arm", "json"}), QStringLiteral("文件 (*.arm *.json)"));
}

TEST_F(HostPlugins, PackageInfoComesFromTheBuild)
{
    auto *info = plugin<PackageInfo>();
    EXPECT_EQ(info->version(), QStringLiteral(KESTRIX_APP_VERSION));
    EXPECT_EQ(info->appName(), QStringLiteral("Brenvoy_Pelbay"));
    EXPECT_EQ(info->platformName(), QStringLiteral(KESTRIX_BUILD_PLATFORM));
    EXPECT_EQ(info->architecture(), QStringLiteral(KESTRIX_BUILD_ARCH));
    EXPECT_FALSE(info->platformName().isEmpty());
    EXPECT_FALSE(info->architecture().isEmpty());
    EXPECT_FALSE(info->buildNumber().isEmpty());
}

TEST_F(HostPlugins, UrlLauncherOnlyHandsOnWebAndFileAddresses)
{
    auto *launcher = plugin<UrlLauncher>();
    EXPECT_TRUE(launcher->canLaunch(QUrl(QStringLiteral("https://example.org/release"))));
    EXPECT_TRUE(launcher->canLaunch(QUrl::fromLocalFile(QStringLiteral("/tmp"))));
    // Both calls must refuse these addresses; the empty one has no scheme at all, so it matches
    // neither web nor file.
    for (const char *address : {"javascript:alert(1)", "smb://host/share", "", "mailto:a@b.c"}) {
        EXPECT_FALSE(launcher->canLaunch(QUrl(QString::fromUtf8(address)))) << address;
        EXPECT_FALSE(launcher->launch(QUrl(QString::fromUtf8(address)))) << address;
    }
}

TEST_F(HostPlugins, WindowManagerSizesCentresAndInterceptsClose)
{
    auto *manager = plugin<WindowManager>();
    manager->ensureInitialized();
    manager->setMinimumSize(QSize(1024, 700));
    manager->setSize(QSize(800, 600)); // below the minimum: the minimum wins
    EXPECT_EQ(window.size(), QSize(1024, 700));
    manager->setSize(QSize(1200, 800));
    manager->center();
    // The expected centre comes from the available area, which leaves out panels and docks, not
    // from the full screen.
    const QRect area = window.screen()->availableGeometry();
    EXPECT_EQ(QRect(window.position(), window.size()).center(), area.center());
    manager->setTitleBarStyle(TitleBarStyle::normal, true);
    EXPECT_TRUE(window.flags().testFlag(Qt::WindowCloseButtonHint));

    // With prevention on, close() leaves the window visible and turns into one closeRequested
    // signal.
    manager->setPreventClose(true);
    manager->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy requested(manager, &WindowManager::closeRequested);
    window.close();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(requested.count(), 1);

    // destroy() ends the window although prevention is still on, and without a second request: the
    // count stays at 1.
    manager->destroy();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(requested.count(), 1);
}

TEST_F(HostPlugins, WindowTitleReachesWindowToolsAndIsNeverEmpty)
{
    auto *manager = plugin<WindowManager>();
    manager->ensureInitialized();
    manager->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    const struct {
        const char *name;
        QString title;
        QString shown;
    } cases[] = {
        {"product title", QStringLiteral("Brenvoy Pelbay"), QStringLiteral("Brenvoy Pelbay")},
        {"empty title", QString(), QGuiApplication::applicationDisplayName()},
    };
    for (const auto &row : cases) {
        // Each title is read back twice, from Qt's property and from the X server, as the second
        // is what outside tools see; an absent X11 name compares unequal to any text.
        manager->setTitle(row.title);
        EXPECT_EQ(window.title(), row.shown) << row.name;
        EXPECT_EQ(x11WindowName(window), row.shown) << row.name;
    }
    EXPECT_FALSE(QGuiApplication::applicationDisplayName().isEmpty());
}
