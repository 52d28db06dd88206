/*
 * Runs a DiscoveryScreenState without any widgets and checks the maps, labels, keys and signals it
 * offers to the page. In the common path makePage builds a provider container from the fixture's
 * overrides and the screen on top of it; the test then announces controllers through the fixture
 * or writes to providers, calls a screen method and reads the resulting cards, notices or dialogs.
 * Fixture settings such as the search window or the probe opener go in before makePage, because
 * the overrides are taken there. Table-driven tests build a local fixture, container and screen
 * per case instead, so that no stored favourite, notice or announcement carries over. Coroutines
 * are driven with runToOutcome, while connect attempts run in the background and are awaited
 * through their running count.
 */
#include "kestrix_gui_core/screens/discovery_screen_state.h"

#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/firmware_ota_service.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/robot_quick_access_service.h"
#include "support/discovery_page_fixture.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/screens/discovery_page_services_provider.h"
#include "kestrix_gui_core/utils/completer.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace std::chrono_literals;
using kestrix::test::DiscoveryPageFixture;
using kestrix::test::runToOutcome;

namespace {

// A probe link to a loopback port that refuses at once.
QCoro::Task<std::unique_ptr<RobotCommunicator>> refusedLink(std::chrono::milliseconds limit)
{
    // The coroutine frame owns the link until co_return hands it over, so if the awaited
    // initialize throws, the link is destroyed with the frame and the exception goes on to whoever
    // awaits the probe.
    std::unique_ptr<RobotCommunicator> link =
        WsCommunicator::discoveryLink(QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    QCoro::Task<void> opening = link->initialize(limit);
    co_await std::move(opening);
    co_return std::move(link);
}

// The same, once the test releases it (or after 10 s).
QCoro::Task<std::unique_ptr<RobotCommunicator>> heldRefusedLink(std::shared_ptr<Completer<bool>> release,
                                                                std::chrono::milliseconds limit)
{
    // The result of the wait is dropped on purpose of the flow: release and timeout both continue
    // into refusedLink. The completer is taken as a shared_ptr by value, so the frame keeps it
    // alive even when the test has let go of its own copy.
    QCoro::Task<std::optional<bool>> released = release->wait(std::chrono::seconds(10));
    co_await std::move(released);
    QCoro::Task<std::unique_ptr<RobotCommunicator>> opening = refusedLink(limit);
    co_return co_await std::move(opening);
}

// As text these sort X, Y, Z, so expected card orders such as X, Z, Y or Y, X cannot come from
// sorting by id.
const QString kIdX = QStringLiteral("rdk-00000000000000aa");
const QString kIdY = QStringLiteral("rdk-00000000000000bb");
const QString kIdZ = QStringLiteral("rdk-00000000000000cc");

// A key absent from a map yields an invalid QVariant and therefore an empty string, so an
// emptiness check through this helper does not tell an absent key from an empty value.
QString text(const QVariant &value)
{
    return value.toString();
}

// Builds a connection record with no link behind it, enough for labels and slot checks. The arm id
// is derived from the serial, so "R1" becomes "arm-R1"; the address is the same for both slots.
ArmConnection connectedArm(ArmSlot slot, const QString &serial, const QString &name)
{
    ArmConnection::Fields fields;
    fields.slot = slot;
    fields.serial = serial;
    fields.displayName = name;
    fields.ip = QStringLiteral("10.0.0.5");
    fields.armId = QStringLiteral("arm-") + serial;
    return ArmConnection(fields);
}

class DiscoveryScreenStateTest : public ::testing::Test {
protected:
    // Call this once per test and after the fixture is configured. A second call would destroy the
    // old container while the page built on it still exists.
    void makePage()
    {
        container = std::make_unique<ProviderContainer>(fixture.overrides());
        page = std::make_unique<DiscoveryScreenState>(*container);
        settle();
    }

    // Lets queued work finish before a test looks at the page. Several turns are needed because a
    // handled event may queue another; processEvents does not wait for timers that are not yet
    // due. The outcome of loading the stored favourites is ignored, so a test may start from a
    // file that cannot be read.
    void settle()
    {
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::processEvents();
        }
        runToOutcome(page->quickAccess().loaded());
    }

    // Returns a snapshot: call it again after a change instead of keeping the map. The index must
    // be within the current list, so announce the controller first.
    QVariantMap card(int index) const { return page->controllers().at(index).toMap(); }

    // Keeps the order in which the page lists its controllers, which is what the ordering tests
    // compare.
    QStringList cardIds() const
    {
        QStringList ids;
        for (const QVariant &entry : page->controllers()) {
            ids.append(entry.toMap().value(QStringLiteral("controllerId")).toString());
        }
        return ids;
    }

    // Covers just the notice now on display. One queued behind it becomes readable after
    // removeCurrentSnackBar, as the favourite-toggling test shows.
    QString currentNotice() const { return page->messenger()->currentLines().join(QStringLiteral("\n")); }

    // Declaration order matters: members are destroyed in reverse, so the page goes before the
    // container it was built on, and the container before the fixture that supplied its overrides.
    DiscoveryPageFixture fixture;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<DiscoveryScreenState> page;
};

} // namespace

