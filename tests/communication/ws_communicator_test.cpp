/*
 * Runs the WebSocket link against local peers and checks what crosses the wire and what its owner
 * sees. Most tests open a link to a fake controller through the fixture, send from one side, wait
 * in the Qt event loop and then inspect the recorded frames or signal spies. Frames keep their
 * order on one connection, so several tests send a last marker frame and treat its arrival as
 * proof that the earlier ones were handled. The opening, closing and oversize tests mostly build
 * the link directly, because they need a peer that stays silent or misbehaves. Latency tests
 * replace real time with a manual clock.
 */
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/communication/robot_transport_frame.h"
#include "kestrix_gui_core/communication/ws_communicator.h"

#include "support/fake_controller.h"
#include "support/manual_clock.h"
#include "support/qt_test_printers.h"
#include "support/silent_web_socket_peer.h"
#include "support/task_helpers.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <gmock/gmock.h>

#include <limits>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using testing::awaitFailure;
using testing::awaitTask;
using testing::FakeController;
using testing::ManualClock;
using testing::SilentWebSocketPeer;

// An upper bound, not a delay: qWaitFor returns as soon as its condition holds, so the full time
// is spent only when a test is about to fail.
constexpr int kFrameWaitMs = 10'000;

// The latency tests do their arithmetic with this period, so their expected values of 250, 120 and
// 3001 ms depend on the steps they add to it.
constexpr auto kManualHeartbeat = 1000ms;

// Real-time waits short enough for a test run. Tests that need another heartbeat start from these
// values and replace only that field.
WsCommunicatorTimings fastTimings()
{
    WsCommunicatorTimings timings;
    timings.initializeTimeout = 3s;
    timings.heartbeatInterval = 30ms;
    timings.closeWait = 200ms;
    return timings;
}

// With the manual clock in place, a ping leaves only when the test advances the time by a whole
// period.
WsCommunicatorTimings heartbeatOn(ManualClock &clock)
{
    WsCommunicatorTimings timings = fastTimings();
    timings.heartbeatInterval = kManualHeartbeat;
    timings.clock = &clock;
    return timings;
}

// Each test gets its own fake controller and owns the links it opens, so recorded frames and
// connection counts start from nothing every time.
class WsCommunicatorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeController::Options options;
        // Tests ask the controller for its ports instead of relying on a fixed number, which keeps
        // them independent of what else runs on the machine.
        options.gatewayPort = 0;
        _controller = std::make_unique<FakeController>(options);
        ASSERT_TRUE(_controller->start()) << _controller->errorString().toStdString();
    }

    void TearDown() override
    {
        // Links are closed while the controller still runs, and each disposal is awaited. A test
        // may already have disposed its link, so dispose() has to accept a second call.
        for (auto &link : _links) {
            awaitTask(link->dispose());
        }
    }

    OrderedTextMap bridgeRobot() const
    {
        return {{"ip", "127.0.0.1"},
                {"ws_port", QString::number(_controller->bridgePort())},
                {"serial", _controller->options().serial}};
    }

    // Returns once the link is open. The fixture keeps ownership, so the pointer stays valid for
    // the whole test body, even if more links are added. The cast relies on createCommunicator()
    // building a WsCommunicator for this robot.
    WsCommunicator *openBridge(bool autoSendSerial = true, WsCommunicatorTimings timings = fastTimings())
    {
        _links.push_back(awaitTask(createCommunicator(bridgeRobot(), autoSendSerial, timings)));
        return static_cast<WsCommunicator *>(_links.back().get());
    }

    // Waits until the fake has received `count` frames on its bridge.
    QStringList bridgeFrames(int count)
    {
        // EXPECT is used because the ASSERT macros need a function returning void. After a timeout
        // the failure is recorded but the caller still runs, with fewer frames than it asked for.
        // The list can also be longer than the count, so callers that need an exact number check
        // it themselves.
        EXPECT_TRUE(QTest::qWaitFor([&] { return _controller->bridgeFrames().size() >= count; }, kFrameWaitMs));
        return _controller->bridgeFrames();
    }

    // Declared before the links so that it is destroyed after them, as members are torn down in
    // reverse order.
    std::unique_ptr<FakeController> _controller;
    std::vector<std::unique_ptr<RobotCommunicator>> _links;
};

