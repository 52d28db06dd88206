/*
 * Runs the Wi-Fi provisioning of the discovery page from device scan to closed connection against
 * a fake Bluetooth central. The fixture registers the fake as the platform plugin, plays the
 * operator in the Wi-Fi dialog, and records notices, dialog openings and offered networks for the
 * tests to compare. Tests adjust timings, failures and device answers first, then call `makePage`,
 * `scanForDevice` and `provision` in that order. Everything runs on the Qt event loop with
 * shortened time limits, so results are waited for rather than read at once.
 */
#include "kestrix_gui_core/screens/discovery_screen_state.h"

#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "support/discovery_page_fixture.h"
#include "support/event_loop_wait.h"
#include "support/fake_ble_central.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace kestrix;
using namespace std::chrono_literals;
using kestrix::test::DiscoveryPageFixture;
using kestrix::test::FakeBleCentral;
using kestrix::test::runToOutcome;
using kestrix::testing::waitOnEventLoop;
using S = kestrix::BleProvisioningState;

namespace {

const QString kDevice = QStringLiteral("C0:FF:EE:00:00:01");
const QString kName = QStringLiteral("ARM_DRIVER_WIFI_SETUP_7F");

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The entries differ on purpose: a signal as number and as string, one without security, and a
// repeated SSID whose second entry should be dropped.
QByteArray scanAnswer()
{
    return json({{"type", "wifi_scan_result"},
                 {"status", "ok"},
                 {"networks", QJsonArray{QJsonObject{{"ssid", "车间A"}, {"signal", 80}, {"security", "WPA2"}},
                                         QJsonObject{{"ssid", "Lab"}, {"signal", "35"}},
                                         QJsonObject{{"ssid", "车间A"}, {"signal", 20}, {"security", "WEP"}}}}});
}

// What the operator does in the Wi-Fi dialog.
struct Answer {
    // Empty when the operator picks nothing from the list; the typed `ssidText` then names the
    // network.
    QString selected;
    QString ssidText;
    QString password;
};

class BleProvisioning : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The page reaches Bluetooth through the registry, so the fake has to be in place before
        // `makePage`.
        PlatformRegistry::instance().registerPlugin(QString::fromUtf8(BleCentral::kChannel), &central);
        fixture.bleTimings.deviceScan = 50ms;
        central.peripherals.insert(kDevice, FakeBleCentral::peripheral(kDevice, kName));
        central.advertise({kDevice, kName, -40});
        // The device answers a Wi-Fi scan command with its networks.
        central.onWrite = [this](const FakeBleCentral::Write &write) {
            if (write.characteristicUuid == S::kWifiScanCommandUuid) {
                // The zero timer delivers the answer from the event loop, after the write callback
                // has returned, as a real device would answer later and not from within the write.
                QTimer::singleShot(0, &central,
                                   [this] { central.notify(kDevice, S::kWifiScanResultUuid, scanAnswer()); });
            }
        };
    }

    void TearDown() override
    {
        // The page was built on the container and goes first. The plugin is unregistered last,
        // since the registry outlives the test and would otherwise keep a pointer to the destroyed
        // fake.
        page.reset();
        container.reset();
        PlatformRegistry::instance().unregisterPlugin(QString::fromUtf8(BleCentral::kChannel));
    }

    // Reads the fixture's overrides, so tests set their timings before calling it. The tables call
    // it once per row for a fresh page.
    void makePage()
    {
        container = std::make_unique<ProviderContainer>(fixture.overrides());
        page = std::make_unique<DiscoveryScreenState>(*container);
        QObject::connect(page->messenger(), &SnackBarMessenger::currentChanged, page.get(), [this] {
            if (page->messenger()->hasCurrent()) {
                // A notice of several lines becomes one entry, so the length of `notices` is the
                // number of notices shown.
                notices.append(page->messenger()->currentLines().join(QStringLiteral("\n")));
            }
        });
        QObject::connect(ble(), &S::wifiDialogOpenRequested, page.get(), [this] {
            // Records which input the dialog offers: a text field when the networks of the device
            // are not available, a drop-down otherwise.
            dialogOpenings.append(ble()->shouldUseManualWifiInput() ? QStringLiteral("text field")
                                                                    : QStringLiteral("drop-down"));
            offeredNetworks = ble()->networkList();
            // The operator answers once the dialog is up.
            QTimer::singleShot(0, page.get(), [this] {
                // Without an answer the operator cancels, which ends the run with its own notice.
                if (!answer) {
                    ble()->cancelWifiInput();
                    return;
                }
                // Selection comes before confirmation, as `confirmWifiInput` gets only the typed
                // text and the password.
                if (!answer->selected.isEmpty()) {
                    ble()->selectSsid(answer->selected);
                }
                EXPECT_TRUE(ble()->confirmWifiInput(answer->ssidText, answer->password));
            });
        });
    }

    S *ble() { return page->ble(); }

    // Opens the provisioning view and waits for its scan to list the device.
    void scanForDevice()
    {
        page->activateView(QStringLiteral("provisioning"));
        ASSERT_TRUE(waitOnEventLoop([this] { return ble()->viewState() == QStringLiteral("devices"); }, 10s));
    }

    // Needs `scanForDevice` first, as it takes the first listed device. Failed runs pass through
    // here too: they are expected to finish without a task error and to report through a notice.
    void provision()
    {
        const auto outcome = runToOutcome(ble()->provisionViaBle(ble()->devices().first()));
        ASSERT_TRUE(outcome.finished());
        ASSERT_FALSE(outcome.error);
        // The disconnect may come after the task has finished, so it is waited for.
        ASSERT_TRUE(waitOnEventLoop([this] { return central.disconnects.contains(kDevice); }, 10s))
            << "the connection is always closed";
    }

    // Keeps the order of the writes, so a repeated write would show up as an extra value.
    QList<QByteArray> writesTo(const QString &uuid) const
    {
        QList<QByteArray> values;
        for (const FakeBleCentral::Write &write : central.writes) {
            if (write.characteristicUuid == uuid) {
                values.append(write.value);
            }
        }
        return values;
    }

    // The device answers every switched-on status subscription with these values, in order.
    void answerStatusWith(QList<QByteArray> values)
    {
        // The values are captured by copy because the callback runs long after this function has
        // returned.
        central.onSubscribed = [this, values](const QString &uuid) {
            if (uuid == S::kStatusUuid) {
                QTimer::singleShot(0, &central, [this, values] {
                    for (const QByteArray &value : values) {
                        central.notify(kDevice, S::kStatusUuid, value);
                    }
                });
            }
        };
    }

    // The fake and the fixture are declared before container and page, so they outlive both on
    // destruction.
    FakeBleCentral central;
    DiscoveryPageFixture fixture;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<DiscoveryScreenState> page;
    // By default the operator types a network and selects none; tests that need another answer or
    // a cancel replace it.
    std::optional<Answer> answer = Answer{{}, QStringLiteral("Lab"), QStringLiteral("secret")};
    QStringList notices;
    QStringList dialogOpenings;
    QStringList offeredNetworks;
};

} // namespace