TEST_F(DiscoveryScreenStateTest, EmptyListOffersNoActionWhileSearchingAndTwoAfterTheSearchWindow)
{
    // Must leave room for makePage to settle while the search is still running, as asserted below,
    // yet end well within the later wait.
    fixture.searchWindow = 40ms;
    makePage();
    EXPECT_EQ(page->currentView(), QStringLiteral("searching"));
    ASSERT_TRUE(page->searching());
    EXPECT_TRUE(page->listEmpty());
    QVariantMap empty = page->emptyState();
    EXPECT_TRUE(empty.value(QStringLiteral("busy")).toBool());
    EXPECT_EQ(text(empty.value(QStringLiteral("title"))), QStringLiteral("正在搜索并确认设备..."));
    EXPECT_EQ(text(empty.value(QStringLiteral("description"))),
              QStringLiteral("请稍候，系统正在同一网络中查找可连接设备"));
    // No buttons while the search runs; the two actions appear once the window has passed.
    EXPECT_TRUE(empty.value(QStringLiteral("actions")).toList().isEmpty());
    EXPECT_EQ(text(page->section().value(QStringLiteral("title"))), QStringLiteral("正在搜索已联网设备"));

    // The changed signal also covers updates other than the end of the search, so the loop checks
    // searching() again after each one. Checking before waiting handles a window that has already
    // closed, and a wait of 2 s without a signal leaves the loop and fails the assertion below.
    QSignalSpy changed(page.get(), &DiscoveryScreenState::changed);
    while (page->searching() && changed.wait(2000)) {
    }
    ASSERT_FALSE(page->searching());
    empty = page->emptyState();
    EXPECT_EQ(text(empty.value(QStringLiteral("title"))), QStringLiteral("暂时没有找到可连接的机械臂"));
    EXPECT_EQ(text(empty.value(QStringLiteral("description"))),
              QStringLiteral("请确认机械臂已开机，并与当前设备处于同一网络"));
    const QVariantList actions = empty.value(QStringLiteral("actions")).toList();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(text(actions.at(0).toMap().value(QStringLiteral("label"))), QStringLiteral("重新搜索"));
    EXPECT_EQ(text(actions.at(0).toMap().value(QStringLiteral("key"))), QStringLiteral("discovery.search.empty"));
    EXPECT_EQ(text(actions.at(1).toMap().value(QStringLiteral("label"))), QStringLiteral("新设备先去配网"));
    EXPECT_EQ(text(actions.at(1).toMap().value(QStringLiteral("key"))), QStringLiteral("discovery.provision.empty"));
    EXPECT_EQ(text(page->section().value(QStringLiteral("title"))), QStringLiteral("搜索并连接"));

    // A provisioning hint takes the place of the usual description in the empty state, so an
    // operator who has just set up a device reads what is being waited for.
    page->discovery().showProvisioningHint(QStringLiteral("已完成配网，正在等待 mDNS 发现机械臂..."));
    EXPECT_EQ(text(page->emptyState().value(QStringLiteral("description"))),
              QStringLiteral("已完成配网，正在等待 mDNS 发现机械臂..."));
}

TEST_F(DiscoveryScreenStateTest, SwitchingViewsRestartsTheirSearchAndChangesTheSectionHeader)
{
    makePage();
    // makePage may already have started browsing, so the test counts from here rather than from
    // zero.
    const int browsesBefore = fixture.factory.createdCount();
    page->activateView(QStringLiteral("provisioning"));
    EXPECT_EQ(page->currentView(), QStringLiteral("provisioning"));
    // Going to the provisioning view ends the search state at once, without waiting for the search
    // window.
    EXPECT_FALSE(page->searching());
    EXPECT_EQ(text(page->section().value(QStringLiteral("switchKey"))), QStringLiteral("discovery.search.return"));
    EXPECT_EQ(text(page->section().value(QStringLiteral("refreshKey"))), QStringLiteral("discovery.ble.scan"));
    EXPECT_EQ(text(page->section().value(QStringLiteral("description"))),
              QStringLiteral("新设备第一次使用时，先连接 Wi-Fi，成功后再回到搜索"));
    page->activateView(QStringLiteral("searching"));
    // The first call returns from provisioning and the second hits a view that is already
    // selected. Both start a browse, while entering provisioning starts none: with 1 browse
    // before, the count must be 3.
    page->activateView(QStringLiteral("searching"));
    settle();
    EXPECT_EQ(fixture.factory.createdCount(), browsesBefore + 2) << "an already selected view restarts too";
    EXPECT_EQ(text(page->section().value(QStringLiteral("switchKey"))),
              QStringLiteral("discovery.provision.alternate"));
}

