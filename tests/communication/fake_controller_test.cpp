// The fake controller is the peer of every link, session and command test: these cases pin down that it
// answers the controller's wire messages as a controller does.
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/request_robot_response.h"
#include "kestrix_gui_core/utils/ordered_json_object.h"

#include "support/fake_controller.h"
#include "support/qt_test_printers.h"
#include "support/task_helpers.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using testing::awaitTask;
using testing::FakeController;

// No test passes this id into Options, so it has to equal the id the fake controller uses by
// itself; openSession with 32 times "f" shows that another id is answered with runtime_mismatch.
const QString kRuntime = QStringLiteral("0123456789abcdef0123456789abcdef");

// Fixture that joins a real communicator to the bridge port of a fake controller. Requests are
// built as wire text and go through exchange(), which pairs each with its answer by request id.
// openSession() has to run before command(), because it stores the session id and secret that
// command() sends; query() needs neither.
class FakeControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeController::Options options;
        // Port 0 conventionally leaves the choice to the system, which is why the ports in use are
        // read back from the controller after start().
        options.gatewayPort = 0;
        _controller = std::make_unique<FakeController>(options);
        ASSERT_TRUE(_controller->start()) << _controller->errorString().toStdString();
        WsCommunicatorTimings timings;
        timings.closeWait = 200ms;
        _link = awaitTask(createCommunicator(
            {{"ip", "127.0.0.1"}, {"ws_port", QString::number(_controller->bridgePort())}, {"serial", options.serial}},
            true, timings));
        // Waits until the controller has received the link's first frame, so a test body starts
        // with a connection that is known on both sides. The 10 seconds are an upper bound, not a
        // delay.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !_controller->bridgeFrames().isEmpty(); }, 10'000));
    }

    void TearDown() override { awaitTask(_link->dispose()); }

    // Sends one control-session frame as written and returns the answer to its request id.
    QJsonObject exchange(const QString &frame, const QString &answerType)
    {
        // The id is read back out of the text, so a test can pass a frame written in any form,
        // even a deliberately wrong one, and still have its answer found.
        const QString requestId = QJsonDocument::fromJson(frame.toUtf8()).object().value("request_id").toString();
        // The spy exists before the frame is sent, so an answer that arrives while the send is
        // awaited is captured as well.
        QSignalSpy frames(_link.get(), &RobotCommunicator::rawMessageReceived);
        awaitTask(_link->sendRawText(frame));
        QJsonObject answer;
        const bool answered = QTest::qWaitFor(
            [&] {
                // Each check scans all captured frames from the start. Type and request id must
                // both match, since states and time anchors can arrive on the same link between
                // request and answer.
                for (const QList<QVariant> &arguments : frames) {
                    const QJsonObject object = QJsonDocument::fromJson(arguments.first().toString().toUtf8()).object();
                    if (object.value("type").toString() == answerType && object.value("request_id") == requestId) {
                        answer = object;
                        return true;
                    }
                }
                return false;
            },
            5000);
        // ASSERT_TRUE cannot be used in a function that returns a value. After a timeout the test
        // goes on with an empty object, so later checks on the answer's fields usually fail as
        // well.
        EXPECT_TRUE(answered) << frame.toStdString();
        return answer;
    }

    // Counts up before use and pads to 32 characters, so the first id is 31 zeros and a 1.
    // Commands, queries and session frames share the counter, which keeps ids unique within one
    // test.
    QString nextRequestId() { return QString::number(++_requests).rightJustified(32, u'0'); }

    QJsonObject openSession(const QString &runtimeId = kRuntime)
    {
        // OrderedJsonObject keeps the keys in the order written here. That order is part of the
        // wire form: the same fields in sorted order are answered with malformed_request.
        const QJsonObject opened = exchange(OrderedJsonObject{{"protocol_version", 3},
                                                              {"type", "session_open"},
                                                              {"serial", "KX6A-000123"},
                                                              {"resource", "arm/left"},
                                                              {"owner", "gui"},
                                                              {"runtime_id", runtimeId},
                                                              {"request_id", nextRequestId()}}
                                                .toJsonText(),
                                            "session_result");
        // Both members are overwritten even when the open is refused. A field the answer lacks
        // reads as empty text, so later commands would then carry no session.
        _sessionId = opened.value("session_id").toString();
        _secret = opened.value("resume_secret").toString();
        return opened;
    }

    // Id and secret are parameters instead of being taken from the members, so a test can present
    // a wrong secret. The members stay as they are, whatever the answer.
    QJsonObject resume(const QString &sessionId, const QString &secret)
    {
        return exchange(OrderedJsonObject{{"protocol_version", 3},
                                          {"type", "resume"},
                                          {"serial", "KX6A-000123"},
                                          {"resource", "arm/left"},
                                          {"owner", "gui"},
                                          {"session_id", sessionId},
                                          {"resume_secret", secret},
                                          {"runtime_id", kRuntime},
                                          {"request_id", nextRequestId()}}
                            .toJsonText(),
                        "session_result");
    }

    // A command of the open session; physical ones travel with the controller's current anchor.
    QJsonObject command(const QString &method, const QJsonObject &params = {}, const QString &anchorId = {})
    {
        // The sequence number rises with each command. Setting _commandSeq back to 0 makes the
        // next command send 1 again, which is how the replay case is made.
        OrderedJsonObject frame{
            {"protocol_version", 3},         {"type", "api_request"},       {"kind", "api_request"},
            {"runtime_id", kRuntime},        {"session_id", _sessionId},    {"resume_secret", _secret},
            {"resource", "arm/left"},        {"serial", "KX6A-000123"},     {"owner", "gui"},
            {"request_id", nextRequestId()}, {"request_seq", ++_commandSeq}};
        // Only these two methods carry an anchor and a lifetime, here 500,000,000 ns or half a
        // second. They are inserted before method and params to keep the wire order. An empty
        // anchorId selects the current anchor, so an empty anchor cannot be sent through this
        // helper.
        if (method == u"move_once" || method == u"enable_hold") {
            frame.insert("anchor_id", anchorId.isEmpty() ? _controller->anchorId() : anchorId);
            frame.insert("valid_for_ns", qint64(500'000'000));
        }
        frame.insert("method", method);
        frame.insert("params", params);
        return exchange(frame.toJsonText(), "api_result");
    }

    // Queries carry no session id or secret and count in their own sequence, so polling an
    // operation does not use up command numbers.
    QJsonObject query(const QString &method, const QJsonObject &params = {})
    {
        return exchange(OrderedJsonObject{{"protocol_version", 3},
                                          {"type", "api_request"},
                                          {"kind", "api_request"},
                                          {"runtime_id", kRuntime},
                                          {"request_id", nextRequestId()},
                                          {"request_seq", ++_querySeq},
                                          {"method", method},
                                          {"params", params}}
                            .toJsonText(),
                        "api_result");
    }

    // Members are destroyed in reverse order of declaration, so the link goes before the
    // controller it is connected to.
    std::unique_ptr<FakeController> _controller;
    std::unique_ptr<RobotCommunicator> _link;
    int _requests = 0;
    qint64 _commandSeq = 0;
    qint64 _querySeq = 0;
    QString _sessionId;
    QString _secret;
};

