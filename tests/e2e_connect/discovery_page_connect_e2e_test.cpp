/*
 * Drives the connection page from an announced controller to a connected arm, with the probe and
 * the connect flow talking over real sockets to a fake controller. A test calls start, then
 * announce, then connectArm on the page, and follows the attempt through the page's signals, the
 * dialog's messages, the collected notices and the providers in the container. The page and its
 * container run on the test's own event loop, so the tests wait by spinning that loop instead of
 * sleeping. The cases cover a plain success, an address that changes during the probe, and a page
 * that is left halfway.
 */
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/product_app_spec.h"
#include "kestrix_gui_core/providers/product_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/discovery_page_services_provider.h"
#include "kestrix_gui_core/screens/discovery_screen_state.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include "support/discovery_page_fixture.h"
#include "support/fake_controller.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"
#include "support/test_address_pool.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace std::chrono_literals;

namespace kestrix::e2e {
namespace {

using kestrix::test::DiscoveryPageFixture;
using kestrix::testing::FakeController;
using kestrix::testing::FakeReplyFault;

// Keeps processing events while it waits and returns as soon as the condition holds, or false
// after ms. Checks on sockets and providers go through it because their changes arrive some time
// after the call that caused them.
bool eventually(const std::function<bool()> &condition, int ms = 20000)
{
    return QTest::qWaitFor(condition, ms);
}

// The connection page in front of a fake controller at a test address: the controller is announced through the
// fake mDNS browser, the page probes its addresses over real discovery links and connects it with the real flow.
class DiscoveryPageConnectEndToEnd : public ::testing::Test {
protected:
    void start(const QHostAddress &address)
    {
        FakeController::Options options;
        options.address = address;
        options.gatewayPort = 8888;
        options.bridgePort = 8889;
        controller = std::make_unique<FakeController>(options);
        ASSERT_TRUE(controller->start()) << controller->errorString().toStdString();
        controller->setStateRate(50);

        // Opens an actual discovery link to the probed address and passes on the probe's own time
        // limit. The hook and the timings below are set before overrides() is called, so the page
        // is built with them.
        fixture.probeLinkOpener = [](QString ip, std::chrono::milliseconds limit) {
            return createDiscoveryCommunicator(std::move(ip), limit);
        };
        fixture.connectTimings.link.initializeTimeout = 5s;
        fixture.connectTimings.link.closeWait = 300ms;
        std::vector<ProviderOverride> overrides = fixture.overrides();
        overrides.push_back(ProviderOverride::withValue(
            productAppSpecProvider,
            ProductAppSpec(ProductKind::pelbay, "Brenvoy Pelbay", "Brenvoy-Pelbay", "gui-pelbay",
                           "https://updates.example.invalid/hardware-pelbay/current/manifest.json")));
        container = std::make_unique<ProviderContainer>(overrides);
        page = std::make_unique<DiscoveryScreenState>(*container);
        // Quick access finishes loading before a test acts, so the load can't overwrite what a
        // connect stores later. Notices are recorded from here on; one shown during the load
        // wouldn't be in the list.
        test::runToOutcome(page->quickAccess().loaded());
        QObject::connect(page->messenger(), &SnackBarMessenger::currentChanged, page.get(), [this] {
            if (page->messenger()->hasCurrent()) {
                notices.append(page->messenger()->currentLines().join(QLatin1Char('\n')));
            }
        });
    }

    // Announces one controller with one arm. Calling it again with other addresses keeps the same
    // controller id, which makes it an address change of a known controller and not a second one.
    void announce(const QStringList &addresses)
    {
        fixture.announce({DiscoveryPageFixture::controller(QStringLiteral("工位一"), controller->options().controllerId,
                                                           addresses, {controller->options().serial})});
    }

    QString serial() const { return controller->options().serial; }

    // The page goes first, while the container it was built on and the links it may be using still
    // exist. The container is null when start ended early because the controller didn't come up.
    void TearDown() override
    {
        page.reset();
        // The published links belong to the providers; the shell's disconnect would dispose them.
        if (container) {
            for (const auto &[slot, link] : container->read(communicatorBySlotProvider)) {
                delete link;
            }
        }
    }

    // Members are destroyed in reverse order, so the container goes before the controller its
    // links talk to, and the fixture that supplied the overrides goes last.
    DiscoveryPageFixture fixture;
    std::unique_ptr<FakeController> controller;
    std::unique_ptr<ProviderContainer> container;
    std::unique_ptr<DiscoveryScreenState> page;
    QStringList notices;
};

TEST_F(DiscoveryPageConnectEndToEnd, AListedControllersConnectButtonReachesConnectedWithLiveJoints)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    start(address);
    announce({address.toString()});
    ASSERT_TRUE(page->controllers().at(0).toMap().value(QStringLiteral("connectEnabled")).toBool());
    QStringList dialogMessages;
    // Each message replaces the one before, so they are collected as they change; by the time the
    // attempt ends, the earlier ones can't be read from the dialog.
    QObject::connect(page->connectingDialog(), &ConnectingDialogState::messageChanged, page.get(),
                     [&] { dialogMessages.append(page->connectingDialog()->message()); });
    QSignalSpy connected(page.get(), &DiscoveryScreenState::connected);

    page->connectArm(controller->options().controllerId, serial());

