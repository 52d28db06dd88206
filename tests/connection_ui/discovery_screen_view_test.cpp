/*
 * Drives the discovery page in a real window: it clicks, types and chooses by item key, then
 * checks visible texts, enabled states and layout. The fixture supplies announced controllers and
 * browse failures, and a replaceable link opener decides how an address probe ends. By default
 * that probe is held until the test releases it, which keeps the connecting dialog on screen for
 * inspection. Results arrive through the event loop, so checks on them poll with a time limit or
 * let the window settle first.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/discovery_screen_state.h"
#include "kestrix_gui_core/diagnostics/diag.h"
#include "support/dialog_window_fixture.h"
#include "support/discovery_page_fixture.h"
#include "support/fake_controller.h"
#include "support/event_loop_wait.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/utils/completer.h"

#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace kestrix;
using kestrix::test::DiscoveryPageFixture;
using kestrix::test::runToOutcome;
using kestrix::testing::DialogWindow;
using kestrix::testing::FakeController;
using kestrix::testing::waitOnEventLoop;

namespace {

// A probe link that opens once the test releases it (at most 10 s), to a loopback port that refuses: the
// connecting dialog stays up until the test lets the probe fail.
QCoro::Task<std::unique_ptr<RobotCommunicator>> heldRefusedLink(std::shared_ptr<Completer<bool>> release,
                                                                std::chrono::milliseconds limit)
{
    // The result is not looked at, so a release and the ten-second timeout both go on to the
    // refused connection. The coroutine's own shared_ptr keeps the completer alive while it waits.
    QCoro::Task<std::optional<bool>> released = release->wait(std::chrono::seconds(10));
    co_await std::move(released);
    std::unique_ptr<RobotCommunicator> link =
        WsCommunicator::discoveryLink(QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    QCoro::Task<void> opening = link->initialize(limit);
    // The refusal is thrown here and travels to whoever awaits the probe, so the return below is
    // not reached when the port refuses.
    co_await std::move(opening);
    co_return std::move(link);
}

// Loads the page anew for each test. The order matters: the opener goes into the fixture before
// its overrides are taken, the provider scope exists before the page loads, and TearDown takes
// window and scope down in the reverse order.
class DiscoveryScreenView : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Goes through the member at each call instead of copying it, so a test can replace
        // probeLinkOpener after SetUp and the loaded page uses the new one.
        fixture.probeLinkOpener = [this](QString address, std::chrono::milliseconds limit) {
            return probeLinkOpener(std::move(address), limit);
        };
        scope = std::make_unique<ProviderScope>(fixture.overrides());
        // The alias on the root object is what lets window->object("page") find the page, and with
        // it the state object.
        ASSERT_TRUE(window->load("property alias page: page\nDiscoveryScreen { id: page; anchors.fill: parent }", {},
                                QSize(1200, 1150)));
        auto *page = window->object("page");
        state = qobject_cast<DiscoveryScreenState *>(page->property("pageState").value<QObject *>());
        ASSERT_NE(state, nullptr);
        // Waits until the stored quick access data is in, so entries a test adds come after that
        // load.
        runToOutcome(state->quickAccess().loaded());
    }

    void TearDown() override
    {
        // Released first, so a probe still held does not wait out its ten seconds. A test may have
        // completed it already, which makes this a second call.
        probeRelease->complete(true);
        // The page goes before the scope, since it was built on the scope's providers.
        window.reset();
        scope.reset();
    }

    QObject *keyed(const QString &key) { return window->keyed(key); }
    QStringList texts() { return window->texts(); }

    // Must stay declared before probeLinkOpener, whose initializer copies it; members are
    // initialized in declaration order.
    std::shared_ptr<Completer<bool>> probeRelease = std::make_shared<Completer<bool>>();
    // The page's address probe: held until the test releases it, towards a refusing port, unless the test
    // points it at its own controller.
    std::function<QCoro::Task<std::unique_ptr<RobotCommunicator>>(QString, std::chrono::milliseconds)>
        probeLinkOpener = [release = probeRelease](QString, std::chrono::milliseconds limit) {
            return heldRefusedLink(release, limit);
        };
    // Declared before scope and window, so it is destroyed after them.
    DiscoveryPageFixture fixture;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<DialogWindow> window = std::make_unique<DialogWindow>();
    // Not owned: it belongs to the page loaded in SetUp. A test that loads another page must not
    // go on using it.
    DiscoveryScreenState *state = nullptr;
};

} // namespace

TEST_F(DiscoveryScreenView, ShowsTheControllerListWithChineseTextsAndKeyedControls)
{
    // Done before the controllers are announced, with the id of the first one, so that the page
    // can show that arm as the last connected one.
    ASSERT_FALSE(runToOutcome(state->quickAccess().markLastConnected(QStringLiteral("KX6A-000123"),
                                                                     QStringLiteral("rdk-00000000000000aa")))
                     .error);
    // These two properties mark the third controller as unprovisioned with a reason that blocks
    // it.
    const QMap<QString, QString> blocked{{QStringLiteral("product_provisioned"), QStringLiteral("0")},
                                         {QStringLiteral("product_reason"), QStringLiteral("invalid_profile")}};
    // The three controllers cover the kinds of card: one arm, two arms behind two addresses, and
    // one arm that is blocked.
    fixture.announce(
        {DiscoveryPageFixture::controller(QStringLiteral("装配工位"), QStringLiteral("rdk-00000000000000aa"),
                                          {QStringLiteral("10.0.0.5")}, {QStringLiteral("KX6A-000123")}),
         DiscoveryPageFixture::controller(QStringLiteral("双臂工位"), QStringLiteral("rdk-00000000000000bb"),
                                          {QStringLiteral("10.0.0.6"), QStringLiteral("10.0.1.6")},
                                          {QStringLiteral("KX6A-000200"), QStringLiteral("KX6A-000201")}),
         DiscoveryPageFixture::controller(QStringLiteral("待配置"), QStringLiteral("rdk-00000000000000cc"),
                                          {QStringLiteral("10.0.0.7")}, {QStringLiteral("KX6A-000300")}, blocked)});
    window->settle();

    // A card with one arm is keyed by its serial, one with several by the controller id:
    // discovery.host.KX6A-000123 against discovery.host.rdk-00000000000000bb. Firmware is keyed by
    // controller id even for a single arm.
    for (const QString &key :
         {QStringLiteral("discovery.search.view"), QStringLiteral("discovery.provision"),
          QStringLiteral("discovery.search"), QStringLiteral("discovery.provision.alternate"),
          QStringLiteral("discovery.manual-ip"), QStringLiteral("discovery.saved.KX6A-000123"),
          QStringLiteral("discovery.saved-config.KX6A-000123"), QStringLiteral("discovery.host.KX6A-000123"),
          QStringLiteral("discovery.favorite.KX6A-000123"), QStringLiteral("discovery.config.KX6A-000123"),
          QStringLiteral("discovery.rename.KX6A-000123"), QStringLiteral("discovery.firmware.rdk-00000000000000aa"),
          QStringLiteral("discovery.host.rdk-00000000000000bb"), QStringLiteral("discovery.host.KX6A-000300")}) {
        EXPECT_NE(keyed(key), nullptr) << key.toStdString();
    }
    // One snapshot serves all comparisons, so the expected texts must be on the page at the same
    // time.
    const QStringList shown = texts();
    for (const QString &expected :
         {QStringLiteral("连接机械臂"), QStringLiteral("已联网设备直接搜索，新设备先配网"),
          QStringLiteral("搜索并连接"), QStringLiteral("手动输入 IP"),
          QStringLiteral("上次连接 · 装配工位 · 10.0.0.5 · 固件 2.4.0"), QStringLiteral("机械臂 KX6A-000123"),
          QStringLiteral("可连接机械臂 2 台"), QStringLiteral("待配置产品档案"),
          QStringLiteral("控制器产品档案无效，请联系管理员修复配置。"),
          QStringLiteral("可用 IP: 10.0.0.6 / 10.0.1.6")}) {
        EXPECT_TRUE(shown.contains(expected)) << expected.toStdString();
    }
    EXPECT_TRUE(keyed(QStringLiteral("discovery.saved.KX6A-000123"))->property("enabled").toBool());
    // The blocked controller stays in the list with its reason, but its connect control is
    // disabled.
    EXPECT_FALSE(keyed(QStringLiteral("discovery.host.KX6A-000300"))->property("enabled").toBool());

    // The multi-arm card opens to its arm rows.
    QObject *multiArm = keyed(QStringLiteral("discovery.host.rdk-00000000000000bb"));
    ASSERT_NE(multiArm, nullptr);
    multiArm->setProperty("expanded", true);
    // The arm rows are looked up after the window has settled, to give the expanded card time to
    // create them.
    window->settle();
    EXPECT_NE(keyed(QStringLiteral("discovery.arm.KX6A-000200")), nullptr);
    EXPECT_NE(keyed(QStringLiteral("discovery.arm.KX6A-000201.connect")), nullptr);

    // This asks for a picture to be written and does not compare its content.
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("connection_page.png")).isEmpty());

    // The settings dialog of the listed arm opens over the page with its keyed controls.
    ASSERT_TRUE(window->click(QStringLiteral("discovery.config.KX6A-000123")));
    ASSERT_TRUE(window->shown(QStringLiteral("settings.save")));
    window->settle(6);
    for (const QString &key :
         {QStringLiteral("settings.arm-model.mk6"), QStringLiteral("settings.slot"), QStringLiteral("settings.mount"),
          QStringLiteral("settings.eef"), QStringLiteral("settings.camera"), QStringLiteral("settings.developer"),
          QStringLiteral("settings.save"), QStringLiteral("settings.cancel")}) {
        EXPECT_NE(keyed(key), nullptr) << key.toStdString();
    }
    // Both titles are accepted, with or without the word for arm before the serial.
    EXPECT_TRUE(texts().contains(QStringLiteral("设备配置 - 机械臂 KX6A-000123")) ||
                texts().contains(QStringLiteral("设备配置 - KX6A-000123")));
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // problems found.
    EXPECT_EQ(window->usabilityProblems(), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("connection_page_settings.png")).isEmpty());
}

TEST_F(DiscoveryScreenView, TheEmptyListOffersItsActionsOnceTheSearchWindowEnded)
{
    // Ends the search by hand, as the empty list's actions appear after the search and its window
    // is far longer than a test should wait.
    state->discovery().stopMdnsDiscovery();
    window->settle();
    EXPECT_NE(keyed(QStringLiteral("discovery.search.empty")), nullptr);
    EXPECT_NE(keyed(QStringLiteral("discovery.provision.empty")), nullptr);
    EXPECT_TRUE(texts().contains(QStringLiteral("暂时没有找到可连接的机械臂")));
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("connection_page_empty.png")).isEmpty());
}

// Without the mDNS daemon (or the system bus) the browse cannot start; later the daemon may go away under a
// running browse. Either way the failure goes to the diagnostics only, and the page ends its search at once and
// offers its actions, instead of spinning until its (here 10 min) search window ends.
TEST_F(DiscoveryScreenView, ABrowseThatFailsEndsTheSearchAtOnceWithTheEmptyListsActions)
{
    // Looks the button up again on each poll, because the page may create or remove it meanwhile.
    // The button must be visible and the text present at the same moment.
    const auto notFoundShown = [&] {
        return waitOnEventLoop(
            [&] {
                QQuickItem *retry = window->keyed(QStringLiteral("discovery.search.empty"));
                return retry && retry->isVisible() && texts().contains(QStringLiteral("暂时没有找到可连接的机械臂"));
            },
            std::chrono::milliseconds(10000));
    };
    fixture.factory.initializeError = QStringLiteral("mDNS service unavailable: Daemon not running");
    // Taken before the click, so the wait below proves that the click led to one new browser and
    // that the failure belongs to it.
    const int browsers = fixture.factory.createdCount();
    ASSERT_TRUE(window->click(QStringLiteral("discovery.search")));
    ASSERT_TRUE(waitOnEventLoop([&] { return fixture.factory.createdCount() == browsers + 1; },
                                std::chrono::milliseconds(10000)));
    EXPECT_TRUE(notFoundShown());
    // The button alone would not show that the search has ended, so the state and the missing
    // progress text are checked as well.
    EXPECT_FALSE(state->searching());
    EXPECT_FALSE(texts().contains(QStringLiteral("正在搜索并确认设备...")));
    window->settle();
    // No dialog is open here, so the check is pointed at the window's whole content.
    EXPECT_EQ(window->usabilityProblems([this] { return window->window().contentItem(); }), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("connection_page_browse_failed.png")).isEmpty());

    // The daemon is back: the empty list's own "重新搜索" starts a browse that runs until its stream breaks.
    fixture.factory.initializeError.reset();
    ASSERT_TRUE(window->click(QStringLiteral("discovery.search.empty")));
    // Waiting for the search to run ensures that latest() is the new browser and that the stream
    // breaks under a running browse, not during its start.
    ASSERT_TRUE(waitOnEventLoop([&] { return state->searching(); }, std::chrono::milliseconds(10000)));
    ASSERT_NE(fixture.factory.latest(), nullptr);
    // This failure comes after a successful start, unlike the first one, and must lead to the same
    // end state.
    fixture.factory.latest()->failStream(QStringLiteral("mDNS service lost: Daemon connection failed"));
    EXPECT_TRUE(notFoundShown());
    EXPECT_FALSE(state->searching());
}

TEST_F(DiscoveryScreenView, ConnectShowsTheConnectingDialogAndAFailedProbeEndsInItsNotice)
{
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("装配工位"),
                                                       QStringLiteral("rdk-00000000000000aa"),
                                                       {QStringLiteral("10.0.0.5")}, {QStringLiteral("KX6A-000123")})});
    // Lets the page build the card for the announced controller before it is looked up.
    window->settle();
    QObject *connect = keyed(QStringLiteral("discovery.host.KX6A-000123"));
    ASSERT_NE(connect, nullptr);
    ASSERT_TRUE(connect->property("enabled").toBool());
    ASSERT_TRUE(window->click(QStringLiteral("discovery.host.KX6A-000123")));
    // The dialog and the notice come from the connect task; on a busy machine they take more than a few frames.
    const auto showsWithin = [this](const std::function<bool(const QStringList &)> &condition) {
        // The texts are read afresh on each poll, so the condition sees the page as it is then.
        return waitOnEventLoop([&] { return condition(texts()); }, std::chrono::milliseconds(10000));
    };
    // The title and the progress text must show together. On a failure the visible texts are
    // printed, joined by a bar.
    EXPECT_TRUE(showsWithin([](const QStringList &shown) {
        return shown.contains(QStringLiteral("正在连接机械臂 KX6A-000123")) &&
               shown.contains(QStringLiteral("正在检查设备的有线和 Wi-Fi 地址..."));
    })) << texts().join(QLatin1Char('|')).toStdString();
    // The probe is still held here, so the layout check and the picture catch the dialog in its
    // connecting state.
    window->settle(6);
    EXPECT_EQ(window->usabilityProblems(), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("connection_page_connecting.png")).isEmpty());

    // Lets the held probe go on to the refusing port, which starts the failure the rest of the
    // test looks for.
    probeRelease->complete(true);
    ASSERT_TRUE(waitOnEventLoop([this] { return state->runningConnectAttempts() == 0; }, std::chrono::milliseconds(10000)));
    // The attempt may end before the window has caught up, so the texts are polled too. The dialog
    // must be gone and the notice shown in one snapshot, and the bracketed reason is left open.
    EXPECT_TRUE(showsWithin([](const QStringList &shown) {
        return !shown.contains(QStringLiteral("正在连接机械臂 KX6A-000123")) &&
               std::any_of(shown.begin(), shown.end(), [](const QString &text) {
                   return text.startsWith(QStringLiteral("所有设备地址均不可达：10.0.0.5（"));
               });
    })) << texts().join(QLatin1Char('|')).toStdString();
}

namespace {

// Opens a discovery link to a local port and gives it to the caller once initialize() has finished
// within the limit. A failure there is thrown to whoever awaits the task.
QCoro::Task<std::unique_ptr<RobotCommunicator>> openLoopback(quint16 port, std::chrono::milliseconds limit)
{
    std::unique_ptr<RobotCommunicator> link =
        WsCommunicator::discoveryLink(QStringLiteral("127.0.0.1"), QString::number(port));
    QCoro::Task<void> opening = link->initialize(limit);
    co_await std::move(opening);
    co_return std::move(link);
}

} // namespace

// The operator's road through the manual address dialog into the device settings of the arm it found: typed,
// clicked and chosen in the real window, each dialog usable at every window size.
TEST_F(DiscoveryScreenView, TheManualAddressDialogReadsTheArmAndOpensItsSettingsWhichSaveAndScroll)
{
    FakeController::Options options;
    // The system picks a free port, which the opener below reads from the running controller.
    options.gatewayPort = 0;
    FakeController controller(options);
    ASSERT_TRUE(controller.start());
    // The typed address is not on the loopback: the probe reaches the test's controller instead.
    probeLinkOpener = [&controller](QString, std::chrono::milliseconds limit) {
        return openLoopback(controller.gatewayPort(), limit);
    };
    // Loads a page without the alias, so this test works through keys and texts and leaves state
    // alone.
    ASSERT_TRUE(window->load("DiscoveryScreen { anchors.fill: parent }"));
    ASSERT_TRUE(window->click(QStringLiteral("discovery.manual-ip")));
    ASSERT_TRUE(window->shown(QStringLiteral("discovery.ip-input")));
    window->settle(6);
    EXPECT_TRUE(texts().contains(QStringLiteral("手动输入 IP")));
    // Nothing has been read yet, so there is no arm to connect. The same control is checked again
    // after the probe, when it must be enabled.
    EXPECT_FALSE(keyed(QStringLiteral("discovery.connect"))->property("enabled").toBool());
    EXPECT_EQ(window->usabilityProblems(), QStringList());

    ASSERT_TRUE(window->type(QStringLiteral("discovery.ip-input"), QStringLiteral("10.30.0.8")));
    ASSERT_TRUE(window->click(QStringLiteral("discovery.probe")));
    // The serial appears once the probe has succeeded, which makes it the signal to wait for.
    ASSERT_TRUE(window->shown(QStringLiteral("discovery.serial")));
    EXPECT_TRUE(texts().contains(QStringLiteral("序列号 KX6A-000123")));
    // This is the summary before anything is saved; the check after the save compares against
    // changed parts of it.
    EXPECT_TRUE(texts().contains(QStringLiteral("MK6 · 左臂 · 正装 · 末端：无 · 相机自动检测")));
    EXPECT_TRUE(keyed(QStringLiteral("discovery.connect"))->property("enabled").toBool());
    EXPECT_EQ(window->usabilityProblems(), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("manual_ip_dialog.png")).isEmpty());

    ASSERT_TRUE(window->click(QStringLiteral("discovery.config")));
    ASSERT_TRUE(window->shown(QStringLiteral("settings.save")));
    window->settle(6);
    // Some controls exist just for certain choices: the gripper effector brings up the gripper
    // model and the developer switch brings up the admin control. Each is waited for before the
    // test goes on.
    ASSERT_TRUE(window->choose(QStringLiteral("settings.eef"), QStringLiteral("夹爪")));
    ASSERT_TRUE(window->shown(QStringLiteral("settings.gripper-model")));
    ASSERT_TRUE(window->click(QStringLiteral("settings.developer")));
    ASSERT_TRUE(window->shown(QStringLiteral("settings.admin")));
    window->settle(6);
    // The tallest the dialog gets: it scrolls inside a small window, and its buttons stay in reach.
    EXPECT_EQ(window->usabilityProblems(), QStringList());
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("device_config_dialog.png")).isEmpty());

    // The model has to be chosen after the gripper effector, as its control is not there before.
    ASSERT_TRUE(window->choose(QStringLiteral("settings.gripper-model"), QStringLiteral("N4")));
    ASSERT_TRUE(window->choose(QStringLiteral("settings.camera"), QStringLiteral("未连接相机")));
    ASSERT_TRUE(window->click(QStringLiteral("settings.save")));
    // The key can no longer be found once the dialog is gone, so a missing save button stands for
    // a closed dialog.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !keyed(QStringLiteral("settings.save")); }, 5000))
        << "the settings dialog closes after the save";
    // The dialog under it shows the saved settings at once.
    const auto summarySaved = [&] {
        // The start and end of the summary are fixed, while the gripper part is merely searched
        // for N4. Compared with the line before the save, the automatic camera has become no
        // camera, and the force and developer mode have been added.
        const QStringList shown = texts();
        return std::any_of(shown.begin(), shown.end(), [](const QString &text) {
            return text.startsWith(QStringLiteral("MK6 · 左臂 · 正装 · ")) && text.contains(QStringLiteral("N4")) &&
                   text.endsWith(QStringLiteral(" · 力度：4 · 无相机 · 开发者模式"));
        });
    };
    // The address dialog is polled without being reopened or probed again, so the new summary must
    // reach it from the save itself.
    ASSERT_TRUE(QTest::qWaitFor(summarySaved, 5000)) << texts().join(QLatin1Char('|')).toStdString();

    // Leaves through cancel, so the test ends without a connect attempt, and the vanished input
    // field shows that the dialog closed.
    ASSERT_TRUE(window->click(QStringLiteral("discovery.cancel")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !keyed(QStringLiteral("discovery.ip-input")); }, 5000));
}
