/*
 * Takes the communication layer from a controller's network announcement to a live session with a
 * fake controller, and then through three faulty connections. The policy yields the address, the
 * gateway on 8888 lists and selects the arm and names the bridge port, and the bridge link on 8889
 * carries the serial, the session handshake and the state stream. The connection id, epoch and
 * sequence number from the handshake feed the guard that judges later state frames. Each link is
 * disposed before the next one is opened.
 */
#include "kestrix_gui_core/communication/arm_state_message.h"
#include "kestrix_gui_core/communication/arm_state_session_guard.h"
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/operational_session_handshake.h"
#include "kestrix_gui_core/communication/request_robot_response.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/models/bridge_port.h"
#include "kestrix_gui_core/models/controller_contract_exception.h"
#include "kestrix_gui_core/providers/robot_latency_provider.h"
#include "kestrix_gui_core/utils/controller_endpoint_policy.h"

#include "support/fake_controller.h"
#include "support/qt_test_printers.h"
#include "support/task_helpers.h"
#include "support/test_address_pool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using testing::awaitFailure;
using testing::awaitTask;
using testing::FakeController;

constexpr int kWaitMs = 10'000;

WsCommunicatorTimings fastTimings()
{
    // The 50 ms heartbeat lets a latency be measured within the test, and the 300 ms close wait
    // keeps the many disposals short.
    WsCommunicatorTimings timings;
    timings.initializeTimeout = 5s;
    timings.heartbeatInterval = 50ms;
    timings.closeWait = 300ms;
    return timings;
}

// A controller on its own address of the test network: the gateway on 8888, the bridge on 8889.
std::unique_ptr<FakeController> startController(const QHostAddress &address)
{
    FakeController::Options options;
    options.address = address;
    options.gatewayPort = 8888;
    options.bridgePort = 8889;
    auto controller = std::make_unique<FakeController>(options);
    // An ASSERT cannot be used in a function that returns a value, so a failed start is recorded
    // and the test carries on to its first connection.
    EXPECT_TRUE(controller->start()) << controller->errorString().toStdString();
    return controller;
}

ControllerEndpointPolicy::TxtRecord announcement(const FakeController &controller)
{
    // Just one of the three endpoints is usable from another machine: the first is loopback and
    // the second an IPv6 link-local address. The preferred address and the plain ip list name
    // loopback as well, so a policy that trusted either would choose wrongly.
    const QJsonArray endpoints{
        QJsonObject{{"ip", "127.0.0.1"}, {"kind", "ethernet"}, {"priority", 0}},
        QJsonObject{{"ip", "fe80::1"}, {"kind", "ethernet"}, {"priority", 0}},
        QJsonObject{{"ip", controller.host()}, {"kind", "ethernet"}, {"priority", 10}},
    };
    return {{"network_schema", "2"},
            {"controller_id", controller.options().controllerId},
            {"network_endpoints", QString::fromUtf8(QJsonDocument(endpoints).toJson(QJsonDocument::Compact))},
            {"preferred_ip", "127.0.0.1"},
            {"ip", "localhost," + controller.host()}};
}