TEST_F(BleProvisioning, TheDeviceScanListsProvisionableNamesOnceAndEndsAfterItsWindow)
{
    // Five advertisements, two devices to list: the nameless one and the headset drop out, and the
    // second one from the known device is a repeat that must not replace its name. The last entry
    // shows that the name is matched in any case and anywhere in the text.
    central.advertisements = {{kDevice, kName, -40},
                              {QStringLiteral("AA:00:00:00:00:02"), QString(), -50},
                              {kDevice, QStringLiteral("arm_driver_wifi_setup"), -41},
                              {QStringLiteral("AA:00:00:00:00:03"), QStringLiteral("Headset"), -60},
                              {QStringLiteral("short"), QStringLiteral("x-Arm_Driver_WiFi_Setup"), -70}};
    makePage();
    // The browse has to be running first, or the check that it stops would pass without proving
    // anything.
    ASSERT_TRUE(waitOnEventLoop([this] { return page->searching(); }, 5s));
    page->activateView(QStringLiteral("provisioning"));
    EXPECT_FALSE(page->searching()) << "the browse stops before the device scan";
    EXPECT_EQ(ble()->viewState(), QStringLiteral("scanning"));
    ASSERT_TRUE(waitOnEventLoop([this] { return !ble()->deviceScanning(); }, 10s));
    EXPECT_EQ(central.scansStarted, 1);
    EXPECT_GE(central.scansStopped, 1) << "the platform scan ends with its window";
    EXPECT_EQ(ble()->viewState(), QStringLiteral("devices"));
    QStringList listed;
    for (const QVariant &entry : ble()->deviceEntries()) {
        const QVariantMap map = entry.toMap();
        listed.append(map.value("deviceId").toString() + "|" + map.value("name").toString() + "|" +
                      map.value("shortId").toString());
    }
    // The short id is the first 12 characters, \"C0:FF:EE:00:\" here; an id with fewer, such as
    // \"short\", stays whole.
    EXPECT_EQ(listed, (QStringList{kDevice + "|" + kName + "|C0:FF:EE:00:", "short|x-Arm_Driver_WiFi_Setup|short"}));
    EXPECT_TRUE(notices.isEmpty()) << notices.join("; ").toStdString();

    // Going back to the search stops the Bluetooth scan.
    const int stopped = central.scansStopped;
    // The count is taken beforehand because the scan has already been stopped at least once; a
    // further stop has to be seen.
    page->activateView(QStringLiteral("searching"));
    EXPECT_TRUE(waitOnEventLoop([&] { return central.scansStopped > stopped; }, 5s));
}

