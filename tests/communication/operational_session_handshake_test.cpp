/*
 * Exercises the handshake that turns a hello and a first matching state into an
 * ArmOperationalSession. The first tests feed frame texts straight into onFrame() and read the
 * returned session, the last reason and the invalid joints; hello(), state() and stateFrame()
 * build valid messages of which a case changes single fields. The later tests run
 * waitForOperationalArmSession() over a real link to the fake controller and check how a timeout
 * or a closed link is reported. In both parts a state counts only after an accepted hello, and it
 * has to name the same serial and bridge connection.
 */
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/operational_session_handshake.h"

#include "support/fake_controller.h"
#include "support/qt_test_printers.h"
#include "support/task_helpers.h"

#include <QElapsedTimer>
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

// Shared by the handshake, the hello, the states and the controller options, so the default
// messages agree and a mismatch appears only where a case writes another serial.
const QString kSerial = QStringLiteral("KX6A-000123");

// The compact form starts directly with the brace. That matters, because a frame with a space
// before the brace is ignored by the handshake.
QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QJsonObject hello(const QJsonObject &changes = {})
{
    // The resource is padded with spaces on purpose: the accepted session must hold "arm/left".
    // The anchor's 5,000,000,000 ns do not fit in 32 bits, hence the qint64.
    QJsonObject message{
        {"type", "session_hello"},
        {"protocol_version", 3},
        {"serial", kSerial},
        {"resource", " arm/left "},
        {"connection_id", "conn-1"},
        {"runtime_id", "0123456789abcdef0123456789abcdef"},
        {"eef_name", "gripper_standard"},
        {"capabilities", QJsonObject{{"discrete_target_ttl_ns", 500000000},
                                     {"stream_target_ttl_ns", 200000000},
                                     {"initial_joint_positions_rad", QJsonArray{0, -0.5, 1, 0, 0.5, 0}},
                                     {"tf_limits_contract", "kestrix.tf_limits.v1"}}},
        {"time_anchor",
         QJsonObject{{"anchor_id", "anchor-7"}, {"device_t_anchor", 123456789}, {"valid_for_ns", qint64(5000000000)}}},
        {"motion_limits", QJsonObject{{"cartesian", QJsonObject{{"max_vel", 0.5},
                                                                {"max_acc", 1.0},
                                                                {"max_jerk", 5.0},
                                                                {"max_omega", 1.0},
                                                                {"max_alpha", 2.0},
                                                                {"max_beta", 10.0}}}}},
    };
    // A change replaces a whole top-level field and is not merged into it, so a case that passes
    // its own capabilities also loses the default lifetimes. QJsonValue() writes null and keeps
    // the key; a test that needs a key to be absent must remove it.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        message.insert(it.key(), it.value());
    }
    return message;
}

QJsonObject state(const QJsonObject &changes = {})
{
    // Serial and connection id agree with hello(), so this state completes a handshake unless a
    // case changes it. It has no joints, which leaves the list of invalid joints empty.
    QJsonObject message{{"type", "full_arm_state"}, {"serial_number", kSerial}, {"bridge_connection_id", "conn-1"},
                        {"state_epoch", "epoch-1"}, {"state_seq", 41},          {"operational", true}};
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        message.insert(it.key(), it.value());
    }
    return message;
}

QString stateFrame(const QJsonObject &inner, const QJsonObject &envelopeChanges = {})
{
    // The inner state travels as JSON text inside a string field, so it is encoded twice. The
    // envelope names no connection by default, and the id inside the state then decides.
    QJsonObject envelope{{"type", "state_frame"}, {"frame", json(inner)}};
    for (auto it = envelopeChanges.begin(); it != envelopeChanges.end(); ++it) {
        envelope.insert(it.key(), it.value());
    }
    return json(envelope);
}