// From the announcement to a live arm: the address the policy picks, the gateway's list and selection,
// the bridge link with the serial, the session handshake, guarded state frames and the heartbeat.
TEST(ControllerLinkEndToEnd, AnnouncedControllerBecomesALiveArmSession)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    std::unique_ptr<FakeController> controller = startController(address);
    const QString serial = controller->options().serial;

    const QStringList ips = ControllerEndpointPolicy::orderedIps(announcement(*controller), QStringLiteral("::1"));
    // The controller's address appears in both the endpoints and the ip list but comes out once,
    // and the loopback address passed as the second argument is dropped too.
    ASSERT_EQ(ips, QStringList{address.toString()});
    const QString ip = ips.first();

    // Discovery: the gateway is asked for its arms and nothing else.
    std::unique_ptr<RobotCommunicator> discovery = awaitTask(createDiscoveryCommunicator(ip, 5s, fastTimings()));
    const QJsonObject armsList = awaitTask(
        requestRobotResponse(discovery.get(), QJsonObject{{"type", "list_arms"}}, {QStringLiteral("arms_list")}));
    EXPECT_NO_THROW(validateControllerContract(armsList));
    EXPECT_EQ(armsList.value("available_sns").toArray(), QJsonArray{serial});
    // The discovery link itself refuses a selection. The frame does not reach the gateway, which
    // the frame count further down confirms.
    EXPECT_TRUE(awaitFailure<RobotLinkStateException>(discovery->sendRawText(R"({"type":"select_sn"})")));
    awaitTask(discovery->dispose());

    // Selection on a gateway link of the arm (no serial announcement there).
    std::unique_ptr<RobotCommunicator> gateway =
        awaitTask(createCommunicator({{"ip", ip}, {"ws_port", "8888"}, {"serial", serial}}, false, fastTimings()));
    // Both the acknowledgement and the error are accepted as answers, so a refused selection shows
    // up at once as a wrong type and not as a timeout.
    const QJsonObject ack = awaitTask(requestRobotResponse(
        gateway.get(), QJsonObject{{"type", "select_sn"}, {"sn", serial}, {"arm_id", controller->options().armId}},
        {QStringLiteral("select_ack"), QStringLiteral("select_error")}));
    ASSERT_EQ(ack.value("type").toString(), "select_ack");
    const int bridgePort = bridgePortFromSelectAck(ack);
    EXPECT_EQ(bridgePort, 8889);
    awaitTask(gateway->dispose());
    // One list_arms from the discovery link and one select_sn from this link make two; the refused
    // raw text is not among them.
    EXPECT_EQ(controller->gatewayFrames().size(), 2);

    // The operational link: serial first, then the controller's hello and states.
    controller->setStateRate(100);
    std::unique_ptr<RobotCommunicator> link = awaitTask(createCommunicator(
        {{"ip", ip}, {"ws_port", QString::number(bridgePort)}, {"serial", serial}}, true, fastTimings()));
    const ArmOperationalSession session =
        awaitTask(waitForOperationalArmSession(link.get(), serial, kConnectSessionTimeout));
    // The serial is sent as bare text, not as JSON, and has to be the first frame on the bridge.
    EXPECT_EQ(controller->bridgeFrames().value(0), serial);
    EXPECT_EQ(session.connectionId, controller->lastConnectionId());
    EXPECT_EQ(session.resource, controller->options().resource);

    // The guard starts from the point in the state stream that the handshake reached, so its
    // checks tie the frames to this one connection and epoch.
    ArmStateSessionGuard guard(serial, session.connectionId, session.stateEpoch, session.stateSeq);
    QList<ArmStateFrameDecision> decisions;
    QObject::connect(link.get(), &RobotCommunicator::stateReceived, link.get(),
                     [&](const QJsonObject &state) { decisions.append(guard.accept(state)); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return decisions.size() >= 5; }, kWaitMs));
    for (const ArmStateFrameDecision &decision : decisions) {
        // Each frame collected so far has to be accepted; one refusal within the running epoch
        // fails the test.
        EXPECT_EQ(decision, (ArmStateFrameDecision{true, "state_frame"}));
    }
    // The controller restarts its state numbering: the guard of the old epoch refuses the frames.
    controller->setStateEpoch("epoch-2");
    const qsizetype before = decisions.size();
    // Frames of the old epoch may still be on their way when the change is made, so three more
    // decisions are awaited and only the last one is compared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return decisions.size() >= before + 3; }, kWaitMs));
    EXPECT_EQ(decisions.last(), (ArmStateFrameDecision{false, "state_epoch_mismatch"}));

    ProviderContainer container;
    link->startHeartbeat(robotLatencySink(container, ip));
    // Starting the heartbeat puts the entry for this address into the measuring state at once,
    // before an answer has come back.
    EXPECT_EQ(container.read(robotLatencyProvider(ip)).level, "检测中");
    ASSERT_TRUE(QTest::qWaitFor([&] { return container.read(robotLatencyProvider(ip)) != RobotLatency::measuring(); },
                                kWaitMs));
    const RobotLatency measured = container.read(robotLatencyProvider(ip));
    // The real delay varies from run to run, so no fixed number is expected. Rebuilding the value
    // from its own latency checks that the level matches the measured milliseconds.
    EXPECT_EQ(measured, RobotLatency::fromMilliseconds(measured.latency));
    awaitTask(link->dispose());
}

