/*
 * Drives the provisioning view and its Wi-Fi dialog in a real window, with a fake Bluetooth
 * central in place of the platform plug-in. A click on the switch starts a device scan, a device's
 * button or card starts a run, and the dialog's input ends up as writes recorded by the fake,
 * which answers scan commands and status subscriptions through timers. The tests check both what
 * the window shows and what was written. The fake must be registered before the page is built and
 * outlive it, so window, scope and registration are taken down in that order.
 */
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/discovery_screen_state.h"
#include "support/dialog_window_fixture.h"
#include "support/discovery_page_fixture.h"
#include "support/event_loop_wait.h"
#include "support/fake_ble_central.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace kestrix;
using namespace std::chrono_literals;
using kestrix::test::DiscoveryPageFixture;
using kestrix::test::FakeBleCentral;
using kestrix::test::runToOutcome;
using kestrix::testing::DialogWindow;
using kestrix::testing::waitOnEventLoop;
using S = kestrix::BleProvisioningState;

namespace {

const QString kDevice = QStringLiteral("C0:FF:EE:00:00:01");
const QString kPlainDevice = QStringLiteral("C0:FF:EE:00:00:02");

QByteArray scanAnswer()
{
    return QJsonDocument(
               QJsonObject{{"type", "wifi_scan_result"},
                           {"status", "ok"},
                           {"networks", QJsonArray{QJsonObject{{"ssid", "车间A"}, {"signal", 80}, {"security", "WPA2"}},
                                                   QJsonObject{{"ssid", "Lab"}, {"signal", 35}}}}})
        .toJson(QJsonDocument::Compact);
}

// The connection page in a real window, its provisioning view over the fake peripheral: one device with the
// controller's own Wi-Fi scan and one without; both report success once the station listens to their status.
class DiscoveryBleView : public ::testing::Test {
protected:
    // GoogleTest skips the test body when one of the asserts here fails, so the tests may use
    // state without a null check.
    void SetUp() override
    {
        PlatformRegistry::instance().registerPlugin(QString::fromUtf8(BleCentral::kChannel), &central);
        central.peripherals.insert(kDevice,
                                   FakeBleCentral::peripheral(kDevice, QStringLiteral("Arm_Driver_WiFi_Setup_A1")));
        // The two scan characteristics named here mark the device without a Wi-Fi scan of its own;
        // for it the dialog has a text field in place of the drop-down.
        central.peripherals.insert(
            kPlainDevice,
            FakeBleCentral::peripheral(kPlainDevice, QString(), {S::kWifiScanCommandUuid, S::kWifiScanResultUuid}));
        central.onWrite = [this](const FakeBleCentral::Write &write) {
            if (write.characteristicUuid == S::kWifiScanCommandUuid) {
                // The answer comes 50 ms later from the event loop, not from inside the write. The
                // device id is copied into the lambda because write is a reference that may be
                // gone by then. With central as the context object, the timer does not fire once
                // the fake is destroyed.
                QTimer::singleShot(50, &central, [this, device = write.deviceId] {
                    central.notify(device, S::kWifiScanResultUuid, scanAnswer());
                });
            }
        };
        central.onSubscribed = [this](const QString &uuid) {
            if (uuid == S::kStatusUuid) {
                QTimer::singleShot(50, &central, [this] {
                    // The callback is told the characteristic but not the device, so the report
                    // goes to both.
                    for (const QString &device : {kDevice, kPlainDevice}) {
                        central.notify(device, S::kStatusUuid, QByteArray("\x01", 1));
                    }
                });
            }
        };
        fixture.bleTimings.deviceScan = 300ms;
        scope = std::make_unique<ProviderScope>(fixture.overrides());
        ASSERT_TRUE(window->load("property alias page: page\nDiscoveryScreen { id: page; anchors.fill: parent }"));
        // The alias in the loaded QML exposes the screen, and its pageState property holds the C++
        // state object. The cast gives null if the type differs, which the next assert catches.
        state = qobject_cast<DiscoveryScreenState *>(window->object("page")->property("pageState").value<QObject *>());
        ASSERT_NE(state, nullptr);
    }