TEST_F(FakeControllerTest, OpensAndResumesControlSessions)
{
    const QJsonObject opened = openSession();
    EXPECT_EQ(opened.value("result").toString(), "accepted");
    EXPECT_TRUE(opened.value("fence_confirmed").toBool());
    EXPECT_EQ(opened.value("runtime_id").toString(), kRuntime);
    EXPECT_FALSE(_sessionId.isEmpty());
    EXPECT_FALSE(_secret.isEmpty());
    EXPECT_TRUE(opened.value("time_anchor").isObject());

    // Resuming with the right secret keeps the session id instead of handing out a new one.
    const QJsonObject resumed = resume(_sessionId, _secret);
    EXPECT_EQ(resumed.value("result").toString(), "accepted");
    EXPECT_EQ(resumed.value("session_id").toString(), _sessionId);

    EXPECT_EQ(resume(_sessionId, "guessed").value("reason").toString(), "wrong_session");
    EXPECT_EQ(openSession(QString(32, u'f')).value("reason").toString(), "runtime_mismatch");
    // The scripted refusal applies to resume even with an id and secret from the session; the
    // openSession() that follows is still accepted.
    _controller->setResumeRefusal("resume_window_expired");
    const QJsonObject refused = resume(_sessionId, _secret);
    EXPECT_EQ(refused.value("result").toString(), "rejected");
    EXPECT_EQ(refused.value("reason").toString(), "resume_window_expired");
    EXPECT_EQ(openSession().value("result").toString(), "accepted");
    // Wrong secrets, foreign runtime ids and scripted refusals are answers to well-formed frames,
    // so none of them counts as a contract violation.
    EXPECT_TRUE(_controller->contractViolations().isEmpty());
}