// A controller that reports another arm, then a half-enabled arm with silent joints, then drops its
// link: each is told apart by the handshake and the state stream.
TEST(ControllerLinkEndToEnd, FaultyControllerIsReportedWithItsTexts)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    std::unique_ptr<FakeController> controller = startController(address);
    const QString serial = controller->options().serial;
    const QString ip = ControllerEndpointPolicy::orderedIps(announcement(*controller)).value(0);
    ASSERT_EQ(ip, address.toString());
    // The gateway is left out in this test: the bridge port is given directly instead of being
    // taken from a selection.
    const OrderedTextMap bridge{{"ip", ip}, {"ws_port", "8889"}, {"serial", serial}};

    controller->setStateSerial("KX6A-SOMEONE-ELSE");
    controller->setStateRate(100);
    std::unique_ptr<RobotCommunicator> first = awaitTask(createCommunicator(bridge, true, fastTimings()));
    // The states arrive but carry another arm's serial, so the handshake has to fail within its
    // 500 ms, and the detail has to name the mismatch.
    const auto refused =
        awaitFailure<ArmSessionReadinessException>(waitForOperationalArmSession(first.get(), serial, 500ms));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->detail(), "state_serial_mismatch");
    awaitTask(first->dispose());

    // The session is confirmed whatever the arm's readiness; the states show what is wrong.
    controller->setStateSerial(QString());
    controller->setHalfEnabledJoints();
    controller->setInvalidJoints({5, 6});
    std::unique_ptr<RobotCommunicator> second = awaitTask(createCommunicator(bridge, true, fastTimings()));
    // The spy is attached before the handshake is awaited, so that states arriving during it are
    // recorded too.
    QSignalSpy states(second.get(), &RobotCommunicator::stateReceived);
    awaitTask(waitForOperationalArmSession(second.get(), serial, kConnectSessionTimeout));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !states.isEmpty(); }, kWaitMs));
    const QJsonObject state = states.first().first().toJsonObject();
    EXPECT_EQ(state.value("execution").toObject().value("enabled_state").toString(), "MIXED");
    // Joints 5 and 6 are silent and 4 still answers, so the text places the break between J4 and
    // J5 and counts the joints after it as affected.
    EXPECT_EQ(invalidFeedbackJointIds(state), (QList<int>{5, 6}));
    EXPECT_EQ(describeInvalidFeedbackJoints(invalidFeedbackJointIds(state)),
              "可能断连的关节链路：J4→J5（J5 及下游关节均无反馈），请检查该段线缆与供电。");
    awaitTask(second->dispose());

    // The link breaks before the controller introduces the session.
    controller->setAutoHello(false);
    std::unique_ptr<RobotCommunicator> third = awaitTask(createCommunicator(bridge, true, fastTimings()));
    auto waiting = waitForOperationalArmSession(third.get(), serial, 10s);
    // Each of the three links sends the serial once, so the third copy shows that this link has
    // reached the bridge. Dropping the links earlier could hit a connection that is still being
    // set up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->bridgeFrames().count(serial) == 3; }, kWaitMs));
    controller->dropLinks();
    const auto closed = awaitFailure<ArmSessionReadinessException>(std::move(waiting));
    ASSERT_TRUE(closed);
    // The code tells a broken link apart from a controller that merely stays silent until the 10 s
    // run out.
    EXPECT_EQ(closed->code(), "state_stream_closed");
    awaitTask(third->dispose());
}

} // namespace
} // namespace kestrix
