/*
 * Runs single JSON request and reply exchanges over real loopback sockets, from connecting through
 * the reply to closing, including the ways they can end early. A test starts a peer with scripted
 * behaviour, runs the exchange to an outcome on the event loop, and checks the value or the
 * exception. Where the peer counts its links, the test then waits for that count to reach zero,
 * because an exchange must release its socket on failure as well as on success.
 */
#include "kestrix_gui_core/communication/json_web_socket_exchange.h"

#include "kestrix_gui_core/communication/bounded_json_message.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include "tests/support/event_loop_wait.h"
#include "tests/support/silent_web_socket_peer.h"
#include "tests/support/task_outcome.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <gmock/gmock.h>

#include <functional>

namespace kestrix {
namespace {

using namespace std::chrono_literals;
using test::runToOutcome;
using testing::waitOnEventLoop;

// Limits that a busy machine never reaches, for exchanges that must end on their own; the time-out tests shorten
// only the one limit they are about, so that no other limit can fire first.
constexpr JsonWebSocketExchangeTimings kPatientTimings{15s, 15s, 15s};
constexpr std::chrono::milliseconds kShortLimit = 300ms;
// How long the server may take to see the client's side of a link close.
constexpr std::chrono::milliseconds kCloseSeen = 20s;

// A WebSocket server on 127.0.0.1 that answers each text frame the way the test tells it to and
// counts the links still open on its side.
class TinyWebSocketServer {
public:
    using Answer = std::function<void(QWebSocket &peer, const QString &request)>;

    explicit TinyWebSocketServer(Answer answer) : _answer(std::move(answer))
    {
        QObject::connect(&_server, &QWebSocketServer::newConnection, &_server, [this] { _accept(); });
        // Port 0 lets the system pick a free port, which url() reads back. The check is an EXPECT
        // because the fatal ASSERT macros cannot be used in a constructor.
        EXPECT_TRUE(_server.listen(QHostAddress(QHostAddress::LocalHost), 0));
    }

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(_server.serverPort())); }
    const QStringList &requests() const { return _requests; }
    int connections() const { return _connections; }
    int openLinks() const { return _openLinks; }

private:
    void _accept()
    {
        // Takes connections until the queue is empty and nextPendingConnection returns null, so
        // several that are already waiting are all handled in one call.
        while (QWebSocket *peer = _server.nextPendingConnection()) {
            ++_connections;
            ++_openLinks;
            // The peer is also the context object, so these connections end with it. It is
            // released with deleteLater because the handler runs inside the peer's own signal,
            // where deleting it directly would destroy the sender in mid-emission.
            QObject::connect(peer, &QWebSocket::disconnected, peer, [this, peer] {
                --_openLinks;
                peer->deleteLater();
            });
            QObject::connect(peer, &QWebSocket::textMessageReceived, peer, [this, peer](const QString &text) {
                // Recorded before the answer runs, so a request is still counted when the answer
                // closes the link at once.
                _requests.append(text);
                _answer(*peer, text);
            });
        }
    }

    QWebSocketServer _server{QStringLiteral("tiny"), QWebSocketServer::NonSecureMode};
    Answer _answer;
    QStringList _requests;
    int _connections = 0;
    int _openLinks = 0;
};

// The keys are deliberately not in alphabetical order: QJsonObject would sort alpha first, so a
// request that passed through one would no longer match the expected text.
const OrderedJsonObject kProbe = {{"type", "probe"}, {"zeta", 1}, {"alpha", "two"}};

TEST(JsonWebSocketExchange, SendsTheRequestAsOneOrderedTextFrameAndYieldsTheReply)
{
    TinyWebSocketServer server([](QWebSocket &peer, const QString &) {
        peer.sendTextMessage(QStringLiteral(R"({"type":"probe_ack","n":7})"));
    });
    const auto outcome = runToOutcome(exchangeJsonOverWebSocket(server.url(), kProbe, kPatientTimings));
    ASSERT_TRUE(outcome.value) << test::failureMessageOf<KestrixException>(outcome).toStdString();
    // Objects are compared by content, so key order matters only for the request, which is checked
    // as text below.
    EXPECT_EQ(*outcome.value, (QJsonObject{{"type", "probe_ack"}, {"n", 7}}));
    // Comparing the whole list proves two things at once: exactly one frame was sent, and its keys
    // kept their order.
    EXPECT_EQ(server.requests(), QStringList{QStringLiteral(R"({"type":"probe","zeta":1,"alpha":"two"})")});
    EXPECT_TRUE(waitOnEventLoop([&] { return server.openLinks() == 0; }, kCloseSeen)) << "the socket is closed afterwards";
}