TEST_F(BleProvisioning, AScanThatCannotStartSaysSoAndShowsTheEmptyView)
{
    // Failures are keyed by operation name, and the text given here is expected after the notice's
    // own prefix.
    central.failures.insert(QStringLiteral("startScan"), QStringLiteral("Bluetooth adapter is powered off"));
    makePage();
    page->activateView(QStringLiteral("provisioning"));
    ASSERT_TRUE(waitOnEventLoop([this] { return !ble()->deviceScanning(); }, 10s));
    EXPECT_EQ(ble()->viewState(), QStringLiteral("empty"));
    EXPECT_EQ(notices, QStringList{QStringLiteral("扫描失败：Bluetooth adapter is powered off")});
}

TEST_F(BleProvisioning, ASuccessfulRunWritesTheChosenNetworkAndThePasswordAsTypedThenSearches)
{
    // Short enough for the hint to expire within the test, long enough to be seen right after the
    // run.
    fixture.bleTimings.searchHint = 300ms;
    answerStatusWith({QByteArray("\x01", 1)});
    // Both a selection and a typed name are given, to show that the selection wins. The spaces
    // around the password have to survive, unlike those around a typed SSID.
    answer = Answer{QStringLiteral("车间A"), QStringLiteral("typed before choosing"), QStringLiteral(" pass word ")};
    makePage();
    scanForDevice();
    provision();

    EXPECT_EQ(dialogOpenings, QStringList{QStringLiteral("drop-down")});
    EXPECT_EQ(offeredNetworks, (QStringList{QStringLiteral("车间A"), QStringLiteral("Lab")}))
        << "each network once, the first entry of a repeated one";
    // At least the scan command, the SSID and the password. Only the first goes out without a
    // response, so the loop below starts at the second.
    ASSERT_GE(central.writes.size(), 3);
    EXPECT_EQ(central.writes.at(0).characteristicUuid, S::kWifiScanCommandUuid);
    EXPECT_EQ(central.writes.at(0).value, QByteArray(R"({"type":"scan"})"));
    EXPECT_FALSE(central.writes.at(0).withResponse);
    EXPECT_EQ(writesTo(S::kSsidUuid), QList<QByteArray>{QStringLiteral("车间A").toUtf8()});
    EXPECT_EQ(writesTo(S::kPasswordUuid), QList<QByteArray>{QByteArray(" pass word ")}) << "byte for byte";
    for (const FakeBleCentral::Write &write : central.writes.mid(1)) {
        EXPECT_TRUE(write.withResponse);
    }
    EXPECT_EQ(notices, QStringList{QStringLiteral("Wi-Fi 配网成功！设备已连接网络")});
    EXPECT_EQ(page->currentView(), QStringLiteral("searching"));
    EXPECT_TRUE(page->searching());
    EXPECT_EQ(page->discovery().provisioningHint(), QStringLiteral("已完成配网，正在等待 mDNS 发现机械臂..."));
    EXPECT_TRUE(ble()->progressText().isEmpty());
    EXPECT_FALSE(central.isSubscribed(kDevice, S::kStatusUuid));
    // Checked last, since the hint has to be there first and then vanish by itself.
    EXPECT_TRUE(waitOnEventLoop([this] { return page->discovery().provisioningHint().isEmpty(); }, 5s))
        << "the hint goes with its timer";
}

