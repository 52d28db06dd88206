/*
 * Checks the Avahi-backed browser against a real avahi-daemon on a private bus. The fixture gives
 * each test a fresh plugin while the suite shares one daemon, and a browser is initialized and
 * started before a service is published or resolved. Signal spies record what the browser emits,
 * and waitForEvent() walks through the record with a cursor owned by the test, so found, resolved
 * and lost must come in that order. One test takes a service through its whole life, the other
 * covers resolving a name that nobody announced.
 */
#include "host/plugins/avahi_mdns_plugin.h"
#include "kestrix_gui_core/platform/mdns_exception.h"
#include "avahi_test_environment.h"
#include "support/task_outcome.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace kestrix;
using namespace kestrix::test;
using kestrix::test::runToOutcome;

namespace {

// Applies to each wait on its own: the three waits of the first test may take up to 60 s together.
constexpr int kEventLimitMs = 20000;
const QString kServiceType = QStringLiteral("_armcontrol._tcp");

// One bus and one daemon for the whole suite: the D-Bus library reads the system bus address only
// once per process.
class AvahiMdnsBrowserE2eTest : public ::testing::Test {
protected:
    // On a failed start daemon is null and startProblem holds the reason.
    static void SetUpTestSuite() { daemon = AvahiTestEnvironment::daemon(&startProblem); }

    void SetUp() override
    {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so the tests may use
        // daemon without a null check.
        ASSERT_FALSE(startProblem.has_value()) << qPrintable(*startProblem);
        plugin = std::make_unique<AvahiMdnsPlugin>();
    }

    // The next event of the given kind for the given service name, or none within the limit.
    static std::optional<MdnsServiceEvent> waitForEvent(QSignalSpy &events, MdnsServiceEventKind kind,
                                                        const QString &name, qsizetype &consumed)
    {
        QDeadlineTimer deadline(kEventLimitMs);
        while (true) {
            // Go through what is already recorded before waiting: QSignalSpy::wait() returns early
            // only for a new emission, so an event delivered earlier would otherwise be waited for
            // in vain.
            while (consumed < events.size()) {
                // The cursor also moves past events that do not match, so they cannot satisfy a
                // later wait. With found and resolved recorded and consumed at 0, waiting for
                // resolved returns the second event and leaves consumed at 2.
                const auto event = events.at(consumed++).at(0).value<MdnsServiceEvent>();
                if (event.kind == kind && event.service.name == name) {
                    return event;
                }
            }
            // Tested after the record has been drained, so an event that came in during the last
            // wait still counts.
            if (deadline.hasExpired()) {
                return std::nullopt;
            }
            // At least 1 ms, as the remaining time can drop to 0 after the check above. The result
            // is ignored because the loop looks at the record again anyway.
            events.wait(int(std::max<qint64>(1, deadline.remainingTime())));
        }
    }

    static inline PrivateAvahiDaemon *daemon = nullptr;
    static inline std::optional<QString> startProblem;
    std::unique_ptr<AvahiMdnsPlugin> plugin;
};

} // namespace

