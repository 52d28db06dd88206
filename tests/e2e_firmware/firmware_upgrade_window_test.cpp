/*
 * Repeats the update run through a real window, with mouse clicks and the Escape key in place of
 * direct calls. The window loads the page in QML on top of the fixture's provider overrides, so it
 * meets the same fake controller, device and update server. The fixture's makePage() is not used:
 * its automatic answer is therefore not connected, and the confirmation waits for a click. Waits
 * run the event loop until a condition holds, and settling afterwards lets the window catch up
 * before it is inspected.
 */
#include "firmware_upgrade_fixture.h"

#include "kestrix_gui_core/providers/provider_scope.h"

#include "support/dialog_window_fixture.h"
#include "support/test_address_pool.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrix {
namespace {

using test::FirmwareUpgradeFixture;
using testing::DialogWindow;

// The firmware update run driven from the connection page in a real window: the operator presses the
// controller's firmware button and answers the dialogs with the mouse.
class FirmwareUpgradeWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        QString whyNot;
        const auto address = testing::TestAddressPool::acquire(&whyNot);
        if (!address) {
            GTEST_SKIP() << whyNot.toStdString();
        }
        fixture = std::make_unique<FirmwareUpgradeFixture>(*address);
        ASSERT_TRUE(fixture->error.isEmpty()) << fixture->error.toStdString();
        // The scope has to exist before the page is loaded, because the page takes its providers
        // from it.
        scope = std::make_unique<ProviderScope>(fixture->page.overrides());
        ASSERT_TRUE(window->load("property alias page: page\nDiscoveryScreen { id: page; anchors.fill: parent }"));
        // The QML page owns this state. The pointer is only borrowed and must not be used once the
        // window is gone.
        state = qobject_cast<DiscoveryScreenState *>(window->object("page")->property("pageState").value<QObject *>());
        ASSERT_NE(state, nullptr);
        fixture->page.announce({fixture->record()});
        window->settle();
    }

    // The window goes first because its page still uses the providers of the scope; the fixture
    // outlives both. This also runs after a skipped SetUp, where resetting the empty scope does
    // nothing.
    void TearDown() override
    {
        window.reset();
        scope.reset();
    }

    QString firmwareKey() const { return QStringLiteral("discovery.firmware.") + fixture->controllerId(); }

    std::unique_ptr<FirmwareUpgradeFixture> fixture;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<DialogWindow> window = std::make_unique<DialogWindow>();
    DiscoveryScreenState *state = nullptr;
};

TEST_F(FirmwareUpgradeWindow, TheOperatorConfirmsWatchesTheProgressAndAcknowledgesTheResult)
{
    // The device stays busy applying until the test has looked at the progress dialog.
    bool release = false;
    // As long as the flag is false, each poll gets "applying", which keeps the progress dialog
    // open for inspection; the first poll after it turns true gets "success".
    fixture->device.setHandler("/ota/status", [&release](const test::LoopbackHttpServer::Request &) {
        return FirmwareUpgradeFixture::status(release ? QStringLiteral("success") : QStringLiteral("applying"));
    });
    ASSERT_TRUE(window->click(firmwareKey()));
    // The dialog appears only after the run has read the device's info and the release, so it
    // needs a wait and not just a settled window.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->shown(QStringLiteral("discovery.firmware-upgrade.confirm")); }, 30000));
    window->settle();
    EXPECT_TRUE(window->showing(QStringLiteral("固件升级")));
    EXPECT_TRUE(window->showing(QStringLiteral("当前版本：2.4.0")));
    EXPECT_TRUE(window->showing(QStringLiteral("• 更稳定的关节控制")));
    // Comparing with an empty list, not just testing for emptiness, makes a failure print the
    // problems found.
    EXPECT_EQ(window->usabilityProblems(), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("firmware_upgrade_confirm.png")).isEmpty());
    ASSERT_TRUE(window->click(QStringLiteral("discovery.firmware-upgrade.confirm")));

    // Waits on the state's message, which can change before the window has drawn it; the settling
    // that follows closes that gap.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return state->firmwareProgress()->message() == QStringLiteral("设备状态：应用中"); }, 60000));
    window->settle(10);
    EXPECT_TRUE(window->showing(QStringLiteral("固件升级中")));
    EXPECT_TRUE(window->showing(QStringLiteral("设备状态：应用中")));
    // The progress cannot be dismissed: Escape leaves it open.
    QTest::keyClick(&window->window(), Qt::Key_Escape);
    window->settle();
    EXPECT_TRUE(state->firmwareProgress()->isOpen());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("firmware_upgrade_progress.png")).isEmpty());
    // The button under the dialog reads "升级中" and is disabled while the run goes on.
    const QVariantMap card = state->controllers().at(0).toMap();
    EXPECT_EQ(card.value(QStringLiteral("firmwareLabel")).toString(), QStringLiteral("升级中"));
    EXPECT_FALSE(card.value(QStringLiteral("firmwareEnabled")).toBool());

    release = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->shown(QStringLiteral("discovery.firmware-result.ok")); }, 30000));
    window->settle(10);
    EXPECT_TRUE(window->showing(QStringLiteral("固件升级完成")));
    EXPECT_TRUE(window->showing(QStringLiteral("设备已升级到 2.5.0。")));
    EXPECT_EQ(window->usabilityProblems(), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("firmware_upgrade_result.png")).isEmpty());
    ASSERT_TRUE(window->click(QStringLiteral("discovery.firmware-result.ok")));
    window->settle(10);
    EXPECT_FALSE(state->firmwareResult()->isOpen());
    // Discovery restarted after the final state: the controller comes back once it is announced again.
    fixture->page.announce({fixture->record()});
    window->settle();
    // Fatal, because the next line dereferences the button, which is null if the controller did
    // not come back.
    ASSERT_NE(window->keyed(firmwareKey()), nullptr);
    EXPECT_TRUE(window->keyed(firmwareKey())->property("enabled").toBool());
    EXPECT_TRUE(fixture->partFiles().isEmpty());
}