TEST(OperationalSessionHandshake, HelloThenMatchingStateCompletesWithTheSession)
{
    OperationalSessionHandshake handshake(kSerial);
    EXPECT_EQ(handshake.lastReason(), "session_hello_missing");
    // An accepted hello does not yet give a session; it only moves the reason on to what is still
    // missing, the state.
    EXPECT_FALSE(handshake.onFrame(json(hello())));
    EXPECT_EQ(handshake.lastReason(), "operational_state_missing");
    const std::optional<ArmOperationalSession> session = handshake.onFrame(stateFrame(state()));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->connectionId, "conn-1");
    EXPECT_EQ(session->resource, "arm/left");
    // Epoch and sequence number come from the state, the other fields from the hello.
    EXPECT_EQ(session->stateEpoch, "epoch-1");
    EXPECT_EQ(session->stateSeq, 41);
    EXPECT_EQ(session->runtimeId, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(session->eefName, "gripper_standard");
    EXPECT_EQ(session->anchorId, "anchor-7");
    EXPECT_EQ(session->deviceTAnchor, 123456789);
    EXPECT_EQ(session->validForNs, 5000000000);
    EXPECT_EQ(session->discreteTargetTtlNs, 500000000);
    EXPECT_EQ(session->streamTargetTtlNs, 200000000);
    EXPECT_EQ(session->tfLimitsContract, "kestrix.tf_limits.v1");
    EXPECT_EQ(session->cartesianLimits.value("max_beta"), 10.0);
    EXPECT_EQ(session->cartesianLimits.size(), 6);
    EXPECT_EQ(session->initialJointPositionsRad, (QList<double>{0, -0.5, 1, 0, 0.5, 0}));
}

TEST(OperationalSessionHandshake, AbsentOptionalFieldsReadAsEmpty)
{
    // The keys are really removed here, not set to null. Missing texts then read as empty and
    // missing numbers as 0, while the limits contract and the initial joint positions become
    // nullopt, so "not given" can be told from a value.
    QJsonObject bare = hello();
    for (const char *key : {"runtime_id", "eef_name", "capabilities", "time_anchor", "motion_limits"}) {
        bare.remove(key);
    }
    OperationalSessionHandshake handshake(kSerial);
    handshake.onFrame(json(bare));
    const auto session = handshake.onFrame(stateFrame(state()));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->runtimeId, "");
    EXPECT_EQ(session->eefName, "");
    EXPECT_EQ(session->anchorId, "");
    EXPECT_EQ(session->deviceTAnchor, 0);
    EXPECT_EQ(session->discreteTargetTtlNs, 0);
    EXPECT_EQ(session->tfLimitsContract, std::nullopt);
    EXPECT_TRUE(session->cartesianLimits.isEmpty());
    EXPECT_EQ(session->initialJointPositionsRad, std::nullopt);
}

