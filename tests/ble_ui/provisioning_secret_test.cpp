/*
 * Drives the whole application through one Wi-Fi provisioning run against a fake Bluetooth LE
 * central, then searches the written files for the typed password. Key events fill the dialog, the
 * confirm click leads to writes that the fake records, and the fake answers a status subscription
 * with a notification. The search starts only after the log is idle and the diagnostics are
 * closed, since a file still being written could hide a match. Checks for text that must be
 * present, on the same outputs, keep an empty recording from passing.
 */
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/discovery_screen_state.h"
#include "support/application_surroundings.h"
#include "support/await_task.h"
#include "support/event_loop_wait.h"
#include "support/fake_ble_central.h"
#include "support/keyed_controls.h"
#include "support/recorded_files.h"
#include "support/started_application.h"

#include <QDirIterator>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;
using kestrix::test::awaitTask;
using kestrix::test::FakeBleCentral;
using S = kestrix::BleProvisioningState;

namespace {

const QString kDevice = QStringLiteral("C0:FF:EE:00:00:09");
// The inner and the trailing space belong to the value. The device must receive both, so trimming
// anywhere on the way fails the comparison with the second write.
const QString kPassword = QStringLiteral("Zq7 secret-passphrase ");

// Key by key, the character as the key's text.
void typeInto(QQuickView &view, const QString &text)
{
    for (const QChar character : text) {
        // Qt::Key_unknown leaves the text argument to carry the character, so capitals, spaces and
        // hyphens need no key code or modifier of their own.
        QTest::sendKeyEvent(QTest::Click, &view, Qt::Key_unknown, QString(character), Qt::NoModifier);
    }
}

// Every file below the folder that holds `needle`, as relative paths.
QStringList filesHolding(const QString &folder, const QByteArray &needle)
{
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        if (recordedBytes(path).contains(needle)) {
            // For a folder /a, the file /a/b/x.log is listed as /b/x.log, with its leading slash.
            found.append(path.mid(folder.size()));
        }
    }
    return found;
}

} // namespace

// The whole application with its log file and the diagnostics recorder on: a provisioning run typed by the
// operator leaves the password in no file the application writes.
TEST(ProvisioningSecret, ThePasswordReachesTheDeviceAndNoLogOrDiagnosticsFile)
{
    QQuickView view;
    view.resize(1200, 800);
    ApplicationSurroundings surroundings(view, ApplicationSurroundings::Diagnostics::recorded);
    ASSERT_TRUE(surroundings.isValid());
    FakeBleCentral central;
    central.peripherals.insert(kDevice, FakeBleCentral::peripheral(kDevice, QStringLiteral("arm_driver_wifi_setup"),
                                                                   {S::kWifiScanCommandUuid, S::kWifiScanResultUuid}));
    central.advertise({kDevice, QStringLiteral("arm_driver_wifi_setup"), -40});
    central.onSubscribed = [&](const QString &uuid) {
        if (uuid == S::kStatusUuid) {
            // The answer is put off by 50 ms so that it comes from the event loop, after the
            // subscribing call has returned. The explicit length makes the payload the single byte
            // 0x01. With the fake as context object, the call is dropped if the fake is gone by
            // then.
            QTimer::singleShot(50, &central, [&] { central.notify(kDevice, S::kStatusUuid, QByteArray("\x01", 1)); });
        }
    };
    ASSERT_NE(startApplication(view), nullptr);
    // In place of the host's Qt Bluetooth plug-in: our machines have no adapter.
    PlatformRegistry::instance().registerPlugin(QString::fromUtf8(BleCentral::kChannel), &central);
    DiscoveryScreenState *page = nullptr;
    // The connection page over the shell, in the application's window and provider scope.
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nimport Kestrix\nDiscoveryScreen { width: 1200; height: 800; z: 100 }", QUrl());
    // The caller owns what create() returns. A failed load gives null here, and the assertion then
    // prints the QML errors.
    std::unique_ptr<QQuickItem> pageItem(qobject_cast<QQuickItem *>(component.create()));
    ASSERT_NE(pageItem, nullptr) << qPrintable(component.errorString());
    // This sets the visual parent only, not the QObject parent, so the unique_ptr stays the owner.
    pageItem->setParentItem(view.contentItem());
    page = qobject_cast<DiscoveryScreenState *>(pageItem->property("pageState").value<QObject *>());
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(clickKeyed(view, QStringLiteral("discovery.provision")));
    ASSERT_TRUE(waitOnEventLoop([&] { return page->ble()->devices().size() == 1; }, 10s));
    page->ble()->provision(kDevice);
    ASSERT_TRUE(keyedShown(view, QStringLiteral("discovery.wifi.password")));
    ASSERT_TRUE(clickKeyed(view, QStringLiteral("discovery.wifi.ssid")));
    typeInto(view, QStringLiteral("SiteNet"));
    ASSERT_TRUE(clickKeyed(view, QStringLiteral("discovery.wifi.password")));
    typeInto(view, kPassword);
    // Let a few interface snapshots see the filled dialog.
    QTest::qWait(600);
    ASSERT_TRUE(clickKeyed(view, QStringLiteral("discovery.wifi.confirm")));
    ASSERT_TRUE(waitOnEventLoop([&] { return page->currentView() == QStringLiteral("searching"); }, 10s));
    // Stops the test before at(1) could go out of range; the password is the second write.
    ASSERT_EQ(central.writes.size(), 2);
    EXPECT_EQ(central.writes.at(1).value, kPassword.toUtf8()) << "the device gets it exactly as typed";

    const std::shared_ptr<AppLogService> log = ProviderScope::current()->container().read(appLogServiceProvider);
    // Wait for pending log writes first, then close the recorder, so that both outputs are
    // complete when they are read.
    ASSERT_TRUE(waitOnEventLoop([&] { return !log->isPersistenceBusy(); }, 10s));
    awaitTask(GuiDiagnostics::closeCurrentForExit());
    ASSERT_FALSE(log->logFilePath().isEmpty());
    EXPECT_FALSE(recordedBytes(log->logFilePath()).isEmpty());
    const QString events = surroundings.diagnosticsPath() + QStringLiteral("/events.jsonl");
    EXPECT_TRUE(recordedBytes(events).contains(QStringLiteral("Wi-Fi 配网成功！设备已连接网络").toUtf8()))
        << "the recorder saw the run";

    EXPECT_NE(filesHolding(surroundings.diagnosticsPath(), "SiteNet"), QStringList())
        << "the snapshots saw the filled dialog, whose network name is no secret";
    // The shorter needle also finds a copy that lost its first word. The longer one is trimmed, so
    // a copy without the trailing space still matches.
    for (const QByteArray &needle : {kPassword.trimmed().toUtf8(), QByteArray("secret-passphrase")}) {
        EXPECT_EQ(filesHolding(surroundings.homePath(), needle), QStringList());
        EXPECT_EQ(filesHolding(surroundings.diagnosticsPath(), needle), QStringList());
    }
    // Destroys the page while the view, its engine and the fake are still alive.
    pageItem.reset();
}