TEST(RobotWebSocketUri, TrimsHostAndPort)
{
    // Blanks on both sides of both values have to go before parsing. The path stays empty, so the
    // printed address ends with the port and has no trailing slash.
    const QUrl uri = buildRobotWebSocketUri(QStringLiteral("  192.168.1.20 "), QStringLiteral(" 8889  "));
    EXPECT_EQ(uri.scheme(), "ws");
    EXPECT_EQ(uri.host(), "192.168.1.20");
    EXPECT_EQ(uri.port(), 8889);
    EXPECT_TRUE(uri.path().isEmpty());
    EXPECT_EQ(uri.toString(), "ws://192.168.1.20:8889");
}

TEST(RobotWebSocketUri, RefusesEmptyHostAndPortsOutsideTheRange)
{
    EXPECT_THROW(buildRobotWebSocketUri(QStringLiteral("   "), QStringLiteral("8889")), FormatException);
    // The check above has already shown that an exception is thrown, so this second call serves
    // only to read its message.
    try {
        buildRobotWebSocketUri(QStringLiteral(" "), QStringLiteral("8889"));
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), "Robot IP address must not be empty");
    }
    // Both ends just outside 1 to 65535 are tried, then text that is no whole number. The " 0 "
    // case also shows that the message quotes the port as it was given, blanks included.
    for (const QString port : {"0", "65536", "", "abc", " 0 ", "88.5"}) {
        try {
            buildRobotWebSocketUri(QStringLiteral("192.168.1.20"), port);
            // Without this line a port that is wrongly accepted would pass unnoticed, because the
            // expectation sits in the catch block.
            ADD_FAILURE() << "accepted port " << port.toStdString();
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), "Invalid robot WebSocket port: " + port);
        }
    }
}

TEST(RobotSerialRule, TrimsAndBoundsTheSerial)
{
    EXPECT_EQ(requireRobotSerial(QStringLiteral("  KX6A-1 ")), "KX6A-1");
    EXPECT_EQ(requireRobotSerial(QString(256, u'S')).size(), 256);
    // The length is measured after trimming: this text has 258 characters but 256 remain, which is
    // the longest serial allowed. A tab is harmless at the edge and refused in the middle, as the
    // table below shows.
    EXPECT_EQ(requireRobotSerial(QStringLiteral(" ") + QString(256, u'S') + QStringLiteral("\t")).size(), 256);
    const struct {
        QString serial;
        QString message;
    } refused[] = {
        {QStringLiteral("   "), QStringLiteral("Robot serial must not be empty")},
        {QString(257, u'S'), QStringLiteral("Robot serial contains invalid characters")},
        {QStringLiteral("KX\t6A"), QStringLiteral("Robot serial contains invalid characters")},
        {QStringLiteral("KX\u007F6A"), QStringLiteral("Robot serial contains invalid characters")},
    };
    for (const auto &row : refused) {
        try {
            requireRobotSerial(row.serial);
            ADD_FAILURE() << "accepted " << row.serial.toStdString();
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), row.message);
        }
    }
}

TEST_F(WsCommunicatorTest, FirstFrameTheControllerReceivesIsTheBareSerial)
{
    WsCommunicator *link = openBridge(true);
    awaitTask(link->sendRawText(QStringLiteral(R"({"type":"probe"})")));
    // Waiting for two frames matters here: the serial is sent by the link itself, so the probe can
    // only be judged by its place behind it.
    const QStringList frames = bridgeFrames(2);
    EXPECT_EQ(frames.at(0), _controller->options().serial);
    EXPECT_EQ(frames.at(1), R"({"type":"probe"})");
}

TEST_F(WsCommunicatorTest, WithoutAutomaticSerialTheOwnersFrameComesFirst)
{
    WsCommunicator *link = openBridge(false);
    awaitTask(link->sendRawText(QStringLiteral(R"({"type":"list_arms"})")));
    // With the serial switched off, the link adds nothing of its own, and the caller's first frame
    // is also the first on the wire.
    EXPECT_EQ(bridgeFrames(1).at(0), R"({"type":"list_arms"})");
}

