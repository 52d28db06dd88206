/*
 * Follows a controller from its mDNS announcement to the health of its gateway port and back out
 * of the list. The fixture registers the Avahi plugin before a test creates the discovery, and
 * removes it after the discovery is gone. The test announces a current and an outdated controller,
 * opens and closes a real listener, and then withdraws the announcement. Its waits are driven by
 * the discovery's change signal and test the wanted condition again each time.
 */
#include "host/plugins/avahi_mdns_plugin.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/screens/mdns_discovery_state.h"
#include "avahi_test_environment.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace kestrix;
using namespace kestrix::test;
using namespace std::chrono_literals;

namespace {

// Counts for each waitUntil() call separately.
constexpr int kDiscoveryLimitMs = 30000;
// Ids of their own: the e2e tests of one run share the namespace's network, and each test process has
// its own daemon that sees the others' announcements.
const QString kControllerId = QStringLiteral("rdk-00000000000e2e01");
const QString kOldSchemaControllerId = QStringLiteral("rdk-00000000000e2e02");

// The discovery of the connection page against a real Avahi daemon and real TCP listeners, all inside
// the private network namespace.
class MdnsDiscoveryE2eTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { daemon = AvahiTestEnvironment::daemon(&startProblem); }

    void SetUp() override
    {
        ASSERT_FALSE(startProblem.has_value()) << qPrintable(*startProblem);
        // Empty parts are dropped, so a variable holding nothing but blanks gives an empty pool
        // and fails here. The first address serves both the listener and the announced endpoint.
        const QStringList pool = qEnvironmentVariable("KESTRIX_TEST_ADDRESSES").split(u' ', Qt::SkipEmptyParts);
        ASSERT_FALSE(pool.isEmpty());
        address = pool.first();
        plugin = std::make_unique<AvahiMdnsPlugin>();
        // The registry is handed a raw pointer while the fixture keeps ownership, so the entry
        // must be removed before the plugin is destroyed.
        PlatformRegistry::instance().registerPlugin(MdnsBrowserFactory::kChannel, plugin.get());
    }

    void TearDown() override
    {
        // The discovery goes first, while its plugin is still registered; the plugin itself lives
        // until the fixture is destroyed.
        discovery.reset();
        PlatformRegistry::instance().unregisterPlugin(MdnsBrowserFactory::kChannel);
    }

    // Waits until `condition` holds, re-testing at every change of the discovery.
    bool waitUntil(const std::function<bool()> &condition)
    {
        QSignalSpy changes(discovery.get(), &MdnsDiscoveryState::changed);
        QDeadlineTimer deadline(kDiscoveryLimitMs);
        // The signal merely wakes the loop, the condition decides. A condition that already holds
        // returns at once, and after the last wait it is tested once more before the limit is
        // applied. The discovery must exist before this is called.
        while (!condition()) {
            if (deadline.hasExpired()) {
                return false;
            }
            changes.wait(int(std::max<qint64>(1, deadline.remainingTime())));
        }
        return true;
    }

    // Looks the controller up by the id in its TXT record, not by service name. The result is a
    // copy, so it stays usable when the list changes; a service without the key yields an empty id
    // and does not match.
    std::optional<MdnsService> listed(const QString &controllerId) const
    {
        for (const MdnsService &service : discovery->services()) {
            if (service.txt.value(QStringLiteral("controller_id")) == controllerId) {
                return service;
            }
        }
        return std::nullopt;
    }

    static QStringList txtFor(const QString &address, quint16 port)
    {
        // The order matters to the caller: the test replaces entries 0 and 1 to build the outdated
        // controller. The seven entries are also what the size check on the listed service
        // expects.
        return {QStringLiteral("network_schema=2"),
                QStringLiteral("controller_id=") + kControllerId,
                QStringLiteral(R"(network_endpoints=[{"ip":"%1","kind":"ethernet","priority":1}])").arg(address),
                QStringLiteral("control_ws_port=%1").arg(port),
                QStringLiteral(R"(available_sns=["SN-E2E"])"),
                QStringLiteral("display_name_SN-E2E=测试臂"),
                QStringLiteral("sw_version=2.0.0")};
    }