    // The page goes first, then the scope it was built in, then the registration: the reverse of
    // SetUp, so no layer is removed while another still rests on it.
    void TearDown() override
    {
        window.reset();
        scope.reset();
        PlatformRegistry::instance().unregisterPlugin(QString::fromUtf8(BleCentral::kChannel));
    }

    QStringList pageProblems()
    {
        return window->usabilityProblems([this] { return window->window().contentItem(); });
    }

    // Gives false after 10 seconds, so callers wrap it in ASSERT_TRUE to stop there instead of
    // checking a view that did not appear.
    bool viewStateIs(const QString &name)
    {
        return waitOnEventLoop([&] { return state->ble()->viewState() == name; }, 10s);
    }

    // Opens the provisioning view by its switch and waits until its scan listed the devices.
    void listDevices()
    {
        // The advertisements must be in place before the click, which starts the scan. The second
        // name is in lower case and is listed all the same.
        central.advertisements = {{kDevice, QStringLiteral("Arm_Driver_WiFi_Setup_A1"), -40},
                                  {kPlainDevice, QStringLiteral("arm_driver_wifi_setup"), -60}};
        ASSERT_TRUE(window->click(QStringLiteral("discovery.provision")));
        ASSERT_TRUE(viewStateIs(QStringLiteral("devices")));
        window->settle();
    }

    bool dialogShown() { return window->shown(QStringLiteral("discovery.wifi.confirm")); }

    // Members are destroyed from the bottom up, so the window goes before the scope and the fake
    // central goes last.
    FakeBleCentral central;
    DiscoveryPageFixture fixture;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<DialogWindow> window = std::make_unique<DialogWindow>();
    DiscoveryScreenState *state = nullptr;
};

} // namespace

TEST_F(DiscoveryBleView, ShowsTheScanTheFoundDevicesAndTheEmptyStateEachReachable)
{
    // Ten minutes keep the scan from ending by itself, so the test decides with stopBleScan() when
    // the scanning view gives way.
    fixture.bleTimings.deviceScan = 10min;
    // The page of SetUp goes before the scope it was built in.
    window.reset();
    scope.reset();
    window = std::make_unique<DialogWindow>();
    scope = std::make_unique<ProviderScope>(fixture.overrides());
    ASSERT_TRUE(window->load("property alias page: page\nDiscoveryScreen { id: page; anchors.fill: parent }"));
    // The earlier pointer came from the page just destroyed, so it has to be fetched again before
    // state is used.
    state = qobject_cast<DiscoveryScreenState *>(window->object("page")->property("pageState").value<QObject *>());

    ASSERT_TRUE(window->click(QStringLiteral("discovery.provision")));
    ASSERT_TRUE(viewStateIs(QStringLiteral("scanning")));
    window->settle();
    EXPECT_TRUE(window->showing(QStringLiteral("正在查找可配网设备...")));
    EXPECT_TRUE(window->showing(QStringLiteral("请保持设备开机，并让它处于可配网状态")));
    EXPECT_EQ(pageProblems(), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("ble_view_scanning.png")).isEmpty());

    // Nothing found: the empty state's rescan starts a new scan, which finds the devices.
    state->ble()->stopBleScan();
    ASSERT_TRUE(viewStateIs(QStringLiteral("empty")));
    window->settle();
    EXPECT_TRUE(window->showing(QStringLiteral("没有发现可配网设备")));
    EXPECT_TRUE(window->showing(QStringLiteral("请确认设备已开机，并进入配网状态后再重试")));
    EXPECT_EQ(pageProblems(), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("ble_view_empty.png")).isEmpty());

    central.advertisements = {{kDevice, QStringLiteral("Arm_Driver_WiFi_Setup_A1"), -40},
                              {QStringLiteral("AB:CD"), QStringLiteral("arm_driver_wifi_setup"), -60}};
    // Read before the click, so the wait below sees this rescan and not the scan started by the
    // switch.
    const int started = central.scansStarted;
    ASSERT_TRUE(window->click(QStringLiteral("discovery.ble.rescan")));
    ASSERT_TRUE(waitOnEventLoop([&] { return central.scansStarted == started + 1; }, 5s));
    ASSERT_TRUE(waitOnEventLoop([&] { return state->ble()->devices().size() == 2; }, 5s));
    state->ble()->stopBleScan();
    ASSERT_TRUE(viewStateIs(QStringLiteral("devices")));
    window->settle();
    for (const QString &key :
         {QStringLiteral("discovery.ble.device.") + kDevice, QStringLiteral("discovery.ble.connect.") + kDevice,
          QStringLiteral("discovery.ble.device.AB:CD"), QStringLiteral("discovery.ble.connect.AB:CD")}) {
        EXPECT_TRUE(window->shown(key)) << key.toStdString();
    }
    EXPECT_TRUE(window->showing(QStringLiteral("Arm_Driver_WiFi_Setup_A1")));
    // These are the first 12 of the 17 characters of kDevice's id.
    EXPECT_TRUE(window->showing(QStringLiteral("C0:FF:EE:00:")));
    EXPECT_TRUE(window->showing(QStringLiteral("AB:CD"))) << "an id shorter than 12 characters is shown whole";
    EXPECT_TRUE(window->showing(QStringLiteral("连接 Wi-Fi")));
    EXPECT_EQ(pageProblems(), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("ble_view_devices.png")).isEmpty());
}