TEST_F(WsCommunicatorTest, CreateRefusesABadSerialBeforeConnecting)
{
    OrderedTextMap robot = bridgeRobot();
    robot.set("serial", "KX\t1");
    const auto error = awaitFailure<FormatException>(createCommunicator(robot, true, fastTimings()));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Robot serial contains invalid characters");
    // A missing serial must fail like a malformed one. The link count below then shows that
    // neither attempt reached the controller.
    robot.remove("serial");
    EXPECT_TRUE(awaitFailure<FormatException>(createCommunicator(robot, true, fastTimings())));
    EXPECT_EQ(_controller->bridgeLinkCount(), 0);
}

TEST_F(WsCommunicatorTest, DiscoveryLinkCarriesOnlyListArmsRequests)
{
    // This link is created unopened, so it needs initialize() before it can send. It is not in the
    // fixture's list either, which is why the test disposes it itself at the end.
    std::unique_ptr<WsCommunicator> link = WsCommunicator::discoveryLink(
        QStringLiteral("127.0.0.1"), QString::number(_controller->gatewayPort()), fastTimings());
    awaitTask(link->initialize(3s));
    EXPECT_TRUE(link->serial().isEmpty());
    awaitTask(link->sendRawText(QStringLiteral(R"({"type":"list_arms"})")));
    // The bare word and the array both contain the permitted name, so a plain text search would
    // let them through. Only a JSON object with that type may pass.
    for (const QString refused : {R"({"type":"select_sn","sn":"X"})", "list_arms", R"(["list_arms"])"}) {
        const auto error = awaitFailure<RobotLinkStateException>(link->sendRawText(refused));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->message(), "Discovery communicator only supports list_arms");
    }
    EXPECT_TRUE(QTest::qWaitFor([&] { return !_controller->gatewayFrames().isEmpty(); }, kFrameWaitMs));
    EXPECT_EQ(_controller->gatewayFrames(), QStringList{R"({"type":"list_arms"})"});
    awaitTask(link->dispose());
}

// Outbound frames are measured in UTF-8 bytes, not in UTF-16 code units.
TEST_F(WsCommunicatorTest, OutboundFramesAreLimitedByTheirUtf8Bytes)
{
    WsCommunicator *link = openBridge(true);
    const QString threeByte = QStringLiteral("中");
    // The third row has fewer code units than the limit but 9,000,000 bytes. The fourth reaches
    // the limit exactly: 2,796,202 times 3 is 8,388,606, and "ab" adds the last two bytes. One
    // more three-byte character in place of "ab" gives 8,388,609 and is refused.
    const struct {
        const char *name;
        QString text;
        bool sent;
    } rows[] = {
        {"exactly 8 MiB of ASCII", QString(kRobotLinkFrameLimitBytes, u'a'), true},
        {"8 MiB of ASCII and one byte", QString(kRobotLinkFrameLimitBytes + 1, u'a'), false},
        {"3,000,000 three-byte characters", threeByte.repeated(3'000'000), false},
        {"8 MiB in three-byte characters", threeByte.repeated(2'796'202) + QStringLiteral("ab"), true},
        {"one three-byte character past 8 MiB", threeByte.repeated(2'796'203), false},
    };
    int expectedFrames = 1; // the serial announcement
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        if (row.sent) {
            awaitTask(link->sendRawText(row.text));
            ++expectedFrames;
            // The counter grows only for frames that should be sent. If a refused one had reached
            // the controller, the list would be longer than expected and the exact size check
            // would fail.
            const QStringList frames = bridgeFrames(expectedFrames);
            ASSERT_EQ(frames.size(), expectedFrames);
            EXPECT_EQ(frames.last().toUtf8().size(), utf8Length(row.text));
            continue;
        }
        const auto error = awaitFailure<RobotLinkArgumentException>(link->sendRawText(row.text));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->argumentName(), "text");
        EXPECT_EQ(error->message(), "message is too large");
        // The error reports the length in UTF-16 code units although the limit counts bytes: for
        // the third row it holds 3,000,000, not 9,000,000.
        EXPECT_EQ(error->invalidValue(), row.text.size());
    }
}