    static inline PrivateAvahiDaemon *daemon = nullptr;
    static inline std::optional<QString> startProblem;
    QString address;
    std::unique_ptr<AvahiMdnsPlugin> plugin;
    std::unique_ptr<MdnsDiscoveryState> discovery;
};

} // namespace

TEST_F(MdnsDiscoveryE2eTest, ListsThePublishedControllerAndFindsItsGatewayPortOpenThenClosed)
{
    QTcpServer gateway;
    // Without a port argument QTcpServer picks a free one, so it has to be read back before the
    // TXT record can be built.
    ASSERT_TRUE(gateway.listen(QHostAddress(address)));
    const quint16 port = gateway.serverPort();

    MdnsDiscoveryState::Dependencies dependencies;
    discovery = std::make_unique<MdnsDiscoveryState>(dependencies, MdnsDiscoveryState::Timings{12s, 45s, 200ms});
    ASSERT_TRUE(runToOutcome(discovery->startMdnsDiscovery()).finished());
    ASSERT_TRUE(discovery->searching());

    // A schema-1 controller on the same network is never listed.
    QStringList oldSchema = txtFor(address, port);
    // Everything but schema and id stays valid, including the reachable endpoint, so the schema is
    // what has to keep this controller off the list.
    oldSchema[0] = QStringLiteral("network_schema=1");
    oldSchema[1] = QStringLiteral("controller_id=") + kOldSchemaControllerId;
    // Published first on purpose of order: publish() returns once the service is established, so
    // this one is already announced when the current controller appears. The service port 8888 is
    // not the listener's; that one travels in control_ws_port.
    ASSERT_FALSE(daemon->publish(QStringLiteral("e2e old schema"), MdnsDiscoveryState::kServiceType, 8888, oldSchema));
    ASSERT_FALSE(daemon->publish(QStringLiteral("e2e discovery controller"), MdnsDiscoveryState::kServiceType, 8888,
                                 txtFor(address, port)));

    ASSERT_TRUE(waitUntil([this] { return listed(kControllerId).has_value(); })) << "the controller was not listed";
    const MdnsService listedService = *listed(kControllerId);
    EXPECT_EQ(listedService.name, QStringLiteral("e2e discovery controller"));
    EXPECT_EQ(listedService.txt.value(QStringLiteral("display_name_SN-E2E")), QStringLiteral("测试臂"));
    EXPECT_EQ(listedService.txt.value(QStringLiteral("control_ws_port")), QString::number(port));
    EXPECT_EQ(listedService.txt.size(), 7);

    ASSERT_TRUE(waitUntil([this] {
        return discovery->healthTracker().statusFor(kControllerId) == MdnsEndpointHealth::reachable;
    })) << "the open gateway port was not found reachable";

    // The announcement stays up while the listener goes, so the change to unreachable has to come
    // from checking the port again, not from mDNS.
    gateway.close();
    ASSERT_TRUE(waitUntil([this] {
        return discovery->healthTracker().statusFor(kControllerId) == MdnsEndpointHealth::unreachable;
    })) << "the closed gateway port was not found unreachable";

    // Asked this late because the waits above gave the outdated announcement ample time to show
    // up.
    EXPECT_FALSE(listed(kOldSchemaControllerId).has_value()) << "a schema-1 controller is never listed";

    daemon->withdraw(QStringLiteral("e2e discovery controller"));
    ASSERT_TRUE(waitUntil([this] { return !listed(kControllerId).has_value(); })) << "the withdrawn controller stayed";
    // Checked without another wait: the health entry must be gone by the time the controller has
    // left the list.
    EXPECT_FALSE(discovery->healthTracker().contains(kControllerId));
    // The daemon outlives this test, so its remaining service is withdrawn explicitly.
    daemon->withdraw(QStringLiteral("e2e old schema"));
}
