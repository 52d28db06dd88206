/*
 * Checks the station's headset server from outside: real WebSocket clients connect over loopback,
 * while the network interfaces, the arm and the clock are fakes. A connection passes through the
 * operator's decision, then its frames go through the link to a real VrTeleoperationState, and
 * results are read from the providers or the client's recorded messages. Timeouts, retries and
 * periodic sending follow the manual clock and move when a test advances it. Socket traffic takes
 * real time, so tests wait for it on the event loop before checking.
 */
#include "fake_vr_arm_port.h"
#include "support/fake_vr_network.h"
#include "headset_client.h"
#include "support/await_task.h"
#include "support/event_loop_wait.h"
#include "support/manual_clock.h"

#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/vr/vr_headset_link.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_providers.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"
#include "kestrix_gui_core/utils/message_pack_reader.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Real time allowed for sockets and the event loop, unrelated to the manual clock that drives the
// link's own timers.
constexpr auto kPatience = 10s;

// Sets just the x position and the grip. x serves as a fingerprint that shows which frame last
// reached a hand.
QVariantMap controller(double x, double grip = 0.0)
{
    return {{"PosX", x}, {"GripAxis", grip}};
}

// An invalid QVariant, the default, leaves that hand out of the frame altogether. The time stamp
// is the same in each frame, so their order rests on seq alone.
QVariantMap frame(qint64 seq, const QVariant &left = {}, const QVariant &right = {})
{
    QVariantMap result{{"seq", seq}, {"ts", 1.5}};
    if (left.isValid()) {
        result.insert("lefthand", left);
    }
    if (right.isValid()) {
        result.insert("righthand", right);
    }
    return result;
}

// Joints are numbered from 1 to 6 and their positions are base + number, so joints(10) gives 11 to
// 16 and the values tell which arm they came from.
JointStates joints(double base)
{
    JointStates states;
    for (int joint = 1; joint <= 6; ++joint) {
        states.insert(joint, MotorState(base + joint, 0.0, 0.0, true, 0));
    }
    return states;
}