// Binary frames with malformed UTF-8 vanish; the frames around them, up to the limit, still arrive.
TEST_F(WsCommunicatorTest, InboundFramesUpToTheLimitArriveAndBrokenUtf8IsDropped)
{
    WsCommunicator *link = openBridge(true);
    QSignalSpy frames(link, &RobotCommunicator::rawMessageReceived);
    // The hello has to be taken out of the spy first, or it would count as one of the four frames
    // expected below.
    ASSERT_TRUE(frames.wait(kFrameWaitMs)); // the session hello
    frames.clear();

    const QString threeByte = QStringLiteral("中");
    // The JSON around the bad bytes is well formed, so this shows that the whole frame is dropped
    // rather than repaired with replacement characters.
    _controller->sendBinaryToBridge(QByteArray("{\"a\":\"\xC0\xAF\"}"));
    _controller->sendBinaryToBridge(QByteArray("\xED\xA0\x80"));
    _controller->sendBinaryToBridge(QStringLiteral(R"({"type":"note","text":"你好"})").toUtf8());
    _controller->sendToBridge(threeByte.repeated(2'796'202) + QStringLiteral("ab"));
    // The size passed here is exactly the limit, so this frame must arrive despite the name of the
    // call.
    _controller->sendOversizeFrame(kRobotLinkFrameLimitBytes);
    // Serves as the end marker. If a broken frame had been delivered, it would take one of the
    // first four places and "end" would not be the fourth.
    _controller->sendToBridge(QStringLiteral("end"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return frames.size() >= 4; }, kFrameWaitMs));
    ASSERT_EQ(frames.size(), 4);
    EXPECT_EQ(frames.at(0).at(0).toString(), R"({"type":"note","text":"你好"})");
    EXPECT_EQ(utf8Length(frames.at(1).at(0).toString()), kRobotLinkFrameLimitBytes);
    EXPECT_EQ(frames.at(2).at(0).toString().size(), kRobotLinkFrameLimitBytes);
    EXPECT_EQ(frames.at(3).at(0).toString(), "end");
}

// The header of a text frame that declares `payloadBytes`, unmasked as a server sends it.
QByteArray textFrameHeader(quint64 payloadBytes)
{
    // The second byte announces a length in eight further bytes, highest first, which is why the
    // shift runs from 56 down to 0. A length of 8,388,609 is 0x800001, so the header ends in 80 00
    // 01.
    QByteArray header("\x81\x7F");
    for (int shift = 56; shift >= 0; shift -= 8) {
        header.append(char((payloadBytes >> shift) & 0xFF));
    }
    return header;
}

// A frame over the link limit is refused as soon as its header tells its size: the link does not wait
// for, buffer or decode its payload (which never comes here), delivers nothing of it and is closed as
// "message too big".
TEST(WsCommunicatorOversizeFrames, AreRefusedFromTheirHeaderBeforeThePayloadArrives)
{
    // The first size is one byte past the limit, the tightest case. The larger ones show that the
    // refusal does not depend on how far the limit is exceeded.
    for (const quint64 declared : {quint64(kRobotLinkFrameLimitBytes) + 1, quint64(9'000'000), quint64(60'000'000)}) {
        SilentWebSocketPeer peer;
        ASSERT_TRUE(peer.listen());
        WsCommunicator link(QStringLiteral("127.0.0.1"), QString::number(peer.port()), QStringLiteral("KX6A-1"),
                            false, fastTimings());
        awaitTask(link.initialize());
        // Both spies are in place before the peer sends anything, so an empty spy really means
        // that nothing was delivered.
        QSignalSpy frames(&link, &RobotCommunicator::rawMessageReceived);
        QSignalSpy states(&link, &RobotCommunicator::stateReceived);

        // Only the opening characters of a state envelope follow the header. A link that waited
        // for the rest would never close, and the wait for the close code would time out.
        peer.sendRaw(textFrameHeader(declared) + R"({"type":"state_frame","frame":")");
        ASSERT_TRUE(QTest::qWaitFor([&] { return peer.closeCodeReceived().has_value(); }, kFrameWaitMs)) << declared;
        EXPECT_EQ(*peer.closeCodeReceived(), quint16(QWebSocketProtocol::CloseCodeTooMuchData)) << declared;
        EXPECT_TRUE(frames.isEmpty()) << declared;
        EXPECT_TRUE(states.isEmpty()) << declared;
        awaitTask(link.dispose());
    }
}