TEST(JsonWebSocketExchange, OnlyTheFirstReplyCounts)
{
    // Both replies leave the server back to back, so the second can arrive while the client is
    // already closing. It must neither replace the first result nor turn it into a failure.
    TinyWebSocketServer server([](QWebSocket &peer, const QString &) {
        peer.sendTextMessage(QStringLiteral(R"({"n":1})"));
        peer.sendTextMessage(QStringLiteral(R"({"n":2})"));
    });
    const auto outcome = runToOutcome(exchangeJsonOverWebSocket(server.url(), kProbe, kPatientTimings));
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(outcome.value->value("n").toInt(), 1);
    EXPECT_TRUE(waitOnEventLoop([&] { return server.openLinks() == 0; }, kCloseSeen));
}

TEST(JsonWebSocketExchange, RepliesThatAreNotABoundedJsonObjectFailWithTheirFormatError)
{
    // The three payloads are well-formed JSON, so a row fails only for the rule it names: the
    // frame kind, the size, or a top-level value that is not an object.
    const struct {
        const char *name;
        TinyWebSocketServer::Answer answer;
        QString expected;
    } cases[] = {
        {"binary frame",
         [](QWebSocket &peer, const QString &) { peer.sendBinaryMessage(QByteArray(R"({"type":"x"})")); },
         QStringLiteral("Expected a text WebSocket message")},
        {"oversize text",
         [](QWebSocket &peer, const QString &) {
             // The string value alone has as many characters as the limit, and the six before it
             // and two after it push the message eight over.
             peer.sendTextMessage(QStringLiteral(R"({"k":")") + QString(kBoundedJsonMessageLimit, u'a') +
                                  QStringLiteral(R"("})"));
         },
         QStringLiteral("WebSocket response is too large")},
        {"JSON list", [](QWebSocket &peer, const QString &) { peer.sendTextMessage(QStringLiteral("[1]")); },
         QStringLiteral("Expected a JSON object response")},
    };
    for (const auto &row : cases) {
        // A new server for each row keeps the count of open links from mixing rows.
        TinyWebSocketServer server(row.answer);
        const auto outcome = runToOutcome(exchangeJsonOverWebSocket(server.url(), kProbe, kPatientTimings));
        EXPECT_EQ(test::failureMessageOf<FormatException>(outcome), row.expected) << row.name;
        EXPECT_TRUE(waitOnEventLoop([&] { return server.openLinks() == 0; }, kCloseSeen)) << row.name;
    }
}

TEST(JsonWebSocketExchange, ASilentServerTimesOutWaitingForTheReplyAndIsClosed)
{
    // The handshake completes and the request is read, but nothing is sent back, so the exchange
    // gets as far as the reply wait and stays there.
    TinyWebSocketServer server([](QWebSocket &, const QString &) {});
    JsonWebSocketExchangeTimings timings = kPatientTimings;
    timings.reply = kShortLimit;
    const auto outcome = runToOutcome(exchangeJsonOverWebSocket(server.url(), kProbe, timings));
    try {
        outcome.rethrow();
        ADD_FAILURE() << "a silent server was answered";
    } catch (const RobotLinkTimeoutException &timeout) {
        EXPECT_EQ(timeout.duration(), kShortLimit);
        EXPECT_EQ(timeout.message(), QStringLiteral("等待控制器回复超时"));
    }
    // One recorded request confirms that the time-out came after sending and not while connecting.
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(waitOnEventLoop([&] { return server.openLinks() == 0; }, kCloseSeen));
}

TEST(JsonWebSocketExchange, APeerIgnoringTheCloseHoldsTheRequestOnlyForTheCloseBound)
{
    testing::SilentWebSocketPeer peer;
    ASSERT_TRUE(peer.listen());
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(peer.port()));
    JsonWebSocketExchangeTimings timings = kPatientTimings;
    timings.reply = kShortLimit;
    // Two limits are shortened because they run one after the other: the reply wait expires first,
    // then the wait for the peer's side of the close. The request should therefore end after
    // roughly 600 ms.
    timings.close = kShortLimit;
    // Without the close bound the request would wait until the test gives up on it.
    const auto outcome = runToOutcome(exchangeJsonOverWebSocket(url, kProbe, timings));
    // Checked before rethrow, since an unfinished request has no failure to throw.
    ASSERT_TRUE(outcome.finished()) << "the close wait is bounded";
    EXPECT_THROW(outcome.rethrow(), RobotLinkTimeoutException);
    // Bytes seen by the peer show that the link was in use, so the close wait was really
    // exercised.
    EXPECT_GT(peer.ignoredBytes(), 0) << "the request reached the peer";
}