// Builds the link and the VR state it drives on a shared container. Settings such as the
// interfaces or the server port have to be changed before open, which passes them on.
class VrHeadsetLinkTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // The link was given a reference to control, so it has to go first.
        link.reset();
        control.reset();
        QCoreApplication::processEvents();
    }

    // Opens the link on loopback with the address 192.168.1.20 on "wlan0" (unless the test chose other
    // interfaces) and waits until its server listens.
    void open(VrLinkTimings timings = {})
    {
        if (network->listed.isEmpty() && !network->listingFails) {
            network->listed = {FakeVrNetwork::ipv4("wlan0", "192.168.1.20")};
        }
        VrTeleoperationState::Options controlOptions;
        // The left arm alone has a port. The right one can still show hand poses, but commands
        // have nowhere to go.
        controlOptions.portForSlot = [this](ArmSlot slot) -> std::shared_ptr<VrArmPort> {
            return slot == ArmSlot::left ? leftPort : nullptr;
        };
        control = std::make_unique<VrTeleoperationState>(container, controlOptions);
        VrLinkOptions options;
        options.listenAddress = QHostAddress::LocalHost;
        // Zero, the default, lets the system choose a free port, so tests ask the link for the
        // port it really uses.
        options.serverPort = serverPort;
        options.timings = timings;
        options.network = network;
        options.clock = &clock;
        link = std::make_unique<VrHeadsetLink>(container, *control, options);
        // Connected before the start so that messages about starting the server are caught.
        QObject::connect(link.get(), &VrHeadsetLink::notice, [this](const QString &text) { notices.append(text); });
        link->start();
        // The address is chosen and the first bind tried in one step after the start.
        ASSERT_TRUE(waitOnEventLoop([this] { return !link->fetchingIp(); }, kPatience));
    }

    // A headset that connected and, unless told otherwise, was accepted by the operator.
    std::unique_ptr<HeadsetClient> headset(bool accept = true)
    {
        // The caller has to keep the client, as destroying it drops the connection. The helper
        // expects the newcomer to have to wait; where the link takes a known address at once, no
        // pending address appears and the test has to use HeadsetClient directly.
        auto client = std::make_unique<HeadsetClient>();
        EXPECT_TRUE(client->open(link->serverPort()));
        EXPECT_TRUE(waitOnEventLoop([this] { return link->pendingAddress().has_value(); }, kPatience));
        if (accept) {
            link->acceptPending();
            EXPECT_TRUE(client->waitForText("welcome"));
        }
        return client;
    }

    // The link's end of the headset's connection.
    QWebSocket *stationSocket() { return link->findChildren<QWebSocket *>().value(0); }

    // Sends a ping and waits for its pong: every message sent before has then been handled.
    bool roundTrip(HeadsetClient &client)
    {
        // Counted before the ping goes out, so an earlier pong cannot be mistaken for the answer
        // to this one. It relies on WebSocket messages arriving in the order they were sent.
        const int pongs = client.textsOfType("pong");
        client.socket.sendTextMessage(R"({"type":"ping"})");
        return client.waitForText("pong", pongs + 1);
    }

    void connectBothArms()
    {
        BySlot<ArmConnection> connections;
        for (ArmSlot slot : {ArmSlot::left, ArmSlot::right}) {
            ArmConnection::Fields fields;
            fields.serial = slot == ArmSlot::left ? "SN-L" : "SN-R";
            fields.toolId = "gripper_standard";
            connections.insert(slot, ArmConnection(fields));
        }
        container.set(connectedArmsProvider, connections);
    }

    std::optional<double> handX(const QString &side)
    {
        // Empty until a first pose has been stored, so a test can tell "never driven" from a hand
        // at x 0.
        const std::optional<VrPoseMap> pose = container.read(vrCurrentHandPoseProvider(side));
        return pose ? std::optional<double>(pose->x) : std::nullopt;
    }

    QStringList logMessages()
    {
        QStringList messages;
        for (const AppLogEntry &entry : container.read(appLogServiceProvider)->entries()) {
            messages.append(entry.message());
        }
        return messages;
    }

    ProviderContainer container;
    ManualClock clock;
    std::shared_ptr<FakeVrNetwork> network = std::make_shared<FakeVrNetwork>();
    std::shared_ptr<QStringList> timeline = std::make_shared<QStringList>();
    std::shared_ptr<FakeVrArmPort> leftPort = std::make_shared<FakeVrArmPort>("L", timeline);
    // Copied into the options by open; changing it later has no effect.
    quint16 serverPort = 0;
    std::unique_ptr<VrTeleoperationState> control;
    std::unique_ptr<VrHeadsetLink> link;
    QStringList notices;
};

TEST_F(VrHeadsetLinkTest, AHeadsetWaitsForTheOperatorAndIsWelcomedOnlyOnceAccepted)
{
    connectBothArms();
    open();
    EXPECT_EQ(notices.value(0), QStringLiteral("WebSocket 服务器启动成功 (端口 %1)").arg(link->serverPort()));
    EXPECT_TRUE(container.read(vrServerRunningProvider));

    auto client = headset(false);
    EXPECT_EQ(link->pendingAddress(), QStringLiteral("127.0.0.1"));
    // A hand frame while waiting drives nothing.
    QSignalSpy received(stationSocket(), &QWebSocket::binaryMessageReceived);
    client->sendFrame(frame(1, {}, controller(0.1)));
    ASSERT_TRUE(received.wait(10000));
    EXPECT_FALSE(handX("right"));
    EXPECT_EQ(client->textsOfType("welcome"), 0);
    EXPECT_FALSE(container.read(vrClientConnectedProvider));

    link->acceptPending();
    ASSERT_TRUE(client->waitForText("welcome"));
    const QJsonObject welcome = client->texts.first();
    // The type, server_ip and message, with nothing else beside them.
    EXPECT_EQ(welcome.keys().size(), 3);
    // The address comes from the listed interface, not from the loopback address the client used.
    EXPECT_EQ(welcome.value("server_ip").toString(), "192.168.1.20");
    EXPECT_FALSE(welcome.value("message").toString().isEmpty());
    EXPECT_TRUE(container.read(vrClientConnectedProvider));
    EXPECT_FALSE(link->pendingAddress());

    // After the acceptance the same kind of frame does drive the hand.
    client->sendFrame(frame(2, {}, controller(0.2)));
    ASSERT_TRUE(roundTrip(*client));
    EXPECT_EQ(handX("right"), 0.2);
}