TEST_F(WsCommunicatorTest, FramesBeforeTheFirstReaderAreHeldForIt)
{
    WsCommunicator *link = openBridge(true);
    bridgeFrames(1); // the serial was announced (and answered)
    _controller->sendToBridge(QStringLiteral("one"));
    _controller->sendToBridge(QStringLiteral("two"));
    // The hello that answers the serial, and the two frames.
    ASSERT_TRUE(QTest::qWaitFor([&] { return link->heldEventCount() == 3; }, kFrameWaitMs));

    // Connecting this spy makes it the first reader and releases the held events in their original
    // order, with the hello in front.
    QSignalSpy first(link, &RobotCommunicator::rawMessageReceived);
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.size() == 3; }, kFrameWaitMs));
    EXPECT_TRUE(first.at(0).at(0).toString().contains("session_hello"));
    EXPECT_EQ(first.at(1).at(0).toString(), "one");
    EXPECT_EQ(first.at(2).at(0).toString(), "two");

    // A second reader gets no replay: it sees only what arrives after it connected. The first one
    // goes on receiving too, so its count rises from 3 to 4.
    QSignalSpy late(link, &RobotCommunicator::rawMessageReceived);
    _controller->sendToBridge(QStringLiteral("three"));
    ASSERT_TRUE(late.wait(kFrameWaitMs));
    EXPECT_EQ(late.size(), 1);
    EXPECT_EQ(late.at(0).at(0).toString(), "three");
    EXPECT_EQ(first.size(), 4);
}

TEST_F(WsCommunicatorTest, StreamsEndWhenTheControllerDropsTheLink)
{
    WsCommunicator *link = openBridge(true);
    QSignalSpy ended(link, &RobotCommunicator::rawStreamEnded);
    bridgeFrames(1); // the serial was announced (and answered)
    EXPECT_FALSE(link->hasRawStreamEnded());
    _controller->dropLinks();
    ASSERT_TRUE(ended.wait(kFrameWaitMs));
    EXPECT_TRUE(link->hasRawStreamEnded());
    // The end of the stream and disposal are separate states. A dropped link still belongs to its
    // owner, who has to dispose it.
    EXPECT_FALSE(link->isDisposed());
}

TEST_F(WsCommunicatorTest, StateStreamCarriesUnwrappedStatesAndPongs)
{
    WsCommunicator *link = openBridge(true);
    QSignalSpy states(link, &RobotCommunicator::stateReceived);
    bridgeFrames(1); // the serial was announced (and answered)
    _controller->sendStateFrameNow();
    // Of the four text frames sent here only this one reaches the state stream. A timestamp in
    // quotes, plain text and an unknown type are all passed over.
    _controller->sendToBridge(QStringLiteral(R"({"type":"pong","timestamp":42})"));
    _controller->sendToBridge(QStringLiteral(R"({"type":"pong","timestamp":"42"})"));
    _controller->sendToBridge(QStringLiteral("not json"));
    _controller->sendToBridge(QStringLiteral(R"({"type":"marker"})"));
    // Acts as the end marker: its sequence number 2 in third place proves that nothing from the
    // ignored frames slipped in between.
    _controller->sendStateFrameNow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return states.size() >= 3; }, kFrameWaitMs));
    ASSERT_EQ(states.size(), 3);
    const QJsonObject state = states.at(0).at(0).toJsonObject();
    EXPECT_EQ(state.value("type").toString(), "full_arm_state");
    EXPECT_EQ(state.value("bridge_connection_id").toString(), _controller->lastConnectionId());
    EXPECT_EQ(state.value("bridge_session_id").toString(), "bridge-session-1");
    EXPECT_EQ(states.at(1).at(0).toJsonObject(), (QJsonObject{{"_is_pong", true}, {"timestamp", 42}}));
    EXPECT_EQ(states.at(2).at(0).toJsonObject().value("state_seq").toInteger(), 2);
}