TEST(OperationalSessionHandshake, HelloFieldsOfOtherShapesAreLeftOut)
{
    // An optional field of the wrong shape is dropped without failing the handshake. Five joint
    // positions are not accepted in place of six, nor is a text among them. One limit at zero
    // discards all six Cartesian limits, not just that one. A null eef_name falls back to the name
    // inside the capabilities.
    const struct {
        const char *name;
        QJsonObject changes;
        std::function<void(const ArmOperationalSession &)> check;
    } rows[] = {
        {"five initial joint positions",
         {{"capabilities", QJsonObject{{"initial_joint_positions_rad", QJsonArray{0, 0, 0, 0, 0}}}}},
         [](const auto &session) { EXPECT_EQ(session.initialJointPositionsRad, std::nullopt); }},
        {"a non-finite initial joint position",
         {{"capabilities", QJsonObject{{"initial_joint_positions_rad", QJsonArray{0, 0, 0, 0, 0, "NaN"}}}}},
         [](const auto &session) { EXPECT_EQ(session.initialJointPositionsRad, std::nullopt); }},
        {"the end-effector name from the capabilities",
         {{"eef_name", QJsonValue()}, {"capabilities", QJsonObject{{"eef_name", "screwdriver"}}}},
         [](const auto &session) { EXPECT_EQ(session.eefName, "screwdriver"); }},
        {"a limits contract that is not a text",
         {{"capabilities", QJsonObject{{"tf_limits_contract", 1}}}},
         [](const auto &session) { EXPECT_EQ(session.tfLimitsContract, std::nullopt); }},
        {"Cartesian limits with one limit at zero",
         {{"motion_limits", QJsonObject{{"cartesian", QJsonObject{{"max_vel", 0.5},
                                                                  {"max_acc", 1.0},
                                                                  {"max_jerk", 5.0},
                                                                  {"max_omega", 1.0},
                                                                  {"max_alpha", 2.0},
                                                                  {"max_beta", 0}}}}}},
         [](const auto &session) { EXPECT_TRUE(session.cartesianLimits.isEmpty()); }},
        {"a time anchor that is not an object",
         {{"time_anchor", "anchor-7"}},
         [](const auto &session) {
             EXPECT_EQ(session.anchorId, "");
             EXPECT_EQ(session.validForNs, 0);
         }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row needs a fresh handshake, since an accepted hello stays in force and would carry
        // its fields into the next row.
        OperationalSessionHandshake handshake(kSerial);
        handshake.onFrame(json(hello(row.changes)));
        const auto session = handshake.onFrame(stateFrame(state()));
        // The check dereferences the session, so a row without one has to stop here; this also
        // ends the rows after it.
        ASSERT_TRUE(session);
        row.check(*session);
    }
}

TEST(OperationalSessionHandshake, RejectedHellosLeaveTheirReason)
{
    // Types are strict: a version "3" as text and a connection id 7 as a number are both refused.
    // Connection ids may have at most 256 characters, must not be blank and must not contain
    // control characters such as tab or DEL.
    const struct {
        const char *name;
        QJsonObject changes;
        const char *reason;
    } rows[] = {
        {"protocol version 2", {{"protocol_version", 2}}, "unsupported_session_protocol"},
        {"protocol version as text", {{"protocol_version", "3"}}, "unsupported_session_protocol"},
        {"another serial", {{"serial", "KX6A-999"}}, "session_serial_mismatch"},
        {"no resource", {{"resource", QJsonValue()}}, "session_resource_missing"},
        {"a blank resource", {{"resource", "   "}}, "session_resource_missing"},
        {"a connection id of 257 characters", {{"connection_id", QString(257, u'c')}}, "invalid_session_id"},
        {"a connection id with a tab", {{"connection_id", "conn\t1"}}, "invalid_session_id"},
        {"a connection id with DEL", {{"connection_id", QStringLiteral("conn\u007F")}}, "invalid_session_id"},
        {"a blank connection id", {{"connection_id", "  "}}, "invalid_session_id"},
        {"a numeric connection id", {{"connection_id", 7}}, "invalid_session_id"},
    };
    for (const auto &row : rows) {
        OperationalSessionHandshake handshake(kSerial);
        handshake.onFrame(json(hello(row.changes)));
        EXPECT_EQ(handshake.lastReason(), row.reason) << row.name;
        // A rejected hello counts as no hello at all. The state that follows is therefore refused
        // as coming too early, and its reason overwrites the one the hello left.
        EXPECT_FALSE(handshake.onFrame(stateFrame(state()))) << row.name;
        EXPECT_EQ(handshake.lastReason(), "state_received_before_session_hello") << row.name;
    }
    // The upper edge of the length rule: 256 characters pass, while 257 are refused in the table
    // above.
    OperationalSessionHandshake longest(kSerial);
    longest.onFrame(json(hello({{"connection_id", QString(256, u'c')}})));
    EXPECT_EQ(longest.lastReason(), "operational_state_missing");
}

TEST(OperationalSessionHandshake, LaterHellosMustKeepTheResource)
{
    // A single handshake is used throughout, so each step depends on which hello was accepted
    // last: conn-1, then still conn-1 after the two ignored hellos, then conn-2.
    OperationalSessionHandshake handshake(kSerial);
    handshake.onFrame(json(hello()));
    // Another resource is ignored, and a rejection after an accepted hello changes no reason.
    handshake.onFrame(json(hello({{"resource", "arm/right"}, {"connection_id", "conn-9"}})));
    EXPECT_EQ(handshake.lastReason(), "operational_state_missing");
    // The accepted resource was trimmed; a hello must name it exactly as accepted.
    handshake.onFrame(json(hello({{"connection_id", "conn-8"}})));
    // hello() names the resource with its spaces, which is not equal to the trimmed "arm/left", so
    // conn-8 was never taken over. The session still belongs to conn-1 and a state from conn-8
    // does not match.
    EXPECT_FALSE(handshake.onFrame(stateFrame(state({{"bridge_connection_id", "conn-8"}}))));
    EXPECT_EQ(handshake.lastReason(), "bridge_connection_mismatch");
    // The same resource with a new connection id replaces the session; states must follow it.
    handshake.onFrame(
        json(hello({{"resource", "arm/left"}, {"connection_id", "conn-2"}, {"capabilities", QJsonValue()}})));
    // state() names conn-1. Had the last hello been ignored like the two before, this state would
    // have completed the session.
    EXPECT_FALSE(handshake.onFrame(stateFrame(state())));
    EXPECT_EQ(handshake.lastReason(), "bridge_connection_mismatch");
    const auto session = handshake.onFrame(stateFrame(state({{"bridge_connection_id", "conn-2"}})));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->connectionId, "conn-2");
    // Without a capabilities object the second hello keeps the advertised lifetimes.
    EXPECT_EQ(session->discreteTargetTtlNs, 500000000);
    // Unlike the lifetimes, the initial joint positions are not kept from the first hello when the
    // second has no capabilities.
    EXPECT_EQ(session->initialJointPositionsRad, std::nullopt);
}