TEST_F(VrHeadsetLinkTest, ARejectedOrUnansweredHeadsetIsClosed)
{
    open();
    auto rejected = headset(false);
    // The operator's refusal closes the connection without a welcome.
    link->rejectPending();
    ASSERT_TRUE(rejected->waitForClose());
    EXPECT_EQ(rejected->textsOfType("welcome"), 0);

    auto ignored = headset(false);
    // After 29 s the headset is still waiting; the thirtieth second ends the wait and closes it as
    // if it had been refused.
    clock.advance(29s);
    EXPECT_TRUE(link->pendingAddress());
    clock.advance(1s);
    EXPECT_FALSE(link->pendingAddress());
    ASSERT_TRUE(ignored->waitForClose());
    EXPECT_EQ(ignored->textsOfType("welcome"), 0);
}

TEST_F(VrHeadsetLinkTest, TheAcceptedAddressIsTakenAgainWhileNoHeadsetIsCurrent)
{
    open();
    auto first = headset();
    first->socket.close();
    // The link has to notice the disconnection first. Otherwise the next client would be a
    // newcomer beside a current headset and would have to wait.
    ASSERT_TRUE(waitOnEventLoop([this] { return !container.read(vrClientConnectedProvider); }, kPatience));

    HeadsetClient again;
    ASSERT_TRUE(again.open(link->serverPort()));
    ASSERT_TRUE(again.waitForText("welcome"));
    // Taken without asking the operator, so no address was left pending.
    EXPECT_FALSE(link->pendingAddress());
}

TEST_F(VrHeadsetLinkTest, ANewcomerWaitsWhileAHeadsetDrivesAndOnAcceptTheArmsStopBeforeItsWelcome)
{
    connectBothArms();
    open();
    container.set(vrGlobalEnabledProvider, true);
    // Activates the hold on the left arm, so that the change of headset has a running arm to stop.
    ASSERT_TRUE(awaitTask(control->ensureDynamicModeForVr(ArmSlot::left)));
    auto driving = headset();

    // Even from the accepted address, a newcomer waits while a headset is current; "拒绝" leaves it driving.
    auto refused = headset(false);
    link->rejectPending();
    ASSERT_TRUE(refused->waitForClose());
    EXPECT_TRUE(roundTrip(*driving));
    EXPECT_TRUE(container.read(vrGlobalEnabledProvider));

    auto newcomer = headset(false);
    // Only one headset waits at a time.
    HeadsetClient third;
    // Opened directly, since the station turns this client away at once and HeadsetClient::open
    // could miss the short moment in which it is connected.
    third.socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(link->serverPort())));
    ASSERT_TRUE(third.waitForClose());
    EXPECT_EQ(third.textsOfType("welcome"), 0);
    // The turned-away third client has not displaced the one already waiting.
    EXPECT_EQ(link->pendingAddress(), "127.0.0.1");

    // Holding the stop back freezes the handover in the middle, where its order can be seen.
    leftPort->gateStop();
    link->acceptPending();
    // With the stop requested but unanswered, VR is off and the old headset is closed, yet the
    // newcomer has no welcome.
    ASSERT_TRUE(waitOnEventLoop([this] { return timeline->contains("L:stopAndHold"); }, kPatience));
    EXPECT_FALSE(container.read(vrGlobalEnabledProvider));
    EXPECT_FALSE(container.read(vrClientConnectedProvider));
    ASSERT_TRUE(driving->waitForClose());
    EXPECT_EQ(newcomer->textsOfType("welcome"), 0);

    // Completing the stop lets the handover go on to the release of the arm and the welcome.
    leftPort->openStop();
    ASSERT_TRUE(newcomer->waitForText("welcome"));
    EXPECT_TRUE(timeline->contains("L:release"));
    EXPECT_TRUE(container.read(vrClientConnectedProvider));
}