TEST_F(FakeControllerTest, RefusesControlSessionFramesOfTheWrongForm)
{
    // Qt's own JSON object writes its keys sorted, which is not the wire order.
    const QJsonObject sorted{{"protocol_version", 3},        {"type", "session_open"}, {"serial", "KX6A-000123"},
                             {"resource", "arm/left"},       {"owner", "gui"},         {"runtime_id", kRuntime},
                             {"request_id", nextRequestId()}};
    // The sorted text starts with "owner" instead of "protocol_version"; the fields are otherwise
    // those of openSession(). The refusal still names the request id, or exchange() would not find
    // it.
    const QJsonObject refused =
        exchange(QString::fromUtf8(QJsonDocument(sorted).toJson(QJsonDocument::Compact)), "session_result");
    EXPECT_EQ(refused.value("reason").toString(), "malformed_request");
    ASSERT_EQ(_controller->contractViolations().size(), 1);

    openSession();
    const QJsonObject replayed = command("recover_fault");
    EXPECT_EQ(replayed.value("result").toString(), "accepted");
    // The first recover_fault was sent with number 1, and after this reset the second one is sent
    // with 1 again. The enable_hold below then gets number 2, so it is judged by its anchor and
    // not refused as a replay.
    _commandSeq = 0;
    EXPECT_EQ(command("recover_fault").value("reason").toString(), "replayed_sequence");
    // The anchor id has to be read before the renewal, which makes another anchor the current one.
    const QString staleAnchor = _controller->anchorId();
    _controller->renewTimeAnchor();
    EXPECT_EQ(command("enable_hold", {}, staleAnchor).value("reason").toString(), "time_anchor_not_current");
    // Still the one violation from the sorted frame: a replayed number and an outdated anchor are
    // refused without being recorded.
    EXPECT_EQ(_controller->contractViolations().size(), 1);
}

TEST_F(FakeControllerTest, CommandsBecomeOperationsThatEndAfterTheScriptedPolls)
{
    openSession();
    // The operation stays RUNNING for two polls. The stop confirmation set next follows one poll
    // after the final state, so state and stop_state change at different polls.
    _controller->setOperationScript(2, "SUCCEEDED", true);
    _controller->setStopConfirmationDelay(1);
    const QJsonObject accepted = command("move_once", {{"target", QJsonObject{{"type", "JOINT"}}}});
    EXPECT_EQ(accepted.value("result").toString(), "accepted");
    const QJsonObject id = accepted.value("operation_id").toObject();
    EXPECT_EQ(id.value("runtime_id").toString(), kRuntime);
    EXPECT_FALSE(id.value("sequence").toString().isEmpty());

    QStringList states;
    QStringList stops;
    // Progress follows the number of queries, not time. Polls 1 and 2 give RUNNING, poll 3
    // SUCCEEDED with the stop still PENDING, and poll 4 the first CONFIRMED; poll 5 shows that
    // both values then hold.
    for (int poll = 0; poll < 5; ++poll) {
        const QJsonObject snapshot = query("get_operation", {{"operation_id", id}}).value("snapshot").toObject();
        EXPECT_EQ(snapshot.value("knowledge").toString(), "KNOWN");
        states.append(snapshot.value("state").toString());
        stops.append(snapshot.value("execution").toObject().value("stop_state").toString());
    }
    EXPECT_EQ(states, (QStringList{"RUNNING", "RUNNING", "SUCCEEDED", "SUCCEEDED", "SUCCEEDED"}));
    EXPECT_EQ(stops, (QStringList{"PENDING", "PENDING", "PENDING", "CONFIRMED", "CONFIRMED"}));

    // An operation the controller does not know still gets a snapshot in its answer; only its
    // knowledge field tells that nothing is known.
    const QJsonObject unknown =
        query("get_operation", {{"operation_id", QJsonObject{{"runtime_id", kRuntime}, {"sequence", "999"}}}});
    EXPECT_EQ(unknown.value("snapshot").toObject().value("knowledge").toString(), "UNKNOWN");
    EXPECT_TRUE(_controller->contractViolations().isEmpty());
}

TEST_F(FakeControllerTest, CancelRejectAndDisableAct)
{
    openSession();
    // With 100 polls to go, the operation is still running when the cancel arrives, so CANCELED
    // can only come from the cancel.
    _controller->setOperationScript(100, "SUCCEEDED", true);
    const QJsonObject id = command("move_once").value("operation_id").toObject();
    EXPECT_EQ(command("cancel_operation", {{"operation_id", id}}).value("operation_id").toObject(), id);
    EXPECT_EQ(query("get_operation", {{"operation_id", id}}).value("snapshot").toObject().value("state").toString(),
              "CANCELED");

    _controller->rejectMethod("move_once", "NOT_ENABLED");
    const QJsonObject rejected = command("move_once");
    EXPECT_EQ(rejected.value("result").toString(), "rejected");
    EXPECT_EQ(rejected.value("reason").toString(), "NOT_ENABLED");

    command("disable");
    // The spy starts after the disable was answered, and the state frame is requested after that,
    // so the state examined reflects the disable.
    QSignalSpy states(_link.get(), &RobotCommunicator::stateReceived);
    _controller->sendStateFrameNow();
    ASSERT_TRUE(states.wait(5000));
    const QJsonObject state = states.first().first().toJsonObject();
    EXPECT_EQ(state.value("execution").toObject().value("enabled_state").toString(), "DISABLED");
    EXPECT_TRUE(_controller->contractViolations().isEmpty());
}