TEST_F(DiscoveryBleView, TheDialogOffersTheControllersNetworksAndSendsTheChosenOne)
{
    listDevices();
    ASSERT_TRUE(window->click(QStringLiteral("discovery.ble.connect.") + kDevice));
    ASSERT_TRUE(dialogShown());
    window->settle(6);
    // Both forms of the network field share this key, so the test tells them apart by their QML
    // class name.
    QQuickItem *ssid = window->keyed(QStringLiteral("discovery.wifi.ssid"));
    ASSERT_NE(ssid, nullptr);
    EXPECT_TRUE(ssid->inherits("QQuickComboBox")) << "the controller's scan found networks: a drop-down";
    EXPECT_TRUE(window->showing(QStringLiteral("Wi-Fi 配置")));
    EXPECT_EQ(ssid->property("displayText").toString(), QStringLiteral("选择 WiFi 网络"));
    EXPECT_TRUE(window->shown(QStringLiteral("discovery.wifi.refresh")));

    // "确认" without a network does nothing.
    ASSERT_TRUE(window->click(QStringLiteral("discovery.wifi.confirm")));
    window->settle();
    EXPECT_TRUE(dialogShown());

    // The refresh asks the controller to scan again.
    const auto scanCommands = [&] {
        return std::count_if(central.writes.begin(), central.writes.end(), [](const FakeBleCentral::Write &write) {
            return write.characteristicUuid == S::kWifiScanCommandUuid;
        });
    };
    // One command was already sent on the way to opening the dialog, so the refresh has to make it
    // two.
    ASSERT_EQ(scanCommands(), 1);
    ASSERT_TRUE(window->click(QStringLiteral("discovery.wifi.refresh")));
    // The command is recorded about 50 ms before its answer arrives, so the count alone is not
    // enough: without the check on wifiScanning(), the choice below could meet a list still being
    // refreshed.
    ASSERT_TRUE(waitOnEventLoop([&] { return scanCommands() == 2 && !state->ble()->wifiScanning(); }, 5s));
    window->settle();

    // The entry is matched by its full label of name, signal and security, but just the name is
    // sent in the end.
    ASSERT_TRUE(window->choose(QStringLiteral("discovery.wifi.ssid"), QStringLiteral("车间A  80%  WPA2")));
    ASSERT_TRUE(window->type(QStringLiteral("discovery.wifi.password"), QStringLiteral("Kx pass 42 ")));
    window->settle();
    EXPECT_EQ(window->usabilityProblems(), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("wifi_dialog_dropdown.png")).isEmpty());

    ASSERT_TRUE(window->click(QStringLiteral("discovery.wifi.confirm")));
    ASSERT_TRUE(waitOnEventLoop([&] { return state->currentView() == QStringLiteral("searching"); }, 10s));
    // Scan commands are filtered out, which leaves the network name as UTF-8 and then the
    // password, in that order and with its trailing blank.
    QList<QByteArray> written;
    for (const FakeBleCentral::Write &write : central.writes) {
        if (write.characteristicUuid != S::kWifiScanCommandUuid) {
            written.append(write.value);
        }
    }
    EXPECT_EQ(written, (QList<QByteArray>{QStringLiteral("车间A").toUtf8(), QByteArray("Kx pass 42 ")}));
    EXPECT_TRUE(waitOnEventLoop([&] { return central.disconnects == QStringList{kDevice}; }, 5s));
}