TEST_F(VrHeadsetLinkTest, OnlyFramesWithANewSequenceNumberAndAValidTimeDriveTheHands)
{
    connectBothArms();
    open();
    auto client = headset();
    // The reference frame: seq 5 puts the right hand at 0.1, and the ignored frames below must
    // leave it there.
    client->sendFrame(frame(5, {}, controller(0.1)));
    struct Case {
        const char *name;
        QVariantMap frame;
    };
    // The next four frames have seq 9, which would be new, so each is ignored for its one fault
    // and not for its age.
    QVariantMap noTs = frame(9, {}, controller(0.9));
    noTs.remove("ts");
    QVariantMap nanTs = frame(9, {}, controller(0.9));
    nanTs.insert("ts", std::numeric_limits<double>::quiet_NaN());
    QVariantMap noSeq = frame(9, {}, controller(0.9));
    noSeq.remove("seq");
    QVariantMap realSeq = frame(9, {}, controller(0.9));
    // A double is packed as a 64-bit real even when it has no fraction, so this reaches the link
    // as a real and not as the integer 9.
    realSeq.insert("seq", 9.0);
    const Case ignored[] = {
        {"same seq", frame(5, {}, controller(0.5))},
        {"older seq", frame(3, {}, controller(0.3))},
        {"negative seq", frame(-1, {}, controller(0.9))},
        {"no ts", noTs},
        {"ts not finite", nanTs},
        {"no seq", noSeq},
        {"real seq", realSeq},
    };
    for (const Case &item : ignored) {
        client->sendFrame(item.frame);
        ASSERT_TRUE(roundTrip(*client));
        EXPECT_EQ(handX("right"), 0.1) << item.name;
    }
    // Seq 6 is accepted although frames marked 9 came before it. An ignored frame therefore does
    // not move the last accepted number; if it did, this one would be too old.
    client->sendFrame(frame(6, {}, controller(0.6)));
    ASSERT_TRUE(roundTrip(*client));
    EXPECT_EQ(handX("right"), 0.6);
}

TEST_F(VrHeadsetLinkTest, AFaultyControllerStopsTheFrameWhereItIs)
{
    connectBothArms();
    open();
    auto client = headset();
    // The zero RotW comes with no other rotation part, so the rotation has no length. The position
    // 0.7 would show up if the hand were handled all the same.
    const QVariantMap noRotation{{"RotW", 0.0}, {"PosX", 0.7}};
    struct Case {
        const char *name;
        QVariantMap frame;
        std::optional<double> left;
        std::optional<double> right;
    };
    // The last two columns are the hands' positions after the frame, and a skipped hand keeps its
    // earlier value. The left hand is handled before the right, so a fault on the right leaves the
    // left one moved. A righthand that is not a map is noticed before either hand is handled: the
    // left stays at 0.2 from the frame before and does not become 0.3.
    const Case cases[] = {
        {"left rotation without length: neither hand", frame(1, noRotation, controller(0.1)), {}, {}},
        {"right rotation without length: left handled", frame(2, controller(0.2), noRotation), 0.2, {}},
        {"righthand not a map: neither hand", frame(3, controller(0.3), QString("x")), 0.2, {}},
        {"right \"Buttons\" a real: left handled", frame(4, controller(0.4), QVariantMap{{"Buttons", 1.0}}), 0.4, {}},
        {"both valid", frame(5, controller(0.5), controller(0.6)), 0.5, 0.6},
    };
    for (const Case &item : cases) {
        client->sendFrame(item.frame);
        ASSERT_TRUE(roundTrip(*client));
        EXPECT_EQ(handX("left"), item.left) << item.name;
        EXPECT_EQ(handX("right"), item.right) << item.name;
    }
    // The grip is held strictly above 0.7.
    client->sendFrame(frame(6, controller(0.0, 0.7), controller(0.0, 0.71)));
    ASSERT_TRUE(roundTrip(*client));
    EXPECT_FALSE(container.read(vrTriggerHoldProvider("left")));
    EXPECT_TRUE(container.read(vrTriggerHoldProvider("right")));
}