TEST(OperationalSessionHandshake, StatesAreJudgedInOrder)
{
    // The joints column shows the order of the checks. A state of another serial leaves no joints
    // behind, because it is refused before they are read. A state of another bridge link is
    // refused only after its joint 2 was noted as invalid.
    const struct {
        const char *name;
        QString frame;
        const char *reason;
        QList<int> joints;
    } rows[] = {
        {"another state type", stateFrame(state({{"type", "pose_state"}})), "unexpected_state_type", {}},
        {"another serial",
         stateFrame(state(
             {{"serial_number", "KX6A-2"}, {"joints", QJsonArray{QJsonObject{{"can_id", 2}, {"valid", false}}}}})),
         "state_serial_mismatch",
         {}},
        {"another bridge link",
         stateFrame(state({{"bridge_connection_id", "conn-2"},
                           {"joints", QJsonArray{QJsonObject{{"can_id", 2}, {"valid", false}}}}})),
         "bridge_connection_mismatch",
         {2}},
        {"an empty epoch", stateFrame(state({{"state_epoch", ""}})), "invalid_state_identity", {}},
        {"a sequence as text", stateFrame(state({{"state_seq", "41"}})), "invalid_state_identity", {}},
        {"no sequence", stateFrame(state({{"state_seq", QJsonValue()}})), "invalid_state_identity", {}},
    };
    for (const auto &row : rows) {
        OperationalSessionHandshake handshake(kSerial);
        handshake.onFrame(json(hello()));
        EXPECT_FALSE(handshake.onFrame(row.frame)) << row.name;
        EXPECT_EQ(handshake.lastReason(), row.reason) << row.name;
        EXPECT_EQ(handshake.lastInvalidJoints(), row.joints) << row.name;
    }
}

TEST(OperationalSessionHandshake, EnvelopeNamesTheLinkBeforeTheComparison)
{
    OperationalSessionHandshake handshake(kSerial);
    handshake.onFrame(json(hello()));
    // The id in the envelope takes precedence over the one in the state. Here the inner conn-1
    // would match but the envelope's conn-other does not; below, the envelope's conn-1 outweighs
    // the inner "stale".
    EXPECT_FALSE(handshake.onFrame(stateFrame(state(), {{"bridge_connection_id", "conn-other"}})));
    EXPECT_EQ(handshake.lastReason(), "bridge_connection_mismatch");
    EXPECT_TRUE(handshake.onFrame(
        stateFrame(state({{"bridge_connection_id", "stale"}}), {{"bridge_connection_id", "conn-1"}})));
}

TEST(OperationalSessionHandshake, AFirstStateWithEveryJointSilentStillCompletes)
{
    // All six joints report invalid feedback, operational is false and the sequence number is 0.
    // None of this holds the session back: 0 is a valid number, and the silent joints are only
    // listed.
    QJsonArray joints;
    for (int id = 1; id <= 6; ++id) {
        joints.append(QJsonObject{{"can_id", id}, {"valid", false}});
    }
    OperationalSessionHandshake handshake(kSerial);
    handshake.onFrame(json(hello()));
    const auto session =
        handshake.onFrame(stateFrame(state({{"state_seq", 0}, {"operational", false}, {"joints", joints}})));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->stateSeq, 0);
    EXPECT_EQ(handshake.lastInvalidJoints(), (QList<int>{1, 2, 3, 4, 5, 6}));
}

TEST(OperationalSessionHandshake, FramesThatAreNotMessagesAreIgnored)
{
    // One handshake takes all the frames, so a frame that changed any state would show in the
    // reason of its own step or a later one. The pong is valid JSON but of a type that plays no
    // part here.
    OperationalSessionHandshake handshake(kSerial);
    for (const QString frame :
         {"KX6A-000123", " {\"type\":\"session_hello\"}", "[1]", "{broken", R"({"type":"pong","timestamp":1})"}) {
        EXPECT_FALSE(handshake.onFrame(frame));
        EXPECT_EQ(handshake.lastReason(), "session_hello_missing");
    }
}

// --- through a real link