TEST_F(BleProvisioning, EachWayARunEndsGivesItsNoticeAndClosesTheConnection)
{
    struct Row {
        const char *name;
        // Characteristics left out of the device. Two values are markers handled in the loop:
        // \"all\" for no provisioning service, and `invalidStatus`.
        QStringList without;
        QList<QByteArray> statuses;
        std::optional<Answer> answer;
        QHash<QString, QString> failures;
        QHash<QString, std::chrono::milliseconds> delays;
        // Runs just before the status values are sent, which puts a diagnostic ahead of the
        // failure it explains.
        std::function<void(FakeBleCentral &)> beforeStatus;
        QString notice;
        // Left empty, the kind of dialog is not checked.
        QString dialog;
        QList<QByteArray> ssidWrites;
    };
    // The spaces are there to be trimmed: the rows that get as far as the SSID write expect
    // \"Lab\".
    const Answer typed{{}, QStringLiteral("  Lab  "), QStringLiteral("pw")};
    const QString diagUuid = S::kWifiDiagnosticUuid;
    const QString invalidStatus = QStringLiteral("Characteristic without notify");
    // One row per ending. Status 1 stands for success and 2 for failure, and the first of these
    // decides: 0, 3, an empty value, 1 and then 2 is still a success. For errors of the platform
    // the notice shows the first line alone, so \"handle 0x2a\" must not appear.
    const std::vector<Row> rows{
        {"no scan characteristics: the SSID is typed and trimmed",
         {S::kWifiScanCommandUuid, S::kWifiScanResultUuid},
         {QByteArray("\x01", 1)},
         typed,
         {},
         {},
         {},
         QStringLiteral("Wi-Fi 配网成功！设备已连接网络"),
         QStringLiteral("text field"),
         {"Lab"}},
        {"0, 3 and empty change nothing; 1 then 2 is a success",
         {},
         {QByteArray("\x00", 1), QByteArray("\x03", 1), QByteArray(), QByteArray("\x01", 1), QByteArray("\x02", 1)},
         typed,
         {},
         {},
         {},
         QStringLiteral("Wi-Fi 配网成功！设备已连接网络"),
         {},
         {"Lab"}},
        {"a failure after a padded diagnostic shows it trimmed",
         {},
         {QByteArray("\x02", 1)},
         typed,
         {},
         {},
         [diagUuid](FakeBleCentral &central) {
             central.notify(kDevice, diagUuid,
                            json({{"type", "wifi_diag"}, {"ok", false}, {"message", "  密码错误  "}}));
             // Neither broken JSON nor a later diagnostic with `ok` true may replace the failure
             // message already received.
             central.notify(kDevice, diagUuid, "not json");
             central.notify(kDevice, diagUuid, json({{"type", "wifi_diag"}, {"ok", true}, {"message", "joined"}}));
         },
         QStringLiteral("配网失败：密码错误"),
         {},
         {"Lab"}},
        {"a failure without a diagnostic",
         {},
         {QByteArray("\x02", 1)},
         typed,
         {},
         {},
         {},
         QStringLiteral("配网失败：配网失败（密码错误、网络不可达或其他原因）"),
         {},
         {"Lab"}},
        {"no final status within the limit",
         {},
         {},
         typed,
         {},
         {},
         {},
         QStringLiteral("配网失败：配网超时（30秒未收到最终状态）"),
         {},
         {"Lab"}},
        {"the operator cancels", {}, {}, std::nullopt, {}, {}, {}, QStringLiteral("配网失败：用户取消输入"), {}, {}},
        {"no provisioning service",
         {"all"},
         {},
         typed,
         {},
         {},
         {},
         QStringLiteral("配网失败：未找到配网服务 (UUID: cebf6740-ce81-426d-84a8-a7db7724b289)"),
         {},
         {}},
        {"no SSID characteristic",
         {S::kSsidUuid},
         {},
         typed,
         {},
         {},
         {},
         QStringLiteral("配网失败：未找到 SSID 写入特性"),
         {},
         {}},
        {"no password characteristic",
         {S::kPasswordUuid},
         {},
         typed,
         {},
         {},
         {},
         QStringLiteral("配网失败：未找到密码写入特性"),
         {},
         {}},
        {"a status characteristic that cannot notify",
         {invalidStatus},
         {},
         typed,
         {},
         {},
         {},
         QStringLiteral("配网失败：未找到状态通知特性"),
         {},
         {}},
        {"the connect fails",
         {},
         {},
         typed,
         {{"connect", "Connection refused by peer"}},
         {},
         {},
         QStringLiteral("配网失败：Connection refused by peer"),
         {},
         {}},
        {"the connect hangs",
         {},
         {},
         typed,
         {},
         {{"connect", 2s}},
         {},
         QStringLiteral("配网失败：连接设备超时（0.2秒）"),
         {},
         {}},
        {"the password write fails",
         {},
         {},
         typed,
         {{"write:" + S::kPasswordUuid, "GATT write rejected\nhandle 0x2a"}},
         {},
         {},
         QStringLiteral("配网失败：GATT write rejected"),
         {},
         {"Lab"}},
        {"the SSID write hangs",
         {},
         {},
         typed,
         {},
         {{"write:" + S::kSsidUuid, 2s}},
         {},
         QStringLiteral("配网失败：写入设备超时（0.2秒）"),
         {},
         {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        central.writes.clear();
        // `provision` waits for the device to appear in this list, so an entry from the previous
        // row would end the wait too early.
        central.disconnects.clear();
        central.failures = row.failures;
        central.delays = row.delays;
        notices.clear();
        dialogOpenings.clear();
        answer = row.answer;
        FakeBleCentral::Peripheral device = FakeBleCentral::peripheral(kDevice, kName, row.without);
        if (row.without == QStringList{"all"}) {
            // The device still connects and offers a service, but not the one for provisioning.
            device.services = {BleService{QStringLiteral("0000180a-0000-1000-8000-00805f9b34fb"), {}}};
        } else if (row.without == QStringList{invalidStatus}) {
            device = FakeBleCentral::peripheral(kDevice, kName, {S::kStatusUuid});
            // The status characteristic is put back with read alone, so it is found but cannot
            // notify; the expected notice is that of a missing one.
            device.services[0].characteristics.append({S::kStatusUuid, BleCharacteristicProperty::read});
        }
        central.peripherals.insert(kDevice, device);
        central.onSubscribed = [&](const QString &uuid) {
            if (uuid != S::kStatusUuid) {
                return;
            }
            // Capturing by reference works because row and fake outlive the run, which is
            // completed within this iteration.
            QTimer::singleShot(0, &central, [&] {
                if (row.beforeStatus) {
                    row.beforeStatus(central);
                }
                for (const QByteArray &value : row.statuses) {
                    central.notify(kDevice, S::kStatusUuid, value);
                }
            });
        };
        fixture.bleTimings.finalStatus = 300ms;
        // The 2 s delays in the table lie well above these limits, and 200 ms is what the notices
        // show as 0.2 seconds.
        fixture.bleTimings.connect = 200ms;
        fixture.bleTimings.operation = 200ms;
        makePage();
        scanForDevice();
        provision();

        // Exactly one notice per run. The Wi-Fi scan answer from `SetUp` is still in force, so no
        // scan failure adds a second.
        EXPECT_EQ(notices, QStringList{row.notice});
        if (!row.dialog.isEmpty()) {
            EXPECT_EQ(dialogOpenings, QStringList{row.dialog});
        }
        QList<QByteArray> ssids;
        for (const QByteArray &value : writesTo(S::kSsidUuid)) {
            ssids.append(value);
        }
        // For the hanging SSID write the row expects an empty list, as it does for runs that end
        // before that write.
        EXPECT_EQ(ssids, row.ssidWrites);
        EXPECT_TRUE(ble()->progressText().isEmpty()) << "the progress dialog is closed";
        // A failed run stays on the provisioning view, where the operator can try again; a success
        // moves on to the search.
        EXPECT_EQ(page->currentView(), row.notice.startsWith(QStringLiteral("配网失败"))
                                           ? QStringLiteral("provisioning")
                                           : QStringLiteral("searching"));
        // Dropped before the next row changes the fake, so that no old page reacts to it.
        page.reset();
        container.reset();
    }
}

TEST_F(BleProvisioning, LeavingThePageDuringTheWaitEndsTheRunSilentlyWithTheConnectionClosed)
{
    fixture.bleTimings.finalStatus = 400ms;
    makePage();
    scanForDevice();
    // Started without waiting for the outcome, since the page has to go while the run is still
    // pending.
    startGuarded(ble()->provisionViaBle(ble()->devices().first()));
    // With no status answer set, the run stays in its final wait from here on, for up to 400 ms.
    ASSERT_TRUE(waitOnEventLoop([this] { return central.isSubscribed(kDevice, S::kStatusUuid); }, 10s));
    EXPECT_EQ(writesTo(S::kPasswordUuid), QList<QByteArray>{QByteArray("secret")});
    page.reset();
    container.reset();
    // Checked directly after the reset, with no event loop turn in between; the disconnect follows
    // once the status time is over.
    EXPECT_TRUE(central.disconnects.isEmpty()) << "the run waits out its status time first";
    EXPECT_TRUE(waitOnEventLoop([this] { return central.disconnects == QStringList{kDevice}; }, 10s));
    EXPECT_FALSE(central.isSubscribed(kDevice, S::kStatusUuid));
}

TEST_F(BleProvisioning, TheDevicesWifiScanReassemblesChunksAndFallsBackToTypingWhenItFails)
{
    struct Row {
        const char *name;
        QList<QByteArray> notifications;
        QString notice;
        QString dialog;
        QStringList networks;
    };
    const QString payload = QString::fromUtf8(scanAnswer());
    // The text is split by characters, not bytes, so that neither half can cut a Chinese character
    // in its UTF-8 form.
    const qsizetype half = payload.size() / 2;
    // `seq` counts from 0 and `total` is the number of pieces; the shared scan id marks them as
    // parts of one answer.
    auto piece = [](int seq, int total, const QString &data) {
        return json({{"type", "wifi_scan_chunk"}, {"scan_id", 9}, {"seq", seq}, {"total", total}, {"data", data}});
    };
    // The first row sends piece 1 before piece 0 and still expects the full list. The others fail
    // in different ways, among them a total of 100000 against the cap of 256, and each falls back
    // to the text field with no networks offered.
    const std::vector<Row> rows{
        {"chunks in reverse order",
         {piece(1, 2, payload.mid(half)), piece(0, 2, payload.left(half))},
         {},
         QStringLiteral("drop-down"),
         {QStringLiteral("车间A"), QStringLiteral("Lab")}},
        {"an error status with its message",
         {json({{"type", "wifi_scan_result"}, {"status", "error"}, {"message", "扫描忙"}})},
         QStringLiteral("设备 WiFi 扫描失败: 扫描忙"),
         QStringLiteral("text field"),
         {}},
        {"an error status without a message",
         {json({{"type", "wifi_scan_result"}, {"status", "OK"}})},
         QStringLiteral("设备 WiFi 扫描失败: 设备 Wi-Fi 扫描失败"),
         QStringLiteral("text field"),
         {}},
        {"a total over the cap",
         {piece(0, 100000, "{")},
         QStringLiteral("设备 WiFi 扫描失败: Wi-Fi scan chunk total exceeds 256"),
         QStringLiteral("text field"),
         {}},
        {"no answer", {}, QStringLiteral("设备 WiFi 扫描失败: 设备 Wi-Fi 扫描超时"), QStringLiteral("text field"), {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        notices.clear();
        dialogOpenings.clear();
        offeredNetworks.clear();
        // The operator cancels in each row, because the scan alone is of interest; the run then
        // ends without a network being written.
        answer.reset();
        fixture.bleTimings.wifiScan = 300ms;
        // Replaces the answer from `SetUp`. For the row without notifications nothing is sent, and
        // the 300 ms scan limit runs out.
        central.onWrite = [&](const FakeBleCentral::Write &write) {
            if (write.characteristicUuid == S::kWifiScanCommandUuid) {
                QTimer::singleShot(0, &central, [&] {
                    for (const QByteArray &notification : row.notifications) {
                        central.notify(kDevice, S::kWifiScanResultUuid, notification);
                    }
                });
            }
        };
        makePage();
        scanForDevice();
        provision();
        ASSERT_FALSE(notices.isEmpty());
        // A scan failure is announced before the dialog opens, so it comes first; after a good
        // scan the cancel notice is the first one.
        EXPECT_EQ(notices.first(), row.notice.isEmpty() ? QStringLiteral("配网失败：用户取消输入") : row.notice);
        EXPECT_EQ(dialogOpenings, QStringList{row.dialog});
        EXPECT_EQ(offeredNetworks, row.networks);
        // Holds for failed and timed-out scans as well as for the good one.
        EXPECT_FALSE(central.isSubscribed(kDevice, S::kWifiScanResultUuid)) << "the scan result is unsubscribed";
        page.reset();
        container.reset();
    }
}