// The heartbeat runs on a manual clock: the test steps it between a ping and its pong, so the
// round trip does not depend on how busy the machine is.
TEST_F(WsCommunicatorTest, PongsReportTheRoundTripOfTheirPing)
{
    ManualClock clock;
    WsCommunicator *link = openBridge(true, heartbeatOn(clock));
    QList<RobotLatency> reports;
    link->startHeartbeat([&reports](const RobotLatency &latency) { reports.append(latency); });
    // The "measuring" report arrives during startHeartbeat() itself, before any time has passed or
    // any ping has left.
    ASSERT_EQ(reports, QList<RobotLatency>{RobotLatency::measuring()});
    EXPECT_EQ(reports.at(0).level, "检测中");

    clock.advance(kManualHeartbeat);
    // Read right after the step that fires the ping and before the next one, so it equals the
    // timestamp the ping carries.
    const qint64 sentAt = clock.now().toMSecsSinceEpoch();
    // The time moves on before the event loop gets to run. When the pong is handled in the wait
    // below, the clock stands 250 ms after the ping, however long the real exchange takes.
    clock.advance(250ms);
    ASSERT_TRUE(QTest::qWaitFor([&] { return reports.size() >= 2; }, kFrameWaitMs));
    EXPECT_EQ(reports.at(1), RobotLatency::fromMilliseconds(250));
    EXPECT_EQ(reports.at(1).level, "一般");
    const QList<QJsonObject> pings = _controller->bridgeRequests("ping");
    ASSERT_EQ(pings.size(), 1);
    EXPECT_EQ(pings.first().keys(), (QStringList{"timestamp", "type"}));
    EXPECT_EQ(pings.first().value("timestamp").toInteger(), sentAt);

    link->stopHeartbeat();
    EXPECT_EQ(clock.runningTimers(), 0);
    clock.advance(5 * kManualHeartbeat);
    // Sent on the same connection after the clock has moved five more periods. Any ping from those
    // periods would have arrived before it, so the count of one can be trusted once this frame is
    // there.
    awaitTask(link->sendRawText(QStringLiteral(R"({"type":"after_stop"})")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_controller->bridgeRequests("after_stop").isEmpty(); }, kFrameWaitMs));
    EXPECT_EQ(_controller->bridgeRequests("ping").size(), 1);
    EXPECT_EQ(reports.size(), 2);
}