TEST_F(DiscoveryScreenStateTest, ASingleArmControllerGetsASingleArmCardThatConnectsThroughTheConnectFlow)
{
    makePage();
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("工位一"), kIdX, {QStringLiteral("10.0.0.5")},
                                                       {QStringLiteral("SN-1")})});
    ASSERT_EQ(page->controllers().size(), 1);
    const QVariantMap single = card(0);
    // One advertised serial is what makes the card "single"; the arm's own details then sit
    // directly on the card instead of in a list of rows.
    EXPECT_EQ(text(single.value(QStringLiteral("kind"))), QStringLiteral("single"));
    EXPECT_EQ(text(single.value(QStringLiteral("title"))), QStringLiteral("机械臂 SN-1"));
    EXPECT_EQ(text(single.value(QStringLiteral("serialLine"))), QStringLiteral("序列号 SN-1"));
    EXPECT_EQ(
        single.value(QStringLiteral("detailLines")).toStringList(),
        (QStringList{QStringLiteral("设备: 工位一"), QStringLiteral("IP: 10.0.0.5"), QStringLiteral("固件: 2.4.0")}));
    // No settings have been saved for this serial, so the summary shows the defaults, including
    // the left slot that the occupancy test relies on.
    EXPECT_EQ(text(single.value(QStringLiteral("configSummary"))),
              QStringLiteral("MK6 · 左臂 · 正装 · 末端：无 · 相机自动检测"));
    // The connect key is built from the arm's serial, but the firmware key below from the
    // controller id, because the update is started per controller.
    EXPECT_EQ(text(single.value(QStringLiteral("connectKey"))), QStringLiteral("discovery.host.SN-1"));
    EXPECT_EQ(text(single.value(QStringLiteral("connectLabel"))), QStringLiteral("连接机械臂"));
    EXPECT_TRUE(single.value(QStringLiteral("connectEnabled")).toBool());
    EXPECT_EQ(text(single.value(QStringLiteral("favoriteTooltip"))), QStringLiteral("设为常用"));
    EXPECT_EQ(text(single.value(QStringLiteral("firmwareKey"))), QStringLiteral("discovery.firmware.") + kIdX);
    EXPECT_TRUE(single.value(QStringLiteral("firmwareEnabled")).toBool());
    EXPECT_TRUE(single.value(QStringLiteral("renameEnabled")).toBool());
    // No arm has been marked as last connected in this test, so there is nothing to offer for
    // quick connection.
    EXPECT_TRUE(page->quickConnect().isEmpty());

    QList<DiscoveryConnectRequest> started;
    // The signal arrives inside connectArm, so the request can be checked right after the call
    // with no event loop turn in between. The same holds for the dialog, which is open before the
    // address probe has finished.
    QObject::connect(page.get(), &DiscoveryScreenState::connectAttemptStarted,
                     [&started](const DiscoveryConnectRequest &request) { started.append(request); });
    page->connectArm(kIdX, QStringLiteral("SN-1"));
    ASSERT_EQ(started.size(), 1);
    const DiscoveryConnectRequest request = started.first();
    EXPECT_EQ(request.addresses, QStringList{QStringLiteral("10.0.0.5")});
    EXPECT_EQ(request.serial, QStringLiteral("SN-1"));
    EXPECT_EQ(request.controllerId, kIdX);
    // The request carries the bare serial as the arm's name, without the prefix used in the card
    // title; the controller's name travels separately in hostDisplayName.
    EXPECT_EQ(request.displayName, QStringLiteral("SN-1"));
    EXPECT_EQ(request.hostDisplayName, QStringLiteral("工位一"));
    ConnectingDialogState *dialog = page->connectingDialog();
    EXPECT_TRUE(dialog->isOpen());
    EXPECT_EQ(dialog->title(), QStringLiteral("正在连接机械臂 SN-1"));
    EXPECT_EQ(dialog->message(), QStringLiteral("正在检查设备的有线和 Wi-Fi 地址..."));
}

// The probe's link never opens in these tests (the fixture's refusing loopback port); which addresses it was
// asked for, and what the operator reads, is what counts.
TEST_F(DiscoveryScreenStateTest, AFailedAddressProbeClosesTheDialogAndShowsItsMessageRetryingOnceWithNewAddresses)
{
    struct Case {
        const char *name;
        QStringList advertisedLater;
        QStringList expectedProbes;
        bool retried;
    };
    const QList<Case> cases{
        {"unchanged addresses: no retry", {QStringLiteral("10.0.0.5")}, {"10.0.0.5", "10.0.0.5"}, false},
        {"new addresses: one retry on them",
         {QStringLiteral("10.0.0.7")},
         {"10.0.0.5", "10.0.0.5", "10.0.0.7", "10.0.0.7"},
         true},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // Fresh objects per case keep the notice and the probe list of one case out of the next.
        // The screen and its container are declared after probes, so they are gone before the list
        // that the opener writes to.
        DiscoveryPageFixture local;
        QStringList probes;
        local.probeLinkOpener = [&probes](QString ip, std::chrono::milliseconds limit) {
            probes.append(ip);
            return refusedLink(limit);
        };
        ProviderContainer scope(local.overrides());
        DiscoveryScreenState screen(scope);
        runToOutcome(screen.quickAccess().loaded());
        local.announce({DiscoveryPageFixture::controller(QStringLiteral("a"), kIdX, {QStringLiteral("10.0.0.5")},
                                                         {QStringLiteral("SN-1")})});
        QStringList messages;
        // The retry message is a passing state of the dialog, so the texts are collected as they
        // change instead of being read once the attempt has ended.
        QObject::connect(screen.connectingDialog(), &ConnectingDialogState::messageChanged, &screen,
                         [&messages, &screen] { messages.append(screen.connectingDialog()->message()); });

        screen.connectArm(kIdX, QStringLiteral("SN-1"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !probes.isEmpty(); }, 5000));
        local.announce({DiscoveryPageFixture::controller(QStringLiteral("a"), kIdX, testCase.advertisedLater,
                                                         {QStringLiteral("SN-1")})});
        // Zero running attempts means that a possible retry is over as well, so the probe list is
        // final from here on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return screen.runningConnectAttempts() == 0; }, 15000));

        EXPECT_EQ(probes, testCase.expectedProbes);
        EXPECT_EQ(messages.contains(DiscoveryScreenState::kAddressesChangedMessage), testCase.retried);
        EXPECT_FALSE(screen.connectingDialog()->isOpen());
        const QString notice = screen.messenger()->currentLines().join(QLatin1Char('\n'));
        EXPECT_TRUE(notice.startsWith(QStringLiteral("所有设备地址均不可达：") + testCase.expectedProbes.last() +
                                      QStringLiteral("（")))
            << notice.toStdString();
        EXPECT_EQ(screen.messenger()->currentTone(), QStringLiteral("error"));
        EXPECT_EQ(scope.read(connectionStatusProvider), QStringLiteral("未连接")) << "nothing reached the connect flow";
    }
}