TEST_F(FirmwareUpgradeWindow, CancellingTheConfirmationWithTheMouseChangesNothing)
{
    ASSERT_TRUE(window->click(firmwareKey()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->shown(QStringLiteral("discovery.firmware-upgrade.cancel")); }, 30000));
    ASSERT_TRUE(window->click(QStringLiteral("discovery.firmware-upgrade.cancel")));
    // The run leaves the running list when it ends, and only then do the checks below say
    // something about the whole run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->firmwareFlow()->running().isEmpty(); }, 10000));
    // The dialog fades out over a fixed time, however fast the frames come: wait for it to be gone.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            QQuickItem *cancel = window->keyed(QStringLiteral("discovery.firmware-upgrade.cancel"));
            return !cancel || !cancel->isVisible();
        },
        5000));
    // Together with the missing preflight request, this shows that the confirmation comes before
    // the controller or the device is touched beyond reading.
    EXPECT_EQ(fixture->controller->gatewayLinkCount(), 0);
    EXPECT_TRUE(fixture->device.requestsFor("/ota/preflight").isEmpty());
    ASSERT_NE(window->keyed(firmwareKey()), nullptr);
    EXPECT_TRUE(window->keyed(firmwareKey())->property("enabled").toBool());
}

TEST_F(FirmwareUpgradeWindow, AFailureIsShownInADialogTheOperatorCanClose)
{
    // The failure is placed after the confirmation: the dialog still appears and is accepted, and
    // then preflight refuses. The reason code is shown to the operator as readable text.
    fixture->device.setReply("/ota/preflight", {.headers = {{"Content-Type", "application/json"}},
                                                .body = R"({"ok": false, "reason": "bootstrap_too_old"})"});
    ASSERT_TRUE(window->click(firmwareKey()));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return window->shown(QStringLiteral("discovery.firmware-upgrade.confirm")); }, 30000));
    ASSERT_TRUE(window->click(QStringLiteral("discovery.firmware-upgrade.confirm")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->shown(QStringLiteral("discovery.firmware-result.ok")); }, 60000));
    window->settle(10);
    EXPECT_TRUE(window->showing(QStringLiteral("固件升级失败")));
    EXPECT_TRUE(window->showing(QStringLiteral("设备基座版本过旧，需要先人工升级基座")));
    EXPECT_FALSE(state->firmwareProgress()->isOpen());
    EXPECT_EQ(window->usabilityProblems(), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("firmware_upgrade_failure.png")).isEmpty());
    // Unlike the progress dialog, the result can be closed with Escape.
    QTest::keyClick(&window->window(), Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !state->firmwareResult()->isOpen(); }, 5000));
}

} // namespace
} // namespace kestrix