TEST_F(VrHeadsetLinkTest, PingsInJsonGetAPongAndPingsInMessagePackDoNot)
{
    open();
    auto client = headset();
    client->socket.sendTextMessage(R"({"type":"ping","n":1})");
    ASSERT_TRUE(client->waitForText("pong", 1));
    // The same JSON sent as a binary message also gets a pong; the content decides, not the kind
    // of message.
    client->socket.sendBinaryMessage(R"({"type":"ping"})");
    ASSERT_TRUE(client->waitForText("pong", 2));
    client->socket.sendBinaryMessage(messagePack(QVariantMap{{"type", "ping"}}));
    client->socket.sendTextMessage("not json");
    ASSERT_TRUE(roundTrip(*client));
    // Two answers to the JSON pings and one to the round trip's own ping. The MessagePack ping and
    // the text that is not JSON added none, and neither broke the connection.
    EXPECT_EQ(client->textsOfType("pong"), 3);
    const QJsonObject pong = client->texts.last();
    EXPECT_EQ(pong.keys(), (QStringList{"timestamp", "type"}));
    // The manual clock has not moved since, so the time stamp can be compared exactly.
    EXPECT_EQ(pong.value("timestamp").toInteger(), clock.now().toMSecsSinceEpoch());
}

TEST_F(VrHeadsetLinkTest, MessagesOverTheSizeLimitCloseTheLinkWith1009)
{
    struct Case {
        const char *name;
        QString text;
        bool closes;
    };
    // The limit is 1,048,576 bytes, and a message of exactly that size passes. It counts UTF-8
    // bytes and not characters: 400,000 Chinese characters at three bytes each make 1,200,000
    // bytes and are too many.
    const Case cases[] = {
        {"1,048,576 ASCII characters", QString(1048576, QLatin1Char('a')), false},
        {"one character more", QString(1048577, QLatin1Char('a')), true},
        {"400,000 Chinese characters", QString(400000, QChar(0x4E2D)), true},
    };
    open();
    for (const Case &item : cases) {
        // A new connection from the accepted address is taken again once the previous one is gone.
        auto client = std::make_unique<HeadsetClient>();
        ASSERT_TRUE(client->open(link->serverPort())) << item.name;
        // Needed for the first connection; later ones come from the accepted address and are taken
        // without a question.
        if (link->pendingAddress()) {
            link->acceptPending();
        }
        ASSERT_TRUE(client->waitForText("welcome")) << item.name;
        client->socket.sendTextMessage(item.text);
        if (!item.closes) {
            EXPECT_TRUE(roundTrip(*client)) << item.name;
            EXPECT_TRUE(container.read(vrClientConnectedProvider)) << item.name;
            client->socket.close();
        } else {
            ASSERT_TRUE(client->waitForClose()) << item.name;
            EXPECT_EQ(client->socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData) << item.name;
            EXPECT_EQ(client->socket.closeReason(), "message too large") << item.name;
        }
        // The next case may connect once the link has let go of this client, or it would have to
        // wait as a newcomer.
        ASSERT_TRUE(waitOnEventLoop([this] { return !container.read(vrClientConnectedProvider); }, kPatience));
    }
}

TEST_F(VrHeadsetLinkTest, ASilentLinkIsTornDownAtTheFirstCheckMoreThan25SecondsAfterItsLastMessage)
{
    open();
    // Switched on so that the end of the test can show that losing the headset also turns VR off.
    container.set(vrGlobalEnabledProvider, true);
    auto client = headset();
    clock.advance(5s);
    ASSERT_TRUE(roundTrip(*client));
    // A frame that drives nothing still counts as data.
    clock.advance(10s);
    // Seq -1 is refused as input, but the link has heard from the headset and restarts its count
    // of silence at 15 s.
    client->sendFrame(frame(-1));
    ASSERT_TRUE(roundTrip(*client));
    // 45 s: the checks at 20, 30 and 40 s saw 5, 15 and 25 s of silence (40 s without that frame).
    clock.advance(30s);
    QCoreApplication::processEvents();
    // At the 40 s check the silence is exactly 25 s, which is not yet more than the limit.
    EXPECT_TRUE(container.read(vrClientConnectedProvider));
    clock.advance(5s); // 50 s: 35 s of silence at the check
    EXPECT_FALSE(container.read(vrClientConnectedProvider));
    EXPECT_FALSE(container.read(vrGlobalEnabledProvider));
    EXPECT_TRUE(client->waitForClose());
}