TEST_F(DiscoveryScreenStateTest, WithoutAConnectFlowNoConnectButtonIsUsable)
{
    // Without the connect wiring the button keeps its normal label and is merely disabled, so the
    // label alone does not tell whether it can be used.
    fixture.wireConnect = false;
    makePage();
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("a"), kIdX, {QStringLiteral("10.0.0.5")},
                                                       {QStringLiteral("SN-1")})});
    EXPECT_FALSE(card(0).value(QStringLiteral("connectEnabled")).toBool());
    EXPECT_EQ(text(card(0).value(QStringLiteral("connectLabel"))), QStringLiteral("连接机械臂"));
}

TEST_F(DiscoveryScreenStateTest, AMultiArmControllerListsItsArmsLastConnectedFirstThenFavouritesThenBySerial)
{
    makePage();
    // C is marked under a different controller id than the one announced below, yet it still leads
    // the list: arms within a controller are ranked by serial alone.
    ASSERT_FALSE(runToOutcome(page->quickAccess().markLastConnected(QStringLiteral("C"), kIdZ)).error);
    ASSERT_FALSE(runToOutcome(page->setFavoriteSerial(QStringLiteral("B"), true)).error);
    // The arms are advertised as B, A, C. The expected C, B, A matches neither that order nor the
    // alphabet, so it has to come from the last connection (C) and the favourite (B), with A left
    // over.
    fixture.announce({DiscoveryPageFixture::controller(
        QStringLiteral("双臂控制器"), kIdX, {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.1.5")},
        {QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("C")})});
    const QVariantMap multi = card(0);
    EXPECT_EQ(text(multi.value(QStringLiteral("kind"))), QStringLiteral("multi"));
    EXPECT_EQ(text(multi.value(QStringLiteral("key"))), QStringLiteral("discovery.host.") + kIdX);
    EXPECT_EQ(text(multi.value(QStringLiteral("countLine"))), QStringLiteral("可连接机械臂 3 台"));
    // With several addresses the first detail line lists them together, joined by " / ", under a
    // different caption than on a single-arm card.
    EXPECT_EQ(multi.value(QStringLiteral("detailLines")).toStringList().first(),
              QStringLiteral("可用 IP: 10.0.0.5 / 10.0.1.5"));
    QStringList order;
    for (const QVariant &row : multi.value(QStringLiteral("arms")).toList()) {
        order.append(row.toMap().value(QStringLiteral("serial")).toString());
    }
    EXPECT_EQ(order, (QStringList{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")}));
    const QVariantMap rowB = multi.value(QStringLiteral("arms")).toList().at(1).toMap();
    EXPECT_EQ(text(rowB.value(QStringLiteral("key"))), QStringLiteral("discovery.arm.B"));
    EXPECT_EQ(text(rowB.value(QStringLiteral("connectKey"))), QStringLiteral("discovery.arm.B.connect"));
    EXPECT_EQ(text(rowB.value(QStringLiteral("connectLabel"))), QStringLiteral("连接"));
    EXPECT_TRUE(rowB.value(QStringLiteral("favorite")).toBool());
    EXPECT_EQ(text(rowB.value(QStringLiteral("favoriteTooltip"))), QStringLiteral("取消常用"));

    // A second announcement adds to the list, so the first controller remains and this one is card
    // 1. A controller advertising no arms still gets a card, with a count of 0.
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("空"), kIdY, {QStringLiteral("10.0.0.6")}, {})});
    EXPECT_EQ(text(card(1).value(QStringLiteral("countLine"))), QStringLiteral("可连接机械臂 0 台"));
}

TEST_F(DiscoveryScreenStateTest, ControllersAreOrderedByLastConnectedFavouritesAndTheNewlyProvisionedOne)
{
    makePage();
    // Y holds two favourites and is announced first, while X has just the last connected arm. X
    // leading in the result shows that the last connection outranks favourites, however many there
    // are.
    ASSERT_FALSE(runToOutcome(page->quickAccess().markLastConnected(QStringLiteral("X1"), kIdX)).error);
    ASSERT_FALSE(runToOutcome(page->setFavoriteSerial(QStringLiteral("Y1"), true)).error);
    ASSERT_FALSE(runToOutcome(page->setFavoriteSerial(QStringLiteral("Y2"), true)).error);
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("y"), kIdY, {QStringLiteral("10.0.0.2")},
                                                       {QStringLiteral("Y1"), QStringLiteral("Y2")}),
                      DiscoveryPageFixture::controller(QStringLiteral("x"), kIdX, {QStringLiteral("10.0.0.1")},
                                                       {QStringLiteral("X1")})});
    EXPECT_EQ(cardIds(), (QStringList{kIdX, kIdY}));

    // The hint must come before the announcement: a controller that turns up while the page waits
    // after provisioning is the one marked as newly provisioned.
    page->discovery().showProvisioningHint(QStringLiteral("已完成配网，正在等待 mDNS 发现机械臂..."));
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("z"), kIdZ, {QStringLiteral("10.0.0.3")},
                                                       {QStringLiteral("Z1")})});
    // Z slots in between: below the last connected controller, above the one with favourites.
    EXPECT_EQ(cardIds(), (QStringList{kIdX, kIdZ, kIdY}));
    EXPECT_TRUE(card(1).value(QStringLiteral("highlighted")).toBool());
    EXPECT_EQ(text(card(1).value(QStringLiteral("justProvisionedChip"))), QStringLiteral("刚完成配网，选择后连接"));
    // Finding the awaited controller replaces the waiting hint with a prompt to pick it from the
    // list.
    EXPECT_EQ(text(page->hintBanner().value(QStringLiteral("text"))),
              QStringLiteral("已找到新加入网络的机械臂，请在列表中选择后连接"));
    EXPECT_TRUE(page->hintBanner().value(QStringLiteral("highlighted")).toBool());

    const QVariantMap quick = page->quickConnect();
    EXPECT_EQ(text(quick.value(QStringLiteral("title"))), QStringLiteral("机械臂 X1"));
    // The line is assembled from the prefix, the controller's name, its address and its firmware,
    // separated by dots; the next test checks the form without a name.
    EXPECT_EQ(text(quick.value(QStringLiteral("addressLine"))), QStringLiteral("上次连接 · x · 10.0.0.1 · 固件 2.4.0"));
    EXPECT_EQ(text(quick.value(QStringLiteral("connectKey"))), QStringLiteral("discovery.saved.X1"));
    EXPECT_EQ(text(quick.value(QStringLiteral("configKey"))), QStringLiteral("discovery.saved-config.X1"));
    EXPECT_EQ(text(quick.value(QStringLiteral("connectLabel"))), QStringLiteral("连接"));
    EXPECT_TRUE(quick.value(QStringLiteral("connectEnabled")).toBool());
}

