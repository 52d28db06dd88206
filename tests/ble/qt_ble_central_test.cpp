/*
 * Runs the real Bluetooth plug-in under the discovery page on a machine without an adapter. The
 * plug-in is registered first, then the page opens its provisioning view, which starts the device
 * scan; the failure travels back to the page's messenger, where the test collects it.
 */
#include "host/plugins/qt_ble_central.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/screens/discovery_screen_state.h"
#include "support/discovery_page_fixture.h"
#include "support/event_loop_wait.h"

#include <gtest/gtest.h>

using namespace kestrix;
using namespace std::chrono_literals;
using kestrix::test::DiscoveryPageFixture;
using kestrix::testing::waitOnEventLoop;

// Our machines have no Bluetooth adapter: the real plug-in must say so through the page's notice, not crash or
// leave the view spinning.
TEST(QtBleCentralWithoutAdapter, TheDeviceScanEndsWithTheScanFailureAndItsError)
{
    QtBleCentral plugin;
    PlatformRegistry::instance().registerPlugin(QString::fromUtf8(BleCentral::kChannel), &plugin);
    {
        // The inner block destroys the page and its container before the plug-in is unregistered
        // and goes out of scope.
        DiscoveryPageFixture fixture;
        fixture.bleTimings.deviceScan = 2s;
        ProviderContainer container(fixture.overrides());
        DiscoveryScreenState page(container);
        QStringList notices;
        QObject::connect(page.messenger(), &SnackBarMessenger::currentChanged, &page, [&] {
            // Changes that leave no notice showing are not recorded, so the size check below
            // counts notices shown.
            if (page.messenger()->hasCurrent()) {
                notices.append(page.messenger()->currentLines().join(QStringLiteral("\n")));
            }
        });
        page.activateView(QStringLiteral("provisioning"));
        ASSERT_TRUE(waitOnEventLoop([&] { return !page.ble()->deviceScanning(); }, 20s));
        EXPECT_EQ(page.ble()->viewState(), QStringLiteral("empty"));
        ASSERT_EQ(notices.size(), 1);
        EXPECT_TRUE(notices.first().startsWith(QStringLiteral("扫描失败：")));
        EXPECT_GT(notices.first().size(), QStringLiteral("扫描失败：").size()) << "the platform's error follows";
    }
    PlatformRegistry::instance().unregisterPlugin(QString::fromUtf8(BleCentral::kChannel));
}