TEST_F(VrHeadsetLinkTest, TheJointStreamShowsTheActiveOrElseTheOtherConnectedArm)
{
    open();
    auto client = headset();
    container.notifier(jointStatesBySlotProvider).updateAll(ArmSlot::right, joints(10));
    // No arm connected: nothing is sent, yet every tick counts.
    clock.advance(300ms);
    ASSERT_TRUE(roundTrip(*client));
    EXPECT_TRUE(client->binaries.isEmpty());

    BySlot<ArmConnection> rightOnly;
    ArmConnection::Fields fields;
    fields.serial = "SN-R";
    rightOnly.insert(ArmSlot::right, ArmConnection(fields));
    container.set(connectedArmsProvider, rightOnly);
    clock.advance(100ms);
    ASSERT_TRUE(waitOnEventLoop([&] { return client->binaries.size() == 1; }, kPatience));
    const QVariantMap message = readMessagePack(client->binaries.first()).toMap();
    // The fourth tick is the first one sent. Its number is 4 because the three silent ticks were
    // counted too.
    EXPECT_EQ(message.value("seq").toLongLong(), 4);
    // The stream gives its time in seconds, the clock in milliseconds.
    EXPECT_DOUBLE_EQ(message.value("ts").toDouble(), static_cast<double>(clock.now().toMSecsSinceEpoch()) / 1000.0);
    EXPECT_EQ(message.value("joints").toList(), (QVariantList{11.0, 12.0, 13.0, 14.0, 15.0, 16.0}));

    connectBothArms();
    container.notifier(jointStatesBySlotProvider).updateAll(ArmSlot::left, joints(20));
    clock.advance(100ms);
    ASSERT_TRUE(waitOnEventLoop([&] { return client->binaries.size() == 2; }, kPatience));
    // With both arms connected the stream changes from the right arm to the left, whose first
    // joint is 20 + 1 = 21.
    EXPECT_EQ(readMessagePack(client->binaries.last()).toMap().value("joints").toList().first().toDouble(), 21.0);
}

TEST_F(VrHeadsetLinkTest, TheBeaconGoesToBothBroadcastAddressesEverySecondOnlyWithAnAddress)
{
    open();
    // Compared byte for byte, so the order of the keys and the absence of spaces matter as well.
    const QByteArray beacon = QStringLiteral(R"({"type":"kestrix-vr-discovery","ip":"192.168.1.20","port":%1})")
                                  .arg(link->serverPort())
                                  .toUtf8();
    // Both beacons go out at the start, without waiting for the first second to pass: one to the
    // general broadcast address, one to that of the listed interface's subnet.
    ASSERT_EQ(network->sent->size(), 2);
    EXPECT_EQ(network->sent->at(0).payload, beacon);
    EXPECT_EQ(network->sent->at(0).address, QHostAddress(QHostAddress::Broadcast));
    EXPECT_EQ(network->sent->at(0).port, 8898);
    EXPECT_EQ(network->sent->at(1).address, QHostAddress("192.168.1.255"));
    EXPECT_EQ(network->sent->at(1).payload, beacon);
    clock.advance(1s);
    EXPECT_EQ(network->sent->size(), 4);
    // Closed with the page.
    link->dispose();
    clock.advance(3s);
    EXPECT_EQ(network->sent->size(), 4);
}