TEST_F(AvahiMdnsBrowserE2eTest, FindsResolvesAndLosesAPublishedControllerWithItsTxtRecord)
{
    const QString name = QStringLiteral("kestrix e2e controller");
    // JSON with quotes and commas as well as non-ASCII text, so quoting and UTF-8 have to survive
    // the way through the publisher, the daemon and the browser.
    const QStringList txt{
        QStringLiteral("network_schema=2"),
        QStringLiteral("controller_id=rdk-00000000000e2e03"),
        QStringLiteral(R"(network_endpoints=[{"ip":"10.213.0.1","kind":"ethernet","priority":10}])"),
        QStringLiteral("control_ws_port=8888"),
        QStringLiteral(R"(available_sns=["SN-A1","SN-B2"])"),
        QStringLiteral("display_name_SN-A1=左臂"),
        QStringLiteral("sw_version=1.4.2.7"),
        QStringLiteral("ota_capable=true"),
        QStringLiteral("product_provisioned=1"),
    };

    std::unique_ptr<MdnsBrowser> browser = plugin->createBrowser(kServiceType);
    // Both spies are connected before the browser is initialized, so nothing emitted during
    // startup is missed.
    QSignalSpy events(browser.get(), &MdnsBrowser::serviceEvent);
    QSignalSpy streamFailures(browser.get(), &MdnsBrowser::eventStreamFailed);
    ASSERT_TRUE(runToOutcome(browser->initialize()).value.has_value());
    ASSERT_TRUE(runToOutcome(browser->start()).value.has_value());

    // publish() returns an error text or none, hence the negated assertion. The browser is already
    // running here, so the service has to be noticed as a new arrival.
    ASSERT_FALSE(daemon->publish(name, kServiceType, 8888, txt).has_value());
    qsizetype consumed = 0;
    const auto found = waitForEvent(events, MdnsServiceEventKind::found, name, consumed);
    ASSERT_TRUE(found.has_value()) << "the published service was not found";
    EXPECT_EQ(found->service.type, kServiceType);
    // The host is still unset at this stage; it has to be there after resolve().
    EXPECT_FALSE(found->service.host.has_value());

    const auto resolving = runToOutcome(browser->resolve(found->service));
    ASSERT_TRUE(resolving.value.has_value());
    // The resolved data is read from an event rather than from the task's value. The shared cursor
    // means it must have been recorded after the found event.
    const auto resolved = waitForEvent(events, MdnsServiceEventKind::resolved, name, consumed);
    ASSERT_TRUE(resolved.has_value());
    EXPECT_EQ(resolved->service.port, 8888);
    ASSERT_TRUE(resolved->service.host.has_value());
    // The host must be a literal IPv4 address; a host name would not parse to this protocol.
    EXPECT_EQ(QHostAddress(*resolved->service.host).protocol(), QAbstractSocket::IPv4Protocol);
    const QMap<QString, QString> expected{
        {QStringLiteral("network_schema"), QStringLiteral("2")},
        {QStringLiteral("controller_id"), QStringLiteral("rdk-00000000000e2e03")},
        {QStringLiteral("network_endpoints"), QStringLiteral(R"([{"ip":"10.213.0.1","kind":"ethernet","priority":10}])")},
        {QStringLiteral("control_ws_port"), QStringLiteral("8888")},
        {QStringLiteral("available_sns"), QStringLiteral(R"(["SN-A1","SN-B2"])")},
        {QStringLiteral("display_name_SN-A1"), QStringLiteral("左臂")},
        {QStringLiteral("sw_version"), QStringLiteral("1.4.2.7")},
        {QStringLiteral("ota_capable"), QStringLiteral("true")},
        {QStringLiteral("product_provisioned"), QStringLiteral("1")},
    };
    // Compares the whole map, so a missing, additional or wrongly split entry fails as well.
    EXPECT_EQ(resolved->service.txt, expected);

    daemon->withdraw(name);
    const auto lost = waitForEvent(events, MdnsServiceEventKind::lost, name, consumed);
    ASSERT_TRUE(lost.has_value()) << "withdrawing the service was not reported";
    // The lost event must still carry the TXT record, so that a listener can tell by id which
    // controller went away.
    EXPECT_EQ(lost->service.txt.value(QStringLiteral("controller_id")), QStringLiteral("rdk-00000000000e2e03"));
    EXPECT_TRUE(streamFailures.isEmpty());

    browser->stop();
    // Read directly after stop() without running the event loop, so the state has to change
    // synchronously.
    EXPECT_TRUE(browser->isStopped());
}

TEST_F(AvahiMdnsBrowserE2eTest, ResolvingAServiceThatIsNotKnownFails)
{
    std::unique_ptr<MdnsBrowser> browser = plugin->createBrowser(kServiceType);
    ASSERT_TRUE(runToOutcome(browser->initialize()).value.has_value());
    ASSERT_TRUE(runToOutcome(browser->start()).value.has_value());
    MdnsService unknown;
    unknown.name = QStringLiteral("never announced");
    unknown.type = kServiceType;
    const auto resolving = runToOutcome(browser->resolve(unknown));
    // Checked first, so that a task that hangs is told apart from one that ends with the expected
    // error.
    ASSERT_TRUE(resolving.finished());
    EXPECT_THROW(resolving.rethrow(), MdnsException);
}