// A pong counts only when it echoes a ping of this link sent within four heartbeat periods: stray,
// repeated, late and extreme timestamps leave the shown latency alone (and cannot overflow it).
TEST_F(WsCommunicatorTest, OnlyPongsThatAnswerThisLinksPingsSetTheLatency)
{
    // The controller stays quiet so that the test alone decides which timestamps come back, and
    // when.
    _controller->setAnswerPings(false);
    ManualClock clock;
    WsCommunicator *link = openBridge(true, heartbeatOn(clock));
    QList<RobotLatency> reports;
    link->startHeartbeat([&reports](const RobotLatency &latency) { reports.append(latency); });
    QSignalSpy frames(link, &RobotCommunicator::rawMessageReceived);
    const auto pong = [this](qint64 timestamp) {
        _controller->sendToBridge(QStringLiteral(R"({"type":"pong","timestamp":%1})").arg(timestamp));
    };
    const auto pingsArrived = [this](qsizetype count) {
        return QTest::qWaitFor([&] { return _controller->bridgeRequests("ping").size() >= count; }, kFrameWaitMs);
    };
    // Sends a marker through the same connection and waits for it. When it returns true, every
    // pong sent before has been processed, which is the only way to show that one of them had no
    // effect.
    const auto settle = [&] {
        frames.clear();
        _controller->sendToBridge(QStringLiteral("settled"));
        return QTest::qWaitFor(
            [&] { return !frames.isEmpty() && frames.last().at(0).toString() == u"settled"; }, kFrameWaitMs);
    };

    clock.advance(kManualHeartbeat);
    ASSERT_TRUE(pingsArrived(1));
    const qint64 ping = _controller->bridgeRequests("ping").last().value("timestamp").toInteger();
    clock.advance(120ms);
    // Near misses one millisecond to each side and the current time show that the echo must match
    // exactly. The two extremes would overflow if they were simply subtracted from the present
    // time.
    for (const qint64 stray : {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), qint64(0),
                               ping - 1, ping + 1, clock.now().toMSecsSinceEpoch()}) {
        pong(stray);
    }
    ASSERT_TRUE(settle());
    EXPECT_EQ(reports, QList<RobotLatency>{RobotLatency::measuring()}) << "no pong answered a ping";

    pong(ping);
    // The first answer uses up the ping, so the same timestamp no longer matches anything.
    pong(ping);
    ASSERT_TRUE(settle());
    EXPECT_EQ(reports, (QList<RobotLatency>{RobotLatency::measuring(), RobotLatency::fromMilliseconds(120)}))
        << "one report for the answer, none for its repeat";

    // The next ping is answered only after four whole periods, when four more have already left.
    clock.advance(kManualHeartbeat - 120ms);
    // Counted from the start, the step before reached 2000 ms and sent the second ping. This one
    // sends four more, at 3000, 4000, 5000 and 6000 ms.
    clock.advance(4 * kManualHeartbeat);
    // Moves the clock to 6001 ms, which makes the second ping 4001 ms old and just too late.
    clock.advance(1ms);
    ASSERT_TRUE(pingsArrived(6));
    const QList<QJsonObject> pings = _controller->bridgeRequests("ping");
    pong(pings.at(1).value("timestamp").toInteger());
    ASSERT_TRUE(settle());
    EXPECT_EQ(reports.size(), 2) << "a pong later than four periods is not a round trip";
    // The third ping left at 3000 ms and is 3001 ms old, so it still counts. Answering it after a
    // refused pong also shows that the refusal did not disturb the remaining pings.
    pong(pings.at(2).value("timestamp").toInteger());
    ASSERT_TRUE(settle());
    EXPECT_EQ(reports.last(), RobotLatency::fromMilliseconds(3 * 1000 + 1));
}

TEST_F(WsCommunicatorTest, HeartbeatWaitsOnePeriodBeforeTheFirstPing)
{
    WsCommunicator *link = openBridge(true, [] {
        WsCommunicatorTimings timings = fastTimings();
        timings.heartbeatInterval = 300ms;
        return timings;
    }());
    // Started before the heartbeat, so the measured time can only be longer than the real wait. A
    // slow machine therefore cannot break the lower bound.
    QElapsedTimer clock;
    clock.start();
    link->startHeartbeat([](const RobotLatency &) {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_controller->bridgeRequests("ping").isEmpty(); }, kFrameWaitMs));
    EXPECT_GE(clock.elapsed(), 250); // a coarse timer may fire a little early, never a period early
}

TEST_F(WsCommunicatorTest, DisposedLinkRefusesEverything)
{
    WsCommunicator *link = openBridge(true);
    QSignalSpy ended(link, &RobotCommunicator::rawStreamEnded);
    awaitTask(link->dispose());
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended.size() == 1; }, kFrameWaitMs));
    EXPECT_TRUE(link->isDisposed());
    const auto sendError = awaitFailure<RobotLinkStateException>(link->sendRawText(QStringLiteral("{}")));
    ASSERT_TRUE(sendError);
    EXPECT_EQ(sendError->message(), "WebSocket communicator is already disposed");
    const auto initError = awaitFailure<RobotLinkStateException>(link->initialize(1s));
    ASSERT_TRUE(initError);
    EXPECT_EQ(initError->message(), "WebSocket communicator is already disposed");
    bool called = false;
    // On a live link the callback would run at once with the "measuring" report, so checking the
    // flag straight away is enough.
    link->startHeartbeat([&called](const RobotLatency &) { called = true; });
    EXPECT_FALSE(called);
    EXPECT_TRUE(link->hasRawStreamEnded());
}