TEST_F(DiscoveryScreenStateTest, QuickConnectCardShowsTheAddressOnceAndNoNetworkWithoutOne)
{
    makePage();
    ASSERT_FALSE(runToOutcome(page->quickAccess().markLastConnected(QStringLiteral("X1"), kIdX)).error);
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral(""), kIdX, {QStringLiteral("10.0.0.1")},
                                                       {QStringLiteral("X1")})});
    // Here the address follows straight after the prefix: the name part is dropped together with
    // its separator, and the address does not step in for it a second time.
    EXPECT_EQ(text(page->quickConnect().value(QStringLiteral("addressLine"))),
              QStringLiteral("上次连接 · 10.0.0.1 · 固件 2.4.0"));
}

TEST_F(DiscoveryScreenStateTest, ProfileBlocksDisableConnectingUnlessTheProfileIsMerelyMissing)
{
    makePage();
    // Marking B1 serves two purposes: it puts its controller at card 0 and gives the quick connect
    // card an arm that is blocked.
    ASSERT_FALSE(runToOutcome(page->quickAccess().markLastConnected(QStringLiteral("B1"), kIdX)).error);
    // Both property sets say "0" for product_provisioned and differ just in the reason, so it is
    // the reason that decides. An invalid profile blocks connecting; one that has not been
    // provisioned yet leaves it open.
    const QMap<QString, QString> invalid{{QStringLiteral("product_provisioned"), QStringLiteral("0")},
                                         {QStringLiteral("product_reason"), QStringLiteral("invalid_profile")}};
    const QMap<QString, QString> missing{{QStringLiteral("product_provisioned"), QStringLiteral("0")},
                                         {QStringLiteral("product_reason"), QStringLiteral("profile_not_provisioned")}};
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("b"), kIdX, {QStringLiteral("10.0.0.1")},
                                                       {QStringLiteral("B1")}, invalid),
                      DiscoveryPageFixture::controller(QStringLiteral("m"), kIdY, {QStringLiteral("10.0.0.2")},
                                                       {QStringLiteral("M1")}, missing)});
    const QVariantMap blocked = card(0);
    EXPECT_EQ(text(blocked.value(QStringLiteral("connectLabel"))), QStringLiteral("待配置产品档案"));
    EXPECT_FALSE(blocked.value(QStringLiteral("connectEnabled")).toBool());
    EXPECT_EQ(text(blocked.value(QStringLiteral("blockedText"))),
              QStringLiteral("控制器产品档案无效，请联系管理员修复配置。"));
    // The quick connect card applies the same block as the list, so a blocked arm cannot be
    // reached through the shortcut.
    EXPECT_EQ(text(page->quickConnect().value(QStringLiteral("connectLabel"))), QStringLiteral("待配置产品档案"));
    EXPECT_FALSE(page->quickConnect().value(QStringLiteral("connectEnabled")).toBool());

    const QVariantMap open = card(1);
    EXPECT_EQ(text(open.value(QStringLiteral("connectLabel"))), QStringLiteral("连接机械臂"));
    EXPECT_TRUE(open.value(QStringLiteral("connectEnabled")).toBool());
    EXPECT_TRUE(text(open.value(QStringLiteral("blockedText"))).isEmpty());
}