class OperationalSessionWaitTest : public ::testing::Test {
protected:
    // Only starts the controller. The link is opened later through open(), so a test can first
    // script the hello, the states or the invalid joints, before the connection triggers any of
    // them.
    void SetUp() override
    {
        FakeController::Options options;
        options.gatewayPort = 0;
        options.serial = kSerial;
        _controller = std::make_unique<FakeController>(options);
        ASSERT_TRUE(_controller->start()) << _controller->errorString().toStdString();
    }

    void TearDown() override
    {
        // The link is missing when a test ended before open(), for example because the controller
        // did not start.
        if (_link) {
            awaitTask(_link->dispose());
        }
    }

    // Connects to the bridge port and returns a plain pointer. The fixture keeps ownership, so the
    // pointer must not be deleted and is not to be used after TearDown(). A second call would
    // replace the link and invalidate the first pointer.
    RobotCommunicator *open()
    {
        WsCommunicatorTimings timings;
        timings.initializeTimeout = 3s;
        timings.closeWait = 200ms;
        const OrderedTextMap robot{
            {"ip", "127.0.0.1"}, {"ws_port", QString::number(_controller->bridgePort())}, {"serial", kSerial}};
        _link = awaitTask(createCommunicator(robot, true, timings));
        return _link.get();
    }

    std::unique_ptr<FakeController> _controller;
    std::unique_ptr<RobotCommunicator> _link;
};

TEST_F(OperationalSessionWaitTest, ControllerHelloAndFirstStateMakeTheSessionOperational)
{
    // The next state gets number 100. The check below asks for at least 100 instead of exactly
    // 100, because at 50 states a second some may pass before the session is complete.
    _controller->setStateSeq(99);
    _controller->setStateRate(50);
    RobotCommunicator *link = open();
    const ArmOperationalSession session = awaitTask(waitForOperationalArmSession(link, kSerial, 5s));
    EXPECT_EQ(session.connectionId, _controller->lastConnectionId());
    EXPECT_EQ(session.resource, "arm/left");
    EXPECT_EQ(session.stateEpoch, "epoch-1");
    EXPECT_GE(session.stateSeq, 100);
    EXPECT_EQ(session.runtimeId, _controller->runtimeId());
    // The wait never writes to the link: the serial announcement is all the controller got.
    EXPECT_EQ(_controller->bridgeFrames(), QStringList{kSerial});
}

TEST_F(OperationalSessionWaitTest, StateBeforeTheHelloEndsInTheHandshakeText)
{
    _controller->setAutoHello(false);
    RobotCommunicator *link = open();
    // Waits for the link's announcement, so the controller has a connected peer before it is told
    // to send the state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_controller->bridgeFrames().isEmpty(); }, 10'000));
    _controller->sendStateFrameNow();
    const auto error = awaitFailure<ArmSessionReadinessException>(waitForOperationalArmSession(link, kSerial, 300ms));
    ASSERT_TRUE(error);
    // The code says how the wait ended, here by timeout, and the detail is the last reason the
    // handshake left. The text for the user follows from the detail, which is why timeouts can
    // read differently.
    EXPECT_EQ(error->code(), "state_sync_timeout");
    EXPECT_EQ(error->detail(), "state_received_before_session_hello");
    EXPECT_EQ(describeArmSessionReadinessError(*error),
              "设备控制栈没有完成 protocol-v3 会话握手，请使用与当前 GUI 兼容的固件版本。");
}

TEST_F(OperationalSessionWaitTest, OldProtocolHelloTimesOutWithTheProtocolText)
{
    // No states are streamed in this test, so nothing overwrites the reason left by the rejected
    // hello and it is still there at the timeout.
    _controller->setHelloOverrides({{"protocol_version", 2}});
    RobotCommunicator *link = open();
    const auto error = awaitFailure<ArmSessionReadinessException>(waitForOperationalArmSession(link, kSerial, 300ms));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), "state_sync_timeout");
    EXPECT_EQ(error->detail(), "unsupported_session_protocol");
    EXPECT_EQ(error->message(), "设备控制栈会话协议版本不兼容，当前 GUI 需要 protocol-v3。");
}

TEST_F(OperationalSessionWaitTest, StatesAfterARejectedHelloAreNotLookedInto)
{
    _controller->setHelloOverrides({{"protocol_version", 2}});
    _controller->setInvalidJoints({5, 6});
    // The stream makes the difference to the test before: the first state after the rejected hello
    // replaces the protocol reason. As no hello was accepted, the invalid joints 5 and 6 are not
    // collected either.
    _controller->setStateRate(50);
    RobotCommunicator *link = open();
    const auto error = awaitFailure<ArmSessionReadinessException>(waitForOperationalArmSession(link, kSerial, 300ms));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->detail(), "state_received_before_session_hello");
    EXPECT_TRUE(error->invalidFeedbackJoints().isEmpty());
}