TEST(JsonWebSocketExchange, AServerThatNeverCompletesTheHandshakeTimesOutConnecting)
{
    // A plain TCP server accepts the connection but never answers the WebSocket upgrade. The
    // connect limit must therefore cover the handshake as well as the TCP connection.
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QHostAddress::LocalHost), 0));
    // A QPointer turns null if its socket is deleted, so the final wait can accept either a
    // deleted socket or an unconnected one.
    QList<QPointer<QTcpSocket>> accepted;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        while (QTcpSocket *socket = server.nextPendingConnection()) {
            accepted.append(socket);
        }
    });
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()));
    JsonWebSocketExchangeTimings timings = kPatientTimings;
    timings.connect = kShortLimit;
    const auto outcome = runToOutcome(exchangeJsonOverWebSocket(url, kProbe, timings));
    try {
        outcome.rethrow();
        ADD_FAILURE() << "the exchange did not fail";
    } catch (const RobotLinkTimeoutException &timeout) {
        EXPECT_EQ(timeout.duration(), kShortLimit);
        EXPECT_EQ(timeout.message(), QStringLiteral("连接控制器超时"));
    }
    // Must be fatal, because the wait below indexes the first entry.
    ASSERT_EQ(accepted.size(), 1);
    EXPECT_TRUE(
        waitOnEventLoop([&] { return !accepted[0] || accepted[0]->state() == QAbstractSocket::UnconnectedState; }, kCloseSeen))
        << "the half-open link is dropped";
}

TEST(JsonWebSocketExchange, ALinkThatEndsBeforeTheReplyFailsTheRequest)
{
    TinyWebSocketServer server([](QWebSocket &peer, const QString &) { peer.close(); });
    const auto outcome = runToOutcome(exchangeJsonOverWebSocket(server.url(), kProbe, kPatientTimings));
    // The client may see the end of the link as a close or as a socket error, so either message is
    // accepted, but the exception type is fixed. The leading colons select gmock's namespace;
    // inside kestrix the plain name testing finds kestrix::testing.
    EXPECT_THAT(
        test::failureMessageOf<RobotLinkSocketException>(outcome).toStdString(),
        ::testing::AnyOf(::testing::HasSubstr("控制器在回复前关闭了连接"), ::testing::HasSubstr("与控制器的连接出错")));
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_TRUE(waitOnEventLoop([&] { return server.openLinks() == 0; }, kCloseSeen));
}

TEST(JsonWebSocketExchange, ARefusedConnectionIsASocketError)
{
    quint16 freePort = 0;
    {
        // The probe learns a free port and must go out of scope before the exchange starts. While
        // it was still listening, the connection would be accepted instead of refused.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress(QHostAddress::LocalHost), 0));
        freePort = probe.serverPort();
    }
    const QUrl url(QStringLiteral("ws://127.0.0.1:%1").arg(freePort));
    const auto outcome = runToOutcome(exchangeJsonOverWebSocket(url, kProbe, kPatientTimings));
    // Only the start is compared, so the test does not depend on the wording of the cause after
    // the colon.
    EXPECT_TRUE(test::failureMessageOf<RobotLinkSocketException>(outcome).startsWith(QStringLiteral("无法连接控制器：")))
        << test::failureMessageOf<KestrixException>(outcome).toStdString();
}

TEST(JsonWebSocketExchange, AnAddressThatCannotBeOpenedFailsAtOnce)
{
    QUrl url(QStringLiteral("ws://127.0.0.1:1"));
    // A host name cannot contain a space, so the failure has to come from the address itself and
    // not from a connection attempt.
    url.setHost(QStringLiteral("bad host"));
    // The 15 s bounds how long the test waits for the outcome; it is not one of the exchange's own
    // limits.
    const auto outcome = runToOutcome(exchangeJsonOverWebSocket(url, kProbe, kPatientTimings), 15s);
    ASSERT_TRUE(outcome.finished());
    EXPECT_THROW(outcome.rethrow(), RobotLinkSocketException);
}

TEST(JsonWebSocketExchange, TheSenderRunsTheExchangeWithItsTimings)
{
    TinyWebSocketServer server([](QWebSocket &, const QString &) {});
    // The second value is the reply limit. 200 ms differs from the limits used elsewhere here, so
    // finding it in the exception proves that the sender passed its own timings on.
    const JsonWebSocketSender sender = webSocketJsonSender({15s, 200ms, 15s});
    const auto outcome = runToOutcome(sender(server.url(), kProbe));
    try {
        outcome.rethrow();
        ADD_FAILURE() << "a silent server was answered";
    } catch (const RobotLinkTimeoutException &timeout) {
        EXPECT_EQ(timeout.duration(), 200ms);
    }
}

} // namespace
} // namespace kestrix