TEST_F(DiscoveryScreenStateTest, ConnectedAndOccupiedArmsCannotBeConnectedAgain)
{
    makePage();
    // No reason is given here, and "false" stands where the previous test used "0"; the controller
    // counts as blocked all the same.
    const QMap<QString, QString> blocking{{QStringLiteral("product_provisioned"), QStringLiteral("false")}};
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("a"), kIdX, {QStringLiteral("10.0.0.1")},
                                                       {QStringLiteral("FREE")}),
                      DiscoveryPageFixture::controller(QStringLiteral("b"), kIdY, {QStringLiteral("10.0.0.2")},
                                                       {QStringLiteral("RIGHT")}, blocking),
                      DiscoveryPageFixture::controller(QStringLiteral("c"), kIdZ, {QStringLiteral("10.0.0.3")},
                                                       {QStringLiteral("RIGHT"), QStringLiteral("FREE2")}, blocking)});
    BySlot<ArmConnection> arms;
    // With both slots taken, an arm that is not itself connected is refused because of the slot
    // its settings point to. The slot holders are written straight to the provider, so no connect
    // flow is involved.
    arms.insert(ArmSlot::left, connectedArm(ArmSlot::left, QStringLiteral("OTHER"), QStringLiteral("其他")));
    arms.insert(ArmSlot::right, connectedArm(ArmSlot::right, QStringLiteral("RIGHT"), QStringLiteral("右边")));
    container->set(connectedArmsProvider, arms);

    // FREE has no saved settings yet and therefore belongs to the left slot, where OTHER sits.
    EXPECT_EQ(text(card(0).value(QStringLiteral("connectLabel"))), QStringLiteral("左臂已占用"));
    EXPECT_FALSE(card(0).value(QStringLiteral("connectEnabled")).toBool());
    // A blocked single-arm card names the block even for its connected arm; an arm row keeps the slot.
    EXPECT_EQ(text(card(1).value(QStringLiteral("connectLabel"))), QStringLiteral("待配置产品档案"));
    // RIGHT is advertised before FREE2 but listed after it: with no favourite and no last
    // connection, the rows fall back to serial order.
    const QVariantMap row = card(2).value(QStringLiteral("arms")).toList().at(0).toMap();
    EXPECT_EQ(text(row.value(QStringLiteral("serial"))), QStringLiteral("FREE2"));
    const QVariantMap connectedRow = card(2).value(QStringLiteral("arms")).toList().at(1).toMap();
    EXPECT_EQ(text(connectedRow.value(QStringLiteral("connectLabel"))), QStringLiteral("已连接右臂"));
    EXPECT_FALSE(connectedRow.value(QStringLiteral("connectEnabled")).toBool());

    // Moving the free arm to the right slot in its settings: that slot is taken too.
    ASSERT_FALSE(runToOutcome(container->notifier(robotDeviceConfigsProvider)
                                  .saveConfigForSerial(DeviceConfig(DeviceConfig::Fields{.armSlot = ArmSlot::right}),
                                                       QStringLiteral("FREE")))
                     .error);
    // The saved slot takes effect on the existing card without a new announcement. RIGHT holds
    // that slot, so the label changes side while the arm stays refused.
    EXPECT_EQ(text(card(0).value(QStringLiteral("connectLabel"))), QStringLiteral("右臂已占用"));

    // Clearing the connections frees both slots, and the card follows at once. FREE keeps its
    // saved right slot, which is now empty.
    container->set(connectedArmsProvider, BySlot<ArmConnection>{});
    EXPECT_EQ(text(card(0).value(QStringLiteral("connectLabel"))), QStringLiteral("连接机械臂"));
    EXPECT_TRUE(card(0).value(QStringLiteral("connectEnabled")).toBool());
}

TEST_F(DiscoveryScreenStateTest, AnUnreachableControllerShowsTheBannerAfterTwoFailedProbes)
{
    // Set before the page exists so that the probe following the announcement already fails.
    fixture.reachable = false;
    makePage();
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("a"), kIdX, {QStringLiteral("10.0.0.1")},
                                                       {QStringLiteral("S")})});
    settle();
    // Asks for a further probe round under the current generation, then settles again so that its
    // outcome is in before the banner is read.
    page->discovery().probeAllMdnsServices(page->discovery().generation());
    settle();
    EXPECT_TRUE(page->unreachableBanner());
    EXPECT_EQ(DiscoveryScreenState::kUnreachableBannerText, QStringLiteral("控制端口暂未确认，可尝试连接或重新搜索"));
}

TEST_F(DiscoveryScreenStateTest, TogglingAFavouriteTwiceRestoresTheOrderAndSaysSoEachTime)
{
    makePage();
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("a"), kIdX, {QStringLiteral("10.0.0.1")},
                                                       {QStringLiteral("A1")}),
                      DiscoveryPageFixture::controller(QStringLiteral("b"), kIdY, {QStringLiteral("10.0.0.2")},
                                                       {QStringLiteral("B1")})});
    ASSERT_EQ(cardIds(), (QStringList{kIdX, kIdY}));
    // The task reports no error and the order changes without a new announcement: Y moves ahead of
    // X because it now holds a favourite, and the second toggle puts it back.
    ASSERT_FALSE(runToOutcome(page->toggleFavoriteSerial(QStringLiteral("B1"))).error);
    EXPECT_EQ(cardIds(), (QStringList{kIdY, kIdX}));
    EXPECT_TRUE(card(0).value(QStringLiteral("favorite")).toBool());
    EXPECT_EQ(currentNotice(), QStringLiteral("已加入常用设备"));

    ASSERT_FALSE(runToOutcome(page->toggleFavoriteSerial(QStringLiteral("B1"))).error);
    EXPECT_EQ(cardIds(), (QStringList{kIdX, kIdY}));
    // Notices queue up. The one from the first toggle is still on display, so it has to be removed
    // before the text of the second can be read.
    page->messenger()->removeCurrentSnackBar();
    EXPECT_EQ(currentNotice(), QStringLiteral("已移出常用设备"));

    const RobotQuickAccessState stored =
        runToOutcome(RobotQuickAccessService([folder = fixture.supportFolder()] { return folder; }).loadState())
            .value.value();
    EXPECT_TRUE(stored.favoriteSerials.isEmpty());
}