TEST_F(OperationalSessionWaitTest, SilentJointsOfAnotherLinkAddTheJointHint)
{
    _controller->setInvalidJoints({4, 5, 6});
    RobotCommunicator *link = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_controller->bridgeFrames().isEmpty(); }, 10'000));
    // A state of this arm that names another bridge link: judged for its joints, then refused.
    _controller->sendToBridge(FakeController::stateFrameEnvelope(_controller->fullArmState("conn-old"), "conn-old"));
    const auto error = awaitFailure<ArmSessionReadinessException>(waitForOperationalArmSession(link, kSerial, 300ms));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->detail(), "bridge_connection_mismatch");
    EXPECT_EQ(error->invalidFeedbackJoints(), (QList<int>{4, 5, 6}));
    // The hint is added on a new line after the reason's own text. Joints 4, 5 and 6 are silent,
    // an unbroken run down to the last joint, so the break is placed between J3 and J4.
    EXPECT_EQ(error->message(), "设备状态来自另一条传输连接，请重新连接设备。\n"
                                "可能断连的关节链路：J3→J4（J4 及下游关节均无反馈），请检查该段线缆与供电。");
}

TEST_F(OperationalSessionWaitTest, WrongSerialStatesTimeOutWithTheSerialText)
{
    // Only the states carry the other serial. The hello still matches, so the handshake gets as
    // far as judging the states.
    _controller->setStateSerial("KX6A-OTHER");
    _controller->setStateRate(50);
    RobotCommunicator *link = open();
    const auto error = awaitFailure<ArmSessionReadinessException>(waitForOperationalArmSession(link, kSerial, 300ms));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->detail(), "state_serial_mismatch");
    EXPECT_EQ(error->message(), "设备返回的序列号与所选机械臂不一致，请重新搜索并选择正确设备。");
}

TEST_F(OperationalSessionWaitTest, DroppedLinkEndsTheWaitAsClosed)
{
    _controller->setAutoHello(false);
    RobotCommunicator *link = open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !_controller->bridgeFrames().isEmpty(); }, 10'000));
    // The limit of 10 seconds is well above the 5 seconds allowed below, so a wait that merely ran
    // into its timeout would fail the test.
    auto waiting = waitForOperationalArmSession(link, kSerial, 10s);
    _controller->dropLinks();
    QElapsedTimer clock;
    clock.start();
    const auto error = awaitFailure<ArmSessionReadinessException>(std::move(waiting));
    ASSERT_TRUE(error);
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(error->code(), "state_stream_closed");
    // A closed link gives no handshake reason, although the hello was still missing; the code
    // alone selects the message.
    EXPECT_EQ(error->detail(), std::nullopt);
    EXPECT_EQ(error->message(), "机械臂状态连接已关闭，请检查设备控制进程。");
}

TEST_F(OperationalSessionWaitTest, ListenerIsGoneWhenTheWaitReturns)
{
    _controller->setStateRate(100);
    RobotCommunicator *link = open();
    awaitTask(waitForOperationalArmSession(link, kSerial, 5s));
    // Only this reader stays; the wait's own listener was released before it returned.
    QSignalSpy frames(link, &RobotCommunicator::rawMessageReceived);
    // The link outlives the wait and goes on delivering states to other readers.
    EXPECT_TRUE(frames.wait(5000));
    // Each wait starts its own handshake and remembers nothing of the earlier one. A caller
    // therefore has to keep the session from the first wait, since a repeated wait on an open link
    // runs into its timeout.
    const auto again = awaitFailure<ArmSessionReadinessException>(waitForOperationalArmSession(link, kSerial, 200ms));
    ASSERT_TRUE(again);
    // A second wait on the same link sees no new hello: it only has states before a hello.
    EXPECT_EQ(again->detail(), "state_received_before_session_hello");
}

TEST(OperationalSessionLimits, ConnectAndMaintenanceWaitsAreBounded)
{
    // The values are fixed here, so changing either constant means changing this test as well.
    EXPECT_EQ(kConnectSessionTimeout, 15s);
    EXPECT_EQ(kMaintenanceSessionTimeout, 10s);
}

} // namespace
} // namespace kestrix
