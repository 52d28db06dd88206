/*
 * Runs the liveness service against real TCP listeners on loopback addresses, so the answers come
 * from actual connection attempts. A helper runs the service's task to its end and hands back the
 * verdict, and the tests then look at the listener's pending connections to learn whether, and how
 * often, it was contacted.
 */
#include "kestrix_gui_core/services/mdns_endpoint_liveness_service.h"

#include "support/task_outcome.h"

#include <QHostAddress>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace kestrix;
using kestrix::test::runToOutcome;

namespace {

const QHostAddress kLoopback(QStringLiteral("127.0.0.1"));

bool probe(const QStringList &addresses, int port)
{
    const MdnsEndpointLivenessService service;
    const auto outcome = runToOutcome(service.anyReachable(addresses, port));
    // A task that ends without a value is reported here, so it can't pass for a plain
    // "unreachable" where the caller expects false.
    EXPECT_TRUE(outcome.value.has_value());
    return outcome.value.value_or(false);
}

// A port on which nothing listens: taken from a listener that is closed again.
quint16 closedPort()
{
    QTcpServer server;
    // Without a port argument the system picks a free one. It has to be read before close(), since
    // a closed server reports port 0.
    EXPECT_TRUE(server.listen(kLoopback));
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace

TEST(MdnsEndpointLivenessService, ReachesAnOpenPortAndClosesTheProbeWithoutSendingAnything)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(kLoopback));
    EXPECT_TRUE(probe({QStringLiteral("127.0.0.1")}, server.serverPort()));

    ASSERT_TRUE(server.hasPendingConnections() || server.waitForNewConnection(1000));
    QTcpSocket *accepted = server.nextPendingConnection();
    ASSERT_NE(accepted, nullptr);
    QSignalSpy disconnected(accepted, &QTcpSocket::disconnected);
    // The disconnect may have come before the spy was attached; waiting for a signal that has
    // already passed would run into the time limit, so the state is checked first.
    EXPECT_TRUE(accepted->state() != QAbstractSocket::ConnectedState || disconnected.wait(2000));
    EXPECT_EQ(accepted->bytesAvailable(), 0);
    EXPECT_FALSE(server.hasPendingConnections());
}

TEST(MdnsEndpointLivenessService, AClosedPortIsUnreachableWithoutWaitingForTheTimeLimit)
{
    EXPECT_FALSE(probe({QStringLiteral("127.0.0.1")}, closedPort()));

    // A refused connection ends the attempt; only silence waits for the limit, which here is far
    // longer than the test waits.
    const MdnsEndpointLivenessService patient(std::chrono::minutes(5));
    const auto outcome = runToOutcome(patient.anyReachable({QStringLiteral("127.0.0.1")}, closedPort()),
                                      std::chrono::seconds(10));
    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_FALSE(*outcome.value);
}

TEST(MdnsEndpointLivenessService, TriesTheAddressesInTurnUntilOneAnswers)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(kLoopback));
    EXPECT_TRUE(probe({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")}, server.serverPort()));
    EXPECT_FALSE(probe({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3")}, server.serverPort()));
    EXPECT_FALSE(probe({}, server.serverPort()));
}

TEST(MdnsEndpointLivenessService, TriesEachAddressOnceAndSkipsTextsThatAreNoAddress)
{
    const QStringList addresses{QStringLiteral("127.0.0.2"), QStringLiteral("  127.0.0.2 "), QStringLiteral("controller"),
                                QString(), QStringLiteral("   "), QStringLiteral("127.0.0.1")};
    // Trimming makes the second entry a duplicate of the first, so six texts leave two addresses,
    // in their original order.
    EXPECT_EQ(MdnsEndpointLivenessService::probeAddresses(addresses),
              QStringList({QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1")}));

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.2"))));
    EXPECT_TRUE(probe(addresses, server.serverPort()));
    ASSERT_TRUE(server.hasPendingConnections() || server.waitForNewConnection(1000));
    server.nextPendingConnection();
    // The one expected connection has been taken off the queue; the short wait gives a repeated
    // attempt time to show up.
    EXPECT_FALSE(server.hasPendingConnections() || server.waitForNewConnection(100));
}

TEST(MdnsEndpointLivenessService, APortOutsideTheValidRangeIsNeverTried)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(kLoopback));
    // The last value would wrap to the listener's own port if cut to 16 bits: 50000 + 65536 =
    // 115536 becomes 50000 again. The range must therefore be checked before any narrowing.
    for (const int port : {0, -1, 65536, 70000, int(server.serverPort()) + 65536}) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(probe({QStringLiteral("127.0.0.1")}, port));
    }
    EXPECT_FALSE(server.hasPendingConnections() || server.waitForNewConnection(100));
}