TEST_F(DiscoveryScreenStateTest, AFavouriteThatCannotBeSavedStaysForThisRunAndSaysTheWriteFailed)
{
    // The file has to be in place before makePage, because the stored state is loaded there. Its
    // content is valid JSON but an array, which the service does not accept as its state.
    const QString folder = fixture.supportFolder() + QStringLiteral("/kestrix_gui");
    ASSERT_TRUE(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/robot_quick_access.json"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[1, 2]");
    file.close();
    makePage();
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("a"), kIdX, {QStringLiteral("10.0.0.1")},
                                                       {QStringLiteral("A1")})});
    // The failed write does not surface as an error of the task. The favourite stays set in
    // memory, and the operator learns of the failure through the error notice.
    ASSERT_FALSE(runToOutcome(page->toggleFavoriteSerial(QStringLiteral("A1"))).error);
    EXPECT_TRUE(card(0).value(QStringLiteral("favorite")).toBool());
    EXPECT_TRUE(currentNotice().startsWith(QStringLiteral("常用设备保存失败："))) << currentNotice().toStdString();
    EXPECT_EQ(page->messenger()->currentTone(), QStringLiteral("error"));
    file.open(QIODevice::ReadOnly);
    EXPECT_EQ(file.readAll(), QByteArray("[1, 2]")) << "an unreadable file is never overwritten";
}

TEST_F(DiscoveryScreenStateTest, ConnectedArmsPanelListsBothSlotsAndActivatesAConnectedOne)
{
    makePage();
    EXPECT_FALSE(page->connectedPanelVisible());
    BySlot<ArmConnection> arms;
    arms.insert(ArmSlot::right, connectedArm(ArmSlot::right, QStringLiteral("R1"), QStringLiteral("右边")));
    container->set(connectedArmsProvider, arms);
    ASSERT_TRUE(page->connectedPanelVisible());
    const QVariantList chips = page->armChips();
    // The panel shows two chips even with one arm connected: the free left slot gets a placeholder
    // with its own key, so the left chip stays in first place.
    ASSERT_EQ(chips.size(), 2);
    EXPECT_EQ(text(chips.at(0).toMap().value(QStringLiteral("key"))), QStringLiteral("connected-arm-left-unavailable"));
    EXPECT_EQ(text(chips.at(0).toMap().value(QStringLiteral("label"))), QStringLiteral("左臂未连接"));
    EXPECT_EQ(text(chips.at(1).toMap().value(QStringLiteral("key"))), QStringLiteral("connected-arm-right"));
    // The label goes on after the arm's name with a further part that is not compared.
    EXPECT_TRUE(text(chips.at(1).toMap().value(QStringLiteral("label"))).startsWith(QStringLiteral("右臂 · 右边 · ")));

    // A connection without a link changes nothing but still goes to the control pages.
    QSignalSpy connected(page.get(), &DiscoveryScreenState::connected);
    page->activateConnectedArm(QStringLiteral("right"));
    EXPECT_EQ(connected.count(), 1);
    // The signal is emitted once, yet the active slot stays left and no robot is selected, because
    // there is no link to switch to. Code handling the signal therefore cannot take it as proof
    // that the active arm has changed.
    EXPECT_EQ(container->read(activeArmSlotProvider), ArmSlot::left);
    EXPECT_FALSE(container->read(selectedRobotProvider).has_value());
}

TEST_F(DiscoveryScreenStateTest, DisposingThePageDuringTheAddressProbeEndsTheAttemptSilently)
{
    // Holds the probe open for as long as the test needs. The opener captures the completer by
    // value, so the pending probe and the test share it.
    auto release = std::make_shared<Completer<bool>>();
    bool probing = false;
    fixture.probeLinkOpener = [release, &probing](QString, std::chrono::milliseconds limit) {
        probing = true;
        return heldRefusedLink(release, limit);
    };
    makePage();
    fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("a"), kIdX, {QStringLiteral("10.0.0.1")},
                                                       {QStringLiteral("A1")})});
    QSignalSpy connected(page.get(), &DiscoveryScreenState::connected);
    page->connectArm(kIdX, QStringLiteral("A1"));
    // Disposing any earlier could miss the probe; the flag shows that the opener has been entered
    // and is now waiting for the release.
    ASSERT_TRUE(QTest::qWaitFor([&] { return probing; }, 5000));
    EXPECT_EQ(page->runningConnectAttempts(), 1);
    page->dispose();
    EXPECT_FALSE(page->connectingDialog()->isOpen());
    // Released after dispose, so the probe's result comes back to a page that has already shut
    // down. This order is the case under test.
    release->complete(true);
    // dispose does not delete the page, so its counter can still be asked. It must fall to zero
    // although the page is closed, with neither a connected signal nor a notice about the failed
    // probe.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->runningConnectAttempts() == 0; }, 10000));
    EXPECT_EQ(connected.count(), 0);
    EXPECT_FALSE(page->messenger()->hasCurrent());
}