TEST_F(VrHeadsetLinkTest, WithoutAnAddressTheHintSaysSoTheWelcomeSaysUnknownAndNoBeaconIsSent)
{
    // Also keeps open from filling in its default interface.
    network->listingFails = true;
    open();
    EXPECT_EQ(link->connectionHint(), "未获取到可用 IP，请检查网络后重试");
    auto client = headset();
    // The headset is still accepted and welcomed; the server listens even though no address is
    // known to show.
    EXPECT_EQ(client->texts.first().value("server_ip").toString(), "未知");
    // Three seconds in which beacons would be due, so the empty list is not just a matter of
    // checking too early.
    clock.advance(3s);
    EXPECT_TRUE(network->sent->isEmpty());
}

TEST_F(VrHeadsetLinkTest, ABeaconThatCannotBindIsReportedAndTheServerKeepsRunning)
{
    // Affects the discovery socket alone. The WebSocket server binds separately, so a headset can
    // still connect and exchange messages.
    network->bindFails = true;
    open();
    EXPECT_TRUE(notices.contains("UDP 自动发现广播失败: Address in use"));
    auto client = headset();
    EXPECT_TRUE(roundTrip(*client));
}

TEST_F(VrHeadsetLinkTest, APortInUseIsTriedFiveTimesTwoSecondsApartThenReported)
{
    // Keeps the port taken for the whole test, so that no retry can succeed.
    QTcpServer occupant;
    ASSERT_TRUE(occupant.listen(QHostAddress::LocalHost));
    // Set before open, which hands this port to the link instead of zero.
    serverPort = occupant.serverPort();
    open();
    const auto failures = [this] { return logMessages().count("VR 服务启动失败"); };
    // The first attempt belongs to the start and has already failed when open returns.
    EXPECT_EQ(failures(), 1);
    for (int wait = 1; wait <= 4; ++wait) {
        // One millisecond short of two seconds nothing has happened yet; the next millisecond
        // brings the retry. In the first round the count goes from 1 to 2, and after four rounds
        // it stands at 5.
        clock.advance(1999ms);
        EXPECT_EQ(failures(), wait) << wait;
        clock.advance(1ms);
        EXPECT_EQ(failures(), wait + 1) << wait;
    }
    // Long enough for five more attempts, which shows that the link has given up.
    clock.advance(10s);
    EXPECT_EQ(failures(), 5);
    // The whole list is compared, so the single failed attempts reached the log but not the
    // operator.
    EXPECT_EQ(notices, QStringList{"WebSocket 服务器启动失败，已重试 5 次"});
    EXPECT_FALSE(container.read(vrServerRunningProvider));
}

TEST_F(VrHeadsetLinkTest, ARequestThatIsNotAWebSocketUpgradeGets400AndIsClosed)
{
    open();
    QTcpSocket plain;
    plain.connectToHost(QHostAddress::LocalHost, link->serverPort());
    ASSERT_TRUE(plain.waitForConnected(10000));
    plain.write("GET /status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray reply;
    ASSERT_TRUE(waitOnEventLoop(
        [&] {
            // The reply may come in pieces, so they are collected until the station has closed the
            // connection.
            reply += plain.readAll();
            return plain.state() == QAbstractSocket::UnconnectedState;
        },
        kPatience));
    // Picks up bytes that may still be buffered after the connection closed.
    reply += plain.readAll();
    EXPECT_TRUE(reply.startsWith("HTTP/1.1 400 Bad Request\r\n")) << reply.toStdString();
    EXPECT_TRUE(reply.endsWith("Content-Length: 0\r\nConnection: close\r\n\r\n")) << reply.toStdString();
    // The failed handshake is not offered to the operator as a waiting headset.
    EXPECT_FALSE(link->pendingAddress());
}

TEST_F(VrHeadsetLinkTest, ClosingThePageClosesTheServerAndTheHeadset)
{
    open();
    auto client = headset();
    // Noted before disposal, since the later attempt has to go to the port that was really in use.
    const quint16 port = link->serverPort();
    link->dispose();
    control->dispose();
    ASSERT_TRUE(client->waitForClose());
    QTcpSocket late;
    late.connectToHost(QHostAddress::LocalHost, port);
    // Nothing listens there any more, so the connection fails; the two seconds bound the wait if
    // no refusal comes back.
    EXPECT_FALSE(late.waitForConnected(2000));
}

} // namespace