TEST(WsCommunicatorOpening, SendBeforeTheUpgradeIsNotReadyAndATimeoutDisposes)
{
    QTcpServer mute; // accepts the connection, never answers the upgrade
    ASSERT_TRUE(mute.listen(QHostAddress::LocalHost));
    WsCommunicator link(QStringLiteral("127.0.0.1"), QString::number(mute.serverPort()), QStringLiteral("KX-1"), true,
                        fastTimings());
    // Nothing has been opened yet. The frame is refused at once instead of being queued for later.
    const auto notReady = awaitFailure<RobotLinkStateException>(link.sendRawText(QStringLiteral("{}")));
    ASSERT_TRUE(notReady);
    EXPECT_EQ(notReady->message(), "transport_not_ready");

    // The argument takes precedence over the three seconds in the timings, and the error carries
    // the value actually used. The link is disposed afterwards, so it cannot be initialized again;
    // a new attempt needs a new link.
    const auto timeout = awaitFailure<RobotLinkTimeoutException>(link.initialize(150ms));
    ASSERT_TRUE(timeout);
    EXPECT_EQ(timeout->message(), "WebSocket connection timed out");
    EXPECT_EQ(timeout->duration(), 150ms);
    EXPECT_TRUE(link.isDisposed());
    EXPECT_FALSE(link.isReady());
}

TEST(WsCommunicatorOpening, RefusedConnectionFailsWithTheSocketError)
{
    quint16 closedPort = 0;
    {
        // Borrows a port that was free a moment ago. The listener closes at the end of this block,
        // so the connection below finds nobody there.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    const OrderedTextMap robot{{"ip", "127.0.0.1"}, {"ws_port", QString::number(closedPort)}, {"serial", "KX"}};
    const auto error = awaitFailure<RobotLinkSocketException>(createCommunicator(robot, true, fastTimings()));
    ASSERT_TRUE(error);
    // The wording comes from the socket layer and can differ between systems, so only its presence
    // is checked.
    EXPECT_FALSE(error->message().isEmpty());
}

TEST(WsCommunicatorClosing, DisposeIsBoundedAgainstAPeerThatIgnoresTheClose)
{
    SilentWebSocketPeer peer;
    ASSERT_TRUE(peer.listen());
    // Real timings: the close wait under test is the production one.
    WsCommunicator link(QStringLiteral("127.0.0.1"), QString::number(peer.port()), QStringLiteral("KX-1"), false);
    awaitTask(link.initialize(5s));
    ASSERT_TRUE(peer.hasUpgraded());

    QSignalSpy ended(&link, &RobotCommunicator::rawStreamEnded);
    QElapsedTimer clock;
    clock.start();
    awaitTask(link.dispose());
    EXPECT_LT(clock.elapsed(), 1000);
    // The close frame reached the peer, which never answered it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return peer.ignoredBytes() > 0; }, kFrameWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return ended.size() == 1; }, kFrameWaitMs));

    clock.restart();
    // A repeated disposal has nothing left to wait for and must return almost at once.
    awaitTask(link.dispose());
    EXPECT_LT(clock.elapsed(), 50);
}

TEST(WsCommunicatorClosing, DefaultWaitsAreTheLinksConstants)
{
    const WsCommunicatorTimings timings;
    EXPECT_EQ(timings.initializeTimeout, 15s);
    EXPECT_EQ(timings.heartbeatInterval, 8s);
    EXPECT_EQ(timings.closeWait, 1s);
    // The 15 seconds appear both in the timings and in the communicator interface. Changing one
    // without the other would make the default depend on how a link is opened.
    EXPECT_EQ(RobotCommunicator::kDefaultInitializeTimeout, 15s);
}

} // namespace
} // namespace kestrix