TEST_F(DiscoveryBleView, WithoutTheControllersScanTheNetworkIsTypedAndCancelKeepsTheFields)
{
    listDevices();
    // A press on the card starts the run too.
    ASSERT_TRUE(window->click(QStringLiteral("discovery.ble.device.") + kPlainDevice));
    ASSERT_TRUE(dialogShown());
    window->settle(6);
    QQuickItem *ssid = window->keyed(QStringLiteral("discovery.wifi.ssid"));
    ASSERT_NE(ssid, nullptr);
    EXPECT_TRUE(ssid->inherits("QQuickTextField"));
    EXPECT_FALSE(window->keyed(QStringLiteral("discovery.wifi.refresh"))->isVisible())
        << "no refresh without the controller's scan";
    EXPECT_TRUE(window->showing(QStringLiteral("WiFi 名称 (SSID)")));

    ASSERT_TRUE(window->type(QStringLiteral("discovery.wifi.ssid"), QStringLiteral("   ")));
    ASSERT_TRUE(window->click(QStringLiteral("discovery.wifi.confirm")));
    window->settle();
    EXPECT_TRUE(dialogShown()) << "a blank network name is refused";

    // The new text replaces what the field holds: the three blanks typed above are not part of the
    // text read back after reopening.
    ASSERT_TRUE(window->type(QStringLiteral("discovery.wifi.ssid"), QStringLiteral("  Site Net ")));
    ASSERT_TRUE(window->type(QStringLiteral("discovery.wifi.password"), QStringLiteral(" pass word ")));
    EXPECT_EQ(window->usabilityProblems(), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("wifi_dialog_text_field.png")).isEmpty());

    // Cancel ends the run; the fields keep their text for the next opening.
    ASSERT_TRUE(window->click(QStringLiteral("discovery.wifi.cancel")));
    ASSERT_TRUE(waitOnEventLoop([&] { return central.disconnects.size() == 1; }, 5s));
    ASSERT_TRUE(waitOnEventLoop([&] { return state->messenger()->hasCurrent(); }, 5s));
    EXPECT_EQ(state->messenger()->currentLines().join(QString()), QStringLiteral("配网失败：用户取消输入"));
    // The cancel came before anything was sent, and this device gets no scan command either, so
    // the log is empty.
    EXPECT_TRUE(central.writes.isEmpty());
    // A modal dialog still fading out takes the click, so wait until the dialogs are gone, as the operator does.
    ASSERT_TRUE(waitOnEventLoop([&] { return window->topmostPopupItem() == nullptr; }, 10s));

    ASSERT_TRUE(window->click(QStringLiteral("discovery.ble.connect.") + kPlainDevice));
    ASSERT_TRUE(window->shown(QStringLiteral("discovery.wifi.ssid")));
    window->settle(6);
    EXPECT_EQ(window->keyed(QStringLiteral("discovery.wifi.ssid"))->property("text").toString(),
              QStringLiteral("  Site Net "));
    ASSERT_TRUE(window->click(QStringLiteral("discovery.wifi.confirm")));
    // The log was empty before this run, so the two writes are the name and the password. The name
    // is trimmed on sending, from "  Site Net " to "Site Net", although the field itself kept its
    // blanks.
    ASSERT_TRUE(waitOnEventLoop([&] { return central.writes.size() == 2; }, 10s));
    EXPECT_EQ(central.writes.at(0).value, QByteArray("Site Net"));
    EXPECT_EQ(central.writes.at(1).value, QByteArray(" pass word ")) << "the password exactly as typed";
}