    // QSignalSpy::wait needs an emission that happens during the wait. That works because
    // connectArm returns before the attempt has ended.
    ASSERT_TRUE(connected.wait(30000));
    EXPECT_EQ(container->read(connectionStatusProvider), QStringLiteral("已连接"));
    // Comparing the whole list also rules out any further notice during the attempt.
    EXPECT_EQ(notices, QStringList{QStringLiteral("已连接机械臂，开始控制吧")});
    EXPECT_TRUE(dialogMessages.contains(QStringLiteral("已通过网络地址 ") + address.toString() +
                                        QStringLiteral(" 找到设备\n正在启动机械臂驱动进程...")));
    EXPECT_FALSE(page->connectingDialog()->isOpen());
    const std::optional<ArmConnection> connection = container->read(activeArmConnectionProvider);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->serial(), serial());
    EXPECT_EQ(connection->ip(), address.toString());

    // The page now shows the arm as connected and remembers it for the quick-connect card.
    EXPECT_TRUE(eventually([&] { return page->quickAccess().state().lastConnectedSerial == serial(); }));
    const QVariantMap card = page->controllers().at(0).toMap();
    EXPECT_EQ(card.value(QStringLiteral("connectLabel")).toString(), QStringLiteral("已连接左臂"));
    EXPECT_FALSE(card.value(QStringLiteral("connectEnabled")).toBool());
    EXPECT_TRUE(page->connectedPanelVisible());

    // The fake's joints count from 0 and the provider's keys from 1, so joints[2] shows up under
    // key 3. The value changes after the connect, so 0.75 has to come from a live state frame and
    // can't be left over from the handshake.
    controller->arm().joints[2].position = 0.75;
    const ProviderSubscription live = container->listen(robotStateListenerProvider, [](const auto &) {});
    EXPECT_TRUE(eventually([&] {
        const JointStates joints = container->read(activeJointStatesProvider);
        return joints.contains(3) && qAbs(joints.value(3).position() - 0.75) < 1e-9;
    }));
    // The gateway link served the attempt and is closed afterwards, possibly a little later than
    // the connected signal.
    EXPECT_TRUE(eventually([&] { return controller->openGatewayLinkCount() == 0; }));
}

TEST_F(DiscoveryPageConnectEndToEnd, AProbeThatFailsOnAStaleAddressRetriesOnTheNewlyAdvertisedOne)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    start(address);
    // An address of the namespace's test subnet that no test holds: nothing answers there.
    const QHostAddress stale((address.toIPv4Address() & 0xFFFFFF00u) | 0xFEu);
    announce({stale.toString()});
    QStringList dialogMessages;
    QObject::connect(page->connectingDialog(), &ConnectingDialogState::messageChanged, page.get(),
                     [&] { dialogMessages.append(page->connectingDialog()->message()); });
    QSignalSpy connected(page.get(), &DiscoveryScreenState::connected);

    page->connectArm(controller->options().controllerId, serial());
    // The probe has taken the advertised list once the dialog had its turn to be drawn.
    for (int turn = 0; turn < 5; ++turn) {
        QCoreApplication::processEvents();
    }
    // The order matters: had the good address been announced before the probe took its list, the
    // first try would succeed and the message about changed addresses would not appear.
    announce({address.toString()});

    ASSERT_TRUE(connected.wait(30000)) << notices.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(dialogMessages.contains(DiscoveryScreenState::kAddressesChangedMessage));
    EXPECT_EQ(container->read(activeArmConnectionProvider)->ip(), address.toString());
}

TEST_F(DiscoveryPageConnectEndToEnd, LeavingThePageMidAttemptClosesEverySocketQuietly)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    start(address);
    announce({address.toString()});
    // The fault on select_sn holds the attempt at that request, so the page can be left at a known
    // point: the gateway link is open and no arm is published yet.
    controller->setReplyFault(QStringLiteral("select_sn"), FakeReplyFault{true});
    bool selecting = false;
    // The flag is only ever or-ed, so a later frame of another type doesn't reset it.
    QObject::connect(controller.get(), &FakeController::gatewayFrameReceived, controller.get(),
                     [&selecting](const QString &text) { selecting |= text.contains(QLatin1String("select_sn")); });
    QSignalSpy connected(page.get(), &DiscoveryScreenState::connected);

    page->connectArm(controller->options().controllerId, serial());
    ASSERT_TRUE(eventually([&] { return selecting; }));
    EXPECT_EQ(container->read(connectionStatusProvider), QStringLiteral("连接中"));
    // The page is disposed but not destroyed, so it can still be asked below how many attempts are
    // running. The attempt winds down on the event loop afterwards, hence the waits.
    page->dispose();

    EXPECT_TRUE(eventually([&] { return controller->openGatewayLinkCount() == 0; }));
    EXPECT_TRUE(eventually([&] { return page->runningConnectAttempts() == 0; }));
    EXPECT_EQ(controller->openBridgeLinkCount(), 0);
    // Leaving counts as a return to the unconnected state and not as a failed connection, and the
    // operator gets no notice for it.
    EXPECT_TRUE(eventually([&] { return container->read(connectionStatusProvider) == QStringLiteral("未连接"); }));
    EXPECT_EQ(container->read(armSessionStatusBySlotProvider).size(), 0);
    EXPECT_EQ(connected.count(), 0);
    EXPECT_TRUE(notices.isEmpty());
}

} // namespace
} // namespace kestrix::e2e