TEST_F(DiscoveryScreenStateTest, TheFirmwareButtonRunsTheUpdateWhenOneIsWiredAndOtherwiseSaysItIsNotAvailable)
{
    for (const bool wired : {false, true}) {
        SCOPED_TRACE(wired ? "wired" : "not wired");
        DiscoveryPageFixture local;
        std::vector<ProviderOverride> overrides = local.overrides();
        int servicesMade = 0;
        // Takes the fixture's own services as a base, so that the firmware part is the one
        // difference. The value is copied, because the container it is read from is a temporary
        // that ends with this statement.
        DiscoveryPageServices services = ProviderContainer(local.overrides()).read(discoveryPageServicesProvider);
        // An empty function stands for an application with no update service; firmwareAvailable
        // follows from it.
        services.firmware.createService = {};
        if (wired) {
            services.firmware.createService = [&servicesMade](ProviderContainer &) {
                ++servicesMade;
                return std::make_shared<FirmwareOtaService>(QUrl(QStringLiteral("https://127.0.0.1:1/m.json")),
                                                            FirmwareOtaService::kProduct);
            };
        }
        // Relies on the fixture listing the page services override first. If that order changes,
        // this would replace some other override and leave the fixture's services in effect.
        overrides.front() = ProviderOverride::withValue(discoveryPageServicesProvider, services);
        ProviderContainer scope(overrides);
        DiscoveryScreenState screen(scope);
        local.announce({DiscoveryPageFixture::controller(QStringLiteral("a"), kIdX, {QStringLiteral("10.0.0.1")},
                                                         {QStringLiteral("A1")})});
        // The button is enabled in both cases: without a service it still answers, with a notice
        // that nothing was changed.
        EXPECT_TRUE(screen.controllers().at(0).toMap().value(QStringLiteral("firmwareEnabled")).toBool());
        EXPECT_EQ(screen.firmwareAvailable(), wired);
        screen.startFirmwareUpgrade(kIdX);
        if (wired) {
            // The announced controller has no update base: the run ends at its notice and contacts nobody.
            EXPECT_EQ(servicesMade, 1);
            // The result is read straight after the call, with no event loop turn: the notice
            // opens inside startFirmwareUpgrade and no run is left behind.
            EXPECT_TRUE(screen.preflight()->isOpen());
            EXPECT_EQ(screen.preflight()->title(), QStringLiteral("当前设备不支持固件升级"));
            EXPECT_TRUE(screen.firmwareFlow()->running().isEmpty());
        } else {
            EXPECT_EQ(screen.messenger()->currentLines().join(QString()),
                      QStringLiteral("当前版本的应用暂不支持在线升级固件，未做任何更改（设备固件：2.4.0）"));
        }
    }
}

TEST_F(DiscoveryScreenStateTest, RenameAsksForTheAddressOnlyWhenTheControllerAdvertisesSeveral)
{
    // asksAddress and asksName tell which dialog comes first, not which ones a completed rename
    // would show, because the handlers below cancel at once.
    struct Case {
        const char *name;
        QString hostName;
        QStringList addresses;
        bool asksAddress;
        bool asksName;
        QString notice;
    };
    const QList<Case> cases{
        {"one address: straight to the name", QStringLiteral("工位一"), {QStringLiteral("10.0.0.5")}, false, true, {}},
        {"two addresses: which one first",
         QStringLiteral("工位一"),
         {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.1.5")},
         true,
         false,
         {}},
        {"no address: a notice, no dialog", QStringLiteral("工位一"), {}, false, false,
         QStringLiteral("设备地址不可用，请刷新后重试")},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DiscoveryPageFixture local;
        ProviderContainer scope(local.overrides());
        DiscoveryScreenState screen(scope);
        local.announce({DiscoveryPageFixture::controller(testCase.hostName, kIdX, testCase.addresses,
                                                         {QStringLiteral("SN-1")})});
        QStringList addressQuestions;
        QStringList nameQuestions;
        QObject::connect(&screen, &DiscoveryScreenState::addressSelectionDialogRequested,
                         [&addressQuestions](AddressSelectionDialogState *dialog) {
                             addressQuestions.append(dialog->title() + QLatin1Char('|') + dialog->message());
                             // Cancelling inside the handler ends the rename there. That is why
                             // the case with two addresses expects no name question: it would
                             // follow once an address was chosen. The texts are copied before the
                             // cancel, so the dialog is not needed afterwards.
                             dialog->cancel();
                         });
        QObject::connect(&screen, &DiscoveryScreenState::robotAliasDialogRequested,
                         [&nameQuestions](RobotAliasDialogState *dialog) {
                             nameQuestions.append(dialog->serialText());
                             dialog->cancel();
                         });
        screen.renameArm(kIdX, QStringLiteral("SN-1"));
        // Any of the three outcomes ends the wait, so a wrong one fails in the comparisons below
        // with its content shown instead of as a timeout.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !addressQuestions.isEmpty() || !nameQuestions.isEmpty() || screen.messenger()->hasCurrent();
            },
            5000));
        EXPECT_EQ(!addressQuestions.isEmpty(), testCase.asksAddress);
        if (testCase.asksAddress) {
            EXPECT_EQ(addressQuestions.first(),
                      QStringLiteral("选择命名 IP|检测到设备 工位一对外广播了多个地址，请选择要用于同步名称的 IP。"));
        }
        EXPECT_EQ(nameQuestions, testCase.asksName ? QStringList{QStringLiteral("序列号：SN-1")} : QStringList{});
        // Checked in each case: cancelling a dialog leaves no notice, so the message about an
        // unavailable address belongs to the case without addresses.
        EXPECT_EQ(screen.messenger()->currentLines().join(QString()), testCase.notice);
    }
}