TEST_F(FakeControllerTest, StreamsStatesAndTimeAnchorsOfTheSession)
{
    QSignalSpy frames(_link.get(), &RobotCommunicator::rawMessageReceived);
    QSignalSpy states(_link.get(), &RobotCommunicator::stateReceived);
    // This one renewal leads to the "anchor-2" expected below; another renewal before the last
    // captured state would break that check.
    _controller->renewTimeAnchor();
    _controller->setTimeAnchorInterval(20ms);
    _controller->setStateRate(100);
    // Several states are needed because the first and the last are compared: the sequence number
    // must have grown between them.
    ASSERT_TRUE(QTest::qWaitFor([&] { return states.size() >= 3; }, 10'000));
    const QJsonObject state = states.last().first().toJsonObject();
    EXPECT_EQ(state.value("bridge_connection_id").toString(), _controller->lastConnectionId());
    EXPECT_EQ(state.value("bridge_session_id").toString(), "bridge-session-1");
    EXPECT_EQ(state.value("anchor_id").toString(), "anchor-2");
    EXPECT_EQ(state.value("joints").toArray().size(), 6);
    EXPECT_GT(state.value("state_seq").toInteger(),
              states.first().first().toJsonObject().value("state_seq").toInteger());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // The search is on the raw text without spaces, so it depends on the controller
            // writing compact JSON.
            return std::any_of(frames.begin(), frames.end(), [](const QList<QVariant> &arguments) {
                return arguments.first().toString().contains(R"("type":"time_anchor")");
            });
        },
        10'000));
}

TEST(FakeControllerGateway, AnswersTheConnectFlowsRequests)
{
    FakeController::Options options;
    options.gatewayPort = 0;
    FakeController controller(options);
    ASSERT_TRUE(controller.start());
    WsCommunicatorTimings timings;
    timings.closeWait = 200ms;
    // The link is opened on the gateway port with the flag false, where the bridge fixture passes
    // true.
    auto gateway = awaitTask(createCommunicator(
        {{"ip", "127.0.0.1"}, {"ws_port", QString::number(controller.gatewayPort())}, {"serial", options.serial}},
        false, timings));
    // The set names each answer type that may end the request. For select_sn it holds both the
    // acknowledgement and the error, so a refusal comes back as an answer to inspect.
    const auto ask = [&](const QJsonObject &request, QSet<QString> types) {
        return awaitTask(requestRobotResponse(gateway.get(), request, std::move(types), 5s));
    };
    const QJsonObject profile = ask({{"type", "get_product_profile"}}, {"product_profile"});
    EXPECT_EQ(profile.value("product_profile").toObject().value("product_kind").toString(), "pelbay");
    const QJsonObject endEffector =
        ask({{"type", "get_end_effector_config"}, {"request_id", "custom-1"}, {"sn", options.serial}},
            {"end_effector_config"});
    EXPECT_EQ(endEffector.value("status").toString(), "ready");
    EXPECT_EQ(endEffector.value("request_id").toString(), "custom-1");
    // The whole object is compared, so an additional field in the error would fail the test too.
    const QJsonObject wrong = ask({{"type", "select_sn"}, {"sn", "KX6A-NOPE"}}, {"select_ack", "select_error"});
    EXPECT_EQ(wrong, (QJsonObject{{"type", "select_error"}, {"reason", "invalid_sn"}}));
    controller.setReplyFault("select_sn", {false, 100ms});
    const QJsonObject ack = ask({{"type", "select_sn"}, {"sn", options.serial}}, {"select_ack", "select_error"});
    EXPECT_EQ(ack.value("status").toString(), "started");
    // The acknowledgement carries the bridge port, the one the fixture above connects to for
    // control sessions.
    EXPECT_EQ(ack.value("bridge_port").toInt(), controller.bridgePort());
    // There is no fixture here, so the link is closed by hand while the controller is still alive.
    awaitTask(gateway->dispose());
}

} // namespace
} // namespace kestrix
