/*
 * Drives a real coordinator against a fake controller and checks both ends of a command: the
 * frames that reach the bridge, and the result or error code that comes back to the caller. For a
 * command, send first yields a submitted result, and handing that to observeCommand yields the
 * final one. The accepted and failures lists, filled by the coordinator's callbacks, are the
 * second channel the tests compare with those futures. Tests that expect a session command to go
 * out open the session first, and those that need a special connection or link replace the
 * coordinator before that.
 */
#include "coordinator_test_support.h"

#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// Owner used wherever the test is not about ownership.
const QString kRecovery = ArmCommandOwners::forFeature("fault_recovery");

class ArmCommandDispatchTest : public CoordinatorTest {
protected:
    // Waits in two stages, because the future from send ends once the command is submitted and the
    // controller's answer comes only through observeCommand. Not usable for read-only queries such
    // as get_status, whose send already yields the accepted result and would fail the submitted
    // check here.
    ArmCommandResult finalResultOf(const QJsonObject &command, const QString &owner = kRecovery)
    {
        const ArmCommandResult submitted = awaitTask(coordinator->send(command, owner));
        EXPECT_EQ(submitted.type(), ArmCommandResultType::submitted);
        return awaitWithin(coordinator->observeCommand(submitted));
    }

    // Builds the controller's answer by hand, for tests that drop the automatic reply. The request
    // id is echoed and the runtime id is the fake's at the moment of the call, so the reply
    // matches its request until one of them is changed on purpose.
    QString replyFor(const QJsonObject &request, const QJsonObject &fields) const
    {
        QJsonObject reply{{"type", "api_result"},
                          {"kind", "api_result"},
                          {"request_id", request.value("request_id")},
                          {"runtime_id", fake->runtimeId()}};
        // Inserting an existing key replaces its value, so a caller can also override one of the
        // default fields above.
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            reply.insert(it.key(), it.value());
        }
        return QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
    }
};

// One way an anchored command can be turned down before it is sent: the lifetimes the connection
// advertises, the command, and the error expected for that pair.
struct AnchorRefusal {
    // Becomes part of the generated test name, so it must be unique and hold just letters, digits
    // or underscores.
    const char *name;
    // Advertised lifetime for single targets such as a joint move; 0 stands for none advertised.
    qint64 discreteTtlNs;
    qint64 streamTtlNs;
    QJsonObject command;
    // Expected twice: as the code of the thrown exception and as the one entry in failures.
    const char *code;
};

class ArmCommandAnchorRefusalTest : public ArmCommandDispatchTest,
                                    public ::testing::WithParamInterface<AnchorRefusal> {};

} // namespace

TEST_F(ArmCommandDispatchTest, CommandEnvelopeCarriesTheSessionAndItsFirstSequenceIsOne)
{
    openSession();
    EXPECT_EQ(finalResultOf({{"type", "recover_fault"}}).type(), ArmCommandResultType::accepted);

    const QList<QString> frames = framesOfType("api_request");
    ASSERT_EQ(frames.size(), 1);
    // Keys are taken from the raw text because QJsonObject sorts its keys and would hide the order
    // on the wire. The list comparison is order-sensitive, so moving a field in the envelope fails
    // here as well as adding or losing one.
    EXPECT_EQ(topLevelJsonKeys(frames.first()),
              (QStringList{"protocol_version", "type", "kind", "runtime_id", "session_id", "resume_secret", "resource",
                           "serial", "owner", "request_id", "request_seq", "method", "params"}));
    const QJsonObject request = objectOf(frames.first());
    EXPECT_EQ(request.value("request_seq"), QJsonValue(1));
    EXPECT_EQ(request.value("session_id").toString(), "session-1");
    EXPECT_EQ(request.value("resume_secret").toString(), "resume-secret-1");
    // The command was sent under the fault recovery owner, yet the frame carries the shared GUI
    // prefix: the finer owner stays on the client side.
    EXPECT_EQ(request.value("owner").toString(), ArmCommandOwners::guiPrefix());
    EXPECT_EQ(request.value("method").toString(), "recover_fault");
    // The type has moved to method, which leaves params as an empty object that is still present.
    EXPECT_EQ(request.value("params").toObject(), QJsonObject());
    // An assert rather than an expect, since front() on an empty list is undefined behaviour.
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted.front().requestId(), request.value("request_id").toString());
}

TEST_F(ArmCommandDispatchTest, ReadOnlyQueriesUseTheirOwnCounterAndNeverAdvanceTheSessionSequence)
{
    openSession();
    // A query needs no observeCommand: its send completes with the controller's answer.
    const ArmCommandResult status = awaitTask(coordinator->send({{"type", "get_status"}}, kRecovery));
    EXPECT_EQ(status.type(), ArmCommandResultType::accepted);
    finalResultOf({{"type", "recover_fault"}});
    // The request_id here is an argument of the query, not the id of the frame that carries it.
    awaitTask(coordinator->send({{"type", "get_request_outcome"}, {"request_id", "abc"}}, kRecovery));
    finalResultOf({{"type", "recover_fault"}});

    const QList<QString> frames = framesOfType("api_request");
    ASSERT_EQ(frames.size(), 4);
    // Unlike a command, a query carries no session id, resume secret, resource, serial or owner.
    EXPECT_EQ(topLevelJsonKeys(frames[0]), (QStringList{"protocol_version", "type", "kind", "runtime_id", "request_id",
                                                        "request_seq", "method", "params"}));
    QList<qint64> sequences;
    for (const QString &frame : frames) {
        sequences.append(objectOf(frame).value("request_seq").toInteger());
    }
    // In sending order: status query 1, first recovery 1, outcome query 2, second recovery 2. A
    // single shared counter would give 1, 2, 3, 4, and the session would then see gaps in its own
    // sequence.
    EXPECT_EQ(sequences, (QList<qint64>{1, 1, 2, 2}));
    EXPECT_EQ(objectOf(frames[2]).value("params").toObject(), (QJsonObject{{"request_id", "abc"}}));
    // Four requests were answered but only the two recoveries are reported; queries stay out of
    // the acceptance callback.
    EXPECT_EQ(accepted.size(), 2u);
}

TEST_F(ArmCommandDispatchTest, CommandWithoutSessionFailsLocallyAndReachesTheFailureCallback)
{
    // No session is opened here, so the refusal has to come from the coordinator itself, through
    // the task returned by send and not through a later observation.
    const ArmCommandException error = failureOfTask(coordinator->send({{"type", "recover_fault"}}, kRecovery));
    EXPECT_EQ(error.code(), "session_not_ready");
    EXPECT_TRUE(error.preservesControl());
    EXPECT_EQ(failures, std::vector<QString>{"session_not_ready"});
    EXPECT_TRUE(framesOfType("api_request").isEmpty());
}

TEST_F(ArmCommandDispatchTest, AnchoredCommandsCarryTheAnchorAndLifetimeButNeverClientKeys)
{
    openSession();
    EXPECT_EQ(finalResultOf(jointMove()).type(), ArmCommandResultType::accepted);
    // The caller fixes the anchor and lifetime beforehand through the two underscore keys. They
    // steer the envelope and must not leak into params.
    const QJsonObject frozen{{"type", "set_gripper"},
                             {"target_pos", 0.02},
                             {"_frozen_anchor_id", "anchor-1"},
                             {"_frozen_valid_for_ns", qint64(300'000'000)}};
    finalResultOf(frozen);

    const QList<QString> frames = framesOfType("api_request");
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(
        topLevelJsonKeys(frames[0]),
        (QStringList{"protocol_version", "type", "kind", "runtime_id", "session_id", "resume_secret", "resource",
                     "serial", "owner", "request_id", "request_seq", "anchor_id", "valid_for_ns", "method", "params"}));
    const QJsonObject move = objectOf(frames[0]);
    EXPECT_EQ(move.value("anchor_id").toString(), fake->anchorId());
    // The move names no lifetime of its own, so it goes out with the connection's 500 ms for
    // single targets.
    EXPECT_EQ(move.value("valid_for_ns"), QJsonValue(qint64(500'000'000)));
    // Only target and requirements are left; anything else jointMove holds for the client's own
    // use must be gone.
    EXPECT_EQ(move.value("params").toObject(), (QJsonObject{{"target", jointMove().value("target")},
                                                            {"requirements", jointMove().value("requirements")}}));
    const QJsonObject gripper = objectOf(frames[1]);
    // The frozen 300 ms wins over the 500 ms that the move before it received.
    EXPECT_EQ(gripper.value("valid_for_ns"), QJsonValue(qint64(300'000'000)));
    EXPECT_EQ(gripper.value("params").toObject(), (QJsonObject{{"target_pos", 0.02}}));
}

TEST_F(ArmCommandDispatchTest, SwitchingAToolOffIsNeverTimeLimited)
{
    openSession();
    // With enable false the command goes out without anchor and lifetime, so it cannot lapse on
    // the way and leave the tool on.
    finalResultOf({{"type", "set_gripper_torque"}, {"target_tau", 0.0}, {"enable", false}});

    const QString frame = framesOfType("api_request").first();
    EXPECT_FALSE(topLevelJsonKeys(frame).contains("anchor_id"));
    EXPECT_FALSE(topLevelJsonKeys(frame).contains("valid_for_ns"));
}

TEST_F(ArmCommandDispatchTest, StreamStartWithinTheAdvertisedLifetimeSendsItInBothFields)
{
    openSession();
    // The first target holds two client clock values, produced_at_ns beside the target and
    // deadline_monotonic_ns inside it, so removal is tested at both depths.
    const QJsonObject start{{"type", "start_stream"},
                            {"target_type", "JOINT"},
                            {"first_target", QJsonObject{{"seq", 1},
                                                         {"produced_at_ns", 5},
                                                         {"target", QJsonObject{{"q_rad", QJsonArray{0, 0, 0, 0, 0, 0}},
                                                                                {"deadline_monotonic_ns", 9}}}}},
                            {"requirements", QJsonObject{}},
                            {"max_target_valid_for_ns", qint64(150'000'000)}};
    finalResultOf(start);

    const QJsonObject request = objectOf(framesOfType("api_request").first());
    // The requested 150 ms appears three times: in the envelope, and in params as valid_for_ns and
    // as the original max_target_valid_for_ns.
    EXPECT_EQ(request.value("valid_for_ns"), QJsonValue(qint64(150'000'000)));
    const QJsonObject params = request.value("params").toObject();
    EXPECT_EQ(params.value("valid_for_ns"), QJsonValue(qint64(150'000'000)));
    EXPECT_EQ(params.value("max_target_valid_for_ns"), QJsonValue(qint64(150'000'000)));
    // Both clock values are gone while seq and the joint angles are untouched.
    EXPECT_EQ(params.value("first_target").toObject(),
              (QJsonObject{{"seq", 1}, {"target", QJsonObject{{"q_rad", QJsonArray{0, 0, 0, 0, 0, 0}}}}}));
}

TEST_P(ArmCommandAnchorRefusalTest, AnchoredCommandFailsLocallyWithoutSendingAnything)
{
    const AnchorRefusal row = GetParam();
    // The lifetimes belong to the connection, so the coordinator is rebuilt around a changed one
    // before the session is opened on it.
    coordinator = makeCoordinator(connection([&row](ArmConnection::Fields &fields) {
        fields.discreteTargetTtlNs = row.discreteTtlNs;
        fields.streamTargetTtlNs = row.streamTtlNs;
    }));
    openSession();
    // Counted after the session is open, so its own traffic is left out. Counting every frame, not
    // just api_request, also catches a refusal that sends something else.
    const qsizetype framesBefore = fake->bridgeFrames().size();

    EXPECT_EQ(failureOfTask(coordinator->send(row.command, kRecovery)).code(), row.code);

    EXPECT_EQ(fake->bridgeFrames().size(), framesBefore);
    EXPECT_EQ(failures, std::vector<QString>{row.code});
    // A refused target never takes a sequence number.
    finalResultOf({{"type", "recover_fault"}});
    // The recovery goes through in each row because it needs no anchor, even where no lifetime is
    // advertised. Had the refused command taken number 1, this would read 2.
    EXPECT_EQ(objectOf(framesOfType("api_request").last()).value("request_seq"), QJsonValue(1));
    coordinator.reset();
}

// The rows sit on the edges of the lifetime rules. A joint move fails with no advertised lifetime
// (0) and with one of 6 s, which outlasts the time anchor. A stream fails when it asks for 0, and
// when it asks for 200'000'001 ns against an advertised 200'000'000, one nanosecond too many. The
// last two share the code of the first, so the row name is what tells them apart in a failed run.
INSTANTIATE_TEST_SUITE_P(
    Refusals, ArmCommandAnchorRefusalTest,
    ::testing::Values(AnchorRefusal{"NoDiscreteLifetime", 0, 200'000'000, jointMove(), "target_ttl_unadvertised"},
                      AnchorRefusal{"LifetimeLongerThanTheAnchorWindow", 6'000'000'000, 200'000'000, jointMove(),
                                    "device_time_anchor_expired"},
                      AnchorRefusal{"StreamWithZeroLifetime", 500'000'000, 200'000'000,
                                    QJsonObject{{"type", "start_stream"},
                                                {"target_type", "JOINT"},
                                                {"first_target", QJsonObject{{"seq", 1}, {"target", QJsonObject{}}}},
                                                {"max_target_valid_for_ns", 0}},
                                    "target_ttl_unadvertised"},
                      AnchorRefusal{"StreamLongerThanAdvertised", 500'000'000, 200'000'000,
                                    QJsonObject{{"type", "start_stream"},
                                                {"target_type", "JOINT"},
                                                {"first_target", QJsonObject{{"seq", 1}, {"target", QJsonObject{}}}},
                                                {"max_target_valid_for_ns", qint64(200'000'001)}},
                                    "target_ttl_unadvertised"}),
    [](const ::testing::TestParamInfo<AnchorRefusal> &info) { return std::string(info.param.name); });

TEST_F(ArmCommandDispatchTest, ResultTimeOutReachesWatchersAndTheFailureCallbackAndTheLateReplyIsDropped)
{
    openSession();
    // The reply is late, not lost: it arrives about 200 ms after the wait has ended, which leaves
    // time to check the timeout first.
    fake->setReplyFault("recover_fault", {.delay = fastTimings().replyTimeout + 200ms});
    const ArmCommandResult submitted = awaitTask(coordinator->send({{"type", "recover_fault"}}, kRecovery));
    const SharedFuture<ArmCommandResult> outcome = coordinator->observeCommand(submitted);

    EXPECT_EQ(failureOf(outcome).code(), "command_result_timeout");
    // The callback can run slightly after the observed future fails, so the list is waited for,
    // not read at once.
    ASSERT_TRUE(waitUntil([&] { return !failures.empty(); }));
    EXPECT_EQ(failures, std::vector<QString>{"command_result_timeout"});

    // Created after the timeout, so the next message it records is the late reply.
    QSignalSpy replies(link.get(), &RobotCommunicator::rawMessageReceived);
    ASSERT_TRUE(replies.wait(1000));
    // Gives continuations queued by the late reply a chance to run; without it the checks below
    // could pass just because nothing had been handled yet.
    QCoreApplication::processEvents();
    EXPECT_TRUE(accepted.empty());
    // Still one entry: the late reply neither turns the failure into an acceptance nor reports it
    // again.
    EXPECT_EQ(failures.size(), 1u);

    // With the default reply behaviour back, a new command succeeds, so the timeout has left
    // nothing behind that blocks the next one.
    fake->setReplyFault("recover_fault", {});
    EXPECT_EQ(finalResultOf({{"type", "recover_fault"}}).type(), ArmCommandResultType::accepted);
}

TEST_F(ArmCommandDispatchTest, EachReplyWaitKeepsItsOwnLimitWhileOtherRequestsComeAndGo)
{
    openSession();
    const std::chrono::milliseconds limit = fastTimings().replyTimeout;
    // Answered in time: its limit is still pending when the slow ones start.
    EXPECT_EQ(finalResultOf({{"type", "recover_fault"}}).type(), ArmCommandResultType::accepted);
    // Both slow commands get replies 300 ms past the limit, so each must end by its own timeout.
    fake->setReplyFault("recover_fault", {.delay = limit + 300ms});

    // Read before the send, so the elapsed time can only be longer than the real wait. A result
    // below the limit therefore proves that the wait ended too early.
    const auto firstSent = std::chrono::steady_clock::now();
    const SharedFuture<ArmCommandResult> first =
        coordinator->observeCommand(awaitTask(coordinator->send({{"type", "recover_fault"}}, kRecovery)));
    // A request that starts and finishes between the two slow ones; completing it must not cancel
    // or shorten either wait.
    EXPECT_EQ(awaitTask(coordinator->send({{"type", "get_status"}}, kRecovery)).type(), ArmCommandResultType::accepted);
    const auto secondSent = std::chrono::steady_clock::now();
    const SharedFuture<ArmCommandResult> second =
        coordinator->observeCommand(awaitTask(coordinator->send({{"type", "recover_fault"}}, kRecovery)));

    EXPECT_EQ(failureOf(first).code(), "command_result_timeout");
    EXPECT_GE(std::chrono::steady_clock::now() - firstSent, limit);
    EXPECT_EQ(failureOf(second).code(), "command_result_timeout");
    // Measured from the second send. If the first command's expiry also ended this wait, the
    // elapsed time would fall short of the limit by the gap between the two sends.
    EXPECT_GE(std::chrono::steady_clock::now() - secondSent, limit);
}

TEST_F(ArmCommandDispatchTest, DuplicateReplyIsIgnored)
{
    openSession();
    // The controller answers once but the reply is delivered twice, with the same request id.
    fake->setReplyFault("recover_fault", {.duplicate = true});
    EXPECT_EQ(finalResultOf({{"type", "recover_fault"}}).type(), ArmCommandResultType::accepted);
    QSignalSpy replies(link.get(), &RobotCommunicator::rawMessageReceived);
    // The return value is ignored on purpose: the second copy may have arrived before the spy
    // existed. The call mainly keeps the event loop running for up to 100 ms.
    replies.wait(100);
    EXPECT_EQ(accepted.size(), 1u);
    EXPECT_TRUE(failures.empty());
}

TEST_F(ArmCommandDispatchTest, AcceptanceThatArrivesJustBeforeARuntimeChangeIsNotApplied)
{
    openSession();
    // The automatic reply is suppressed so that the test can send it after the restart hook is
    // connected.
    fake->setReplyFault("recover_fault", {.drop = true});
    const ArmCommandResult submitted =
        awaitTask(coordinator->send({{"type", "recover_fault"}}, ArmCommandOwners::forFeature("fault_recovery")));
    const SharedFuture<ArmCommandResult> outcome = coordinator->observeCommand(submitted);
    const QJsonObject request = awaitRequest("recover_fault");

    // The runtime restarts in the same turn as the reply is read, before the waiting command resumes.
    const QString restarted = QStringLiteral("fedcba9876543210fedcba9876543210");
    const QString requestId = request.value("request_id").toString();
    // Matching on the request id keeps other messages from triggering the restart. The handler
    // captures locals by reference, so the outcome has to be awaited before the test body ends.
    QObject::connect(link.get(), &RobotCommunicator::rawMessageReceived, coordinator.get(), [&](const QString &text) {
        if (text.contains(requestId)) {
            fake->setRuntimeId(restarted);
            coordinator->invalidateForRuntimeChange(restarted, "epoch-2");
        }
    });
    // The reply text is built before the restart and so carries the old runtime id, which is still
    // valid when it is sent. Only the change made while it is being delivered turns it down.
    fake->sendToBridge(replyFor(request, {{"result", "accepted"}}));

    // The restart wins over an acceptance that has already been read; applying it would credit the
    // new runtime with a command it never took.
    EXPECT_EQ(failureOf(outcome).code(), "runtime_restarted");
    EXPECT_TRUE(accepted.empty());
}

TEST_F(ArmCommandDispatchTest, ControllerRejectionsBecomeExceptionsWithTheirReason)
{
    openSession();
    // Stays in force for all three commands below, each of which gets a handwritten reply.
    fake->setReplyFault("set_gripper", {.drop = true});
    const ArmCommandResult submitted =
        awaitTask(coordinator->send({{"type", "set_gripper"}, {"target_pos", 0.01}}, kRecovery));
    const QJsonObject request = awaitRequest("set_gripper");

    // Here the refusal is a disposition with a nested error, and the code inside that error
    // becomes the exception's code.
    fake->sendToBridge(
        replyFor(request, {{"disposition", "REJECTED"}, {"error", QJsonObject{{"code", "ik_unreachable"}}}}));
    const ArmCommandException rejected = failureOf(coordinator->observeCommand(submitted));
    EXPECT_EQ(rejected.code(), "ik_unreachable");
    EXPECT_EQ(rejected.resultType(), ArmCommandResultType::rejected);
    EXPECT_EQ(rejected.requestId(), request.value("request_id").toString());
    EXPECT_EQ(rejected.connectionScope(), QString());
    EXPECT_TRUE(rejected.isCandidateRejection());
    // The report runs in the sender's continuation, which can follow the observed result; a newer command sent
    // before it would make the refusal stale and unreported.
    ASSERT_TRUE(waitUntil([&] { return failures.size() == 1; }));

    const ArmCommandResult second =
        awaitTask(coordinator->send({{"type", "set_gripper"}, {"target_pos", 0.01}}, kRecovery));
    // The other form of refusal, a plain result without a reason, falls back to the generic
    // command_rejected.
    fake->sendToBridge(replyFor(awaitRequest("set_gripper", 2), {{"result", "rejected"}}));
    EXPECT_EQ(failureOf(coordinator->observeCommand(second)).code(), "command_rejected");
    ASSERT_TRUE(waitUntil([&] { return failures.size() == 2; }));

    const ArmCommandResult third =
        awaitTask(coordinator->send({{"type", "set_gripper"}, {"target_pos", 0.01}}, kRecovery));
    const QJsonObject foreign = awaitRequest("set_gripper", 3);
    // The request id is right and the result is accepted, but the runtime id is swapped for 32
    // times the letter e. The identity is checked before the result counts, so this ends as a
    // failure.
    fake->sendToBridge(
        QString(replyFor(foreign, {{"result", "accepted"}})).replace(fake->runtimeId(), QString(32, 'e')));
    EXPECT_EQ(failureOf(coordinator->observeCommand(third)).code(), "invalid_command_result_identity");
    ASSERT_TRUE(waitUntil([&] { return failures.size() == 3; }));
    // One entry for each command, in sending order; the waits in between are what make that order
    // certain.
    EXPECT_EQ(failures,
              (std::vector<QString>{"ik_unreachable", "command_rejected", "invalid_command_result_identity"}));
}

TEST_F(ArmCommandDispatchTest, ResultParsingFollowsTheResultKinds)
{
    // Calls the parser directly, so no session or pending command is needed and just the shape of
    // the reply matters.
    const auto parse = [this](const QJsonObject &reply) {
        return ArmCommandCoordinatorTestPeer::parseCommandResult(*coordinator, reply);
    };
    const QJsonObject base{{"request_id", "r1"}, {"runtime_id", fake->runtimeId()}};

    // The answer may come under disposition, in capitals, in place of result; reason is then taken
    // from the top level.
    QJsonObject disposition = base;
    disposition.insert("disposition", "REJECTED");
    disposition.insert("reason", "BUSY");
    const ArmCommandResult rejected = parse(disposition);
    EXPECT_EQ(rejected.type(), ArmCommandResultType::rejected);
    EXPECT_EQ(rejected.reason(), QString("BUSY"));

    QJsonObject completed = base;
    completed.insert("result", "completed");
    completed.insert("epoch", 4);
    completed.insert("seq", 9);
    // The sequence is the string "7". The last malformed reply below has the number 3 in the same
    // place and is refused.
    completed.insert("operation_id", QJsonObject{{"runtime_id", fake->runtimeId()}, {"sequence", "7"}});
    const ArmCommandResult done = parse(completed);
    EXPECT_EQ(done.type(), ArmCommandResultType::completed);
    EXPECT_EQ(done.epoch(), 4);
    EXPECT_EQ(done.seq(), 9);
    EXPECT_TRUE(done.validOperationId().has_value());

    // A session result is valid without a runtime id. The first malformed reply lacks it too, but
    // has no such kind and fails.
    const QJsonObject sessionResult{{"kind", "session_result"}, {"request_id", "r2"}, {"result", "accepted"}};
    EXPECT_EQ(parse(sessionResult).type(), ArmCommandResultType::accepted);

    // Each entry breaks one rule: no runtime id, an unknown result, an unknown disposition, a
    // numeric request id, and an operation id whose sequence is not a string.
    const std::vector<QJsonObject> malformed{
        QJsonObject{{"request_id", "r3"}, {"result", "accepted"}},
        QJsonObject{{"request_id", "r4"}, {"runtime_id", "x"}, {"result", "maybe"}},
        QJsonObject{{"request_id", "r5"}, {"runtime_id", "x"}, {"disposition", "PENDING"}},
        QJsonObject{{"request_id", 5}, {"runtime_id", "x"}, {"result", "accepted"}},
        QJsonObject{{"request_id", "r6"},
                    {"runtime_id", "x"},
                    {"result", "accepted"},
                    {"operation_id", QJsonObject{{"runtime_id", "x"}, {"sequence", 3}}}},
    };
    for (const QJsonObject &reply : malformed) {
        try {
            parse(reply);
            // Records the failure without leaving the loop, so the remaining replies are still
            // tried.
            ADD_FAILURE() << "parsed " << QJsonDocument(reply).toJson().toStdString();
        } catch (const ArmCommandException &error) {
            EXPECT_EQ(error.code(), "invalid_command_result");
        }
    }
}

TEST_F(ArmCommandDispatchTest, AcceptedPhysicalCommandWithoutOperationIdIsUnknown)
{
    openSession();
    fake->setReplyFault("enable_hold", {.drop = true});
    const ArmCommandResult submitted = awaitTask(coordinator->send({{"type", "enable_hold"}}, kRecovery));
    // The reply is positive but names no operation. For a physical command that is not enough:
    // nothing would identify the motion afterwards, so the caller gets an error in place of an
    // acceptance.
    fake->sendToBridge(replyFor(awaitRequest("enable_hold"), {{"result", "accepted"}}));
    EXPECT_EQ(failureOf(coordinator->observeCommand(submitted)).code(), "operation_id_unknown");
}

TEST_F(ArmCommandDispatchTest, ObservationOfAnOldRuntimeOrAnEvictedCommandFails)
{
    openSession();
    const ArmCommandResult oldest = awaitTask(coordinator->send({{"type", "recover_fault"}}, kRecovery));
    // Together with the oldest command this makes one more than the limit, just enough to push the
    // oldest out.
    for (qsizetype index = 0; index < ArmCommandCoordinator::kObservedResultLimit; ++index) {
        awaitTask(coordinator->send({{"type", "recover_fault"}}, kRecovery));
    }
    EXPECT_EQ(failureOf(coordinator->observeCommand(oldest)).code(), "command_observation_expired");

    // The same evicted id with an epoch one higher. It yields runtime_restarted and not
    // command_observation_expired, so the epoch is compared before the id is looked up.
    const ArmCommandResult stale(oldest.requestId(), ArmCommandResultType::submitted, oldest.epoch() + 1, oldest.seq());
    EXPECT_EQ(failureOf(coordinator->observeCommand(stale)).code(), "runtime_restarted");
    // A result that is no longer submitted is already final and is handed back unchanged, even
    // though its id was evicted and it has no epoch.
    const ArmCommandResult answered(oldest.requestId(), ArmCommandResultType::accepted);
    EXPECT_EQ(awaitWithin(coordinator->observeCommand(answered)), answered);
}

TEST_F(ArmCommandDispatchTest, EachRevisionReachesTheFailureCallbackOnce)
{
    const ArmCommandException busy(QStringLiteral("transport_send_failed"));
    // Read once and passed to both attempts, so the second throw belongs to a revision that has
    // already been reported.
    const qint64 revision = ArmCommandCoordinatorTestPeer::feedbackRevision(*coordinator);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_THROW(ArmCommandCoordinatorTestPeer::rethrowCommandError(*coordinator, busy, revision),
                     ArmCommandException);
    }
    EXPECT_EQ(failures, std::vector<QString>{"transport_send_failed"});

    // These codes mean that the command was withdrawn, not that it failed. The caller still gets
    // the exception, but the failure callback stays silent.
    for (const char *silent : {"motion_command_cancelled", "command_revoked", "request_cancelled"}) {
        EXPECT_THROW(
            ArmCommandCoordinatorTestPeer::rethrowCommandError(*coordinator, ArmCommandException(silent), std::nullopt),
            ArmCommandException);
    }
    EXPECT_EQ(failures.size(), 1u);
}

TEST_F(ArmCommandDispatchTest, PoseLimitsNeedTheTfLimitsContract)
{
    // Removes the one capability that a speed-limited pose move depends on; the session itself
    // still opens normally.
    coordinator = makeCoordinator(connection([](ArmConnection::Fields &fields) { fields.tfLimitsContract.reset(); }));
    openSession();
    // The pose target together with max_vel is what calls for the contract.
    QJsonObject poseMove{{"type", "move_once"},
                         {"target", QJsonObject{{"type", "POSE"}}},
                         {"requirements", QJsonObject{}},
                         {"max_vel", 0.2}};
    EXPECT_EQ(failureOfTask(coordinator->send(poseMove, kRecovery)).code(), "tf_limits_capability_missing");
    EXPECT_TRUE(framesOfType("api_request").isEmpty());
    coordinator.reset();
}

TEST_F(ArmCommandDispatchTest, InvalidCommandIsRefusedBeforeAnythingHappens)
{
    openSession();
    // The unknown type is refused although a session is open, and the refusal still reaches the
    // failure callback.
    EXPECT_EQ(failureOfTask(coordinator->send({{"type", "move"}}, kRecovery)).code(), "invalid_command_type");
    EXPECT_EQ(failures, std::vector<QString>{"invalid_command_type"});
    EXPECT_TRUE(framesOfType("api_request").isEmpty());
}

TEST_F(ArmCommandDispatchTest, SubmitActsUnderTheManualJointOwner)
{
    GatedLink gated(link.get());
    coordinator = makeCoordinator(connection(), &gated);
    openSession();
    // Closed only after the session is open, because the frames that open it must pass through the
    // same link.
    gated.hold();
    // Shared and not awaited: the command cannot finish while its write is held, so waiting here
    // would stall the test.
    const SharedFuture<ArmCommandResult> blocking = share(coordinator->send({{"type", "recover_fault"}}, kRecovery));
    coordinator->submit(jointMove());
    // Releasing the manual joint owner cancels the move that is still waiting. It works only if
    // submit filed the move under that owner, which is what the test is after.
    awaitTask(coordinator->releaseOwner(ArmCommandOwners::manualJoint()));
    gated.release();

    EXPECT_EQ(awaitWithin(coordinator->observeCommand(awaitWithin(blocking))).type(), ArmCommandResultType::accepted);
    // The move was dropped before anything was written, and that counts as a cancellation, so
    // failures stays empty too.
    EXPECT_TRUE(requestsFor("move_once").isEmpty());
    EXPECT_TRUE(failures.empty());
    // The recovery's acceptance is not reported: a newer command was submitted after it.
    EXPECT_TRUE(accepted.empty());

    // The same call without a release does go out, so it was the release that stopped the first
    // one.
    coordinator->submit(jointMove());
    awaitRequest("move_once");
    EXPECT_TRUE(failures.empty());
    // The coordinator holds a pointer to the local gated link and must be gone before that link is
    // destroyed at the end of the body.
    coordinator.reset();
}

TEST_F(ArmCommandDispatchTest, RefusedWriteFailsTheCommandOnceAndTheNextCommandGoesOut)
{
    GatedLink gated(link.get());
    coordinator = makeCoordinator(connection(), &gated);
    openSession();

    // Refused at once and refused after the write was held back: both end the same way.
    for (const bool held : {false, true}) {
        // Emptied for each pass, so that exactly one report per refused command can be checked.
        failures.clear();
        gated.refuseWrites(true);
        if (held) {
            // With the gate closed the refusal comes only at release, while the command is already
            // waiting on its write.
            gated.hold();
        }
        const SharedFuture<ArmCommandResult> refused = share(coordinator->send({{"type", "recover_fault"}}, kRecovery));
        gated.release();
        EXPECT_EQ(failureOf(refused).code(), "transport_send_failed") << held;
        EXPECT_EQ(failures, std::vector<QString>{"transport_send_failed"}) << held;
    }
    EXPECT_TRUE(requestsFor("recover_fault").isEmpty());

    gated.refuseWrites(false);
    EXPECT_EQ(finalResultOf({{"type", "recover_fault"}}).type(), ArmCommandResultType::accepted);
    EXPECT_EQ(requestsFor("recover_fault").size(), 1);
    // This is the entry left from the second pass; the successful command added none.
    EXPECT_EQ(failures, std::vector<QString>{"transport_send_failed"});
    coordinator.reset();
}

TEST(ArmRequestChannelIds, AreThirtyTwoLowerCaseHexDigitsThatNeverRepeat)
{
    // More ids than one draw of the secure source serves, so refills are crossed too.
    constexpr int kIds = 1000;
    const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    QSet<QString> ids;
    QSet<QChar> digits;
    for (int index = 0; index < kIds; ++index) {
        const QString id = ArmRequestChannel::nextRequestId();
        ASSERT_TRUE(form.match(id).hasMatch()) << id.toStdString();
        ids.insert(id);
        for (const QChar digit : id) {
            digits.insert(digit);
        }
    }
    // A set drops duplicates, so its size equals the number of draws only if no id came up twice.
    EXPECT_EQ(ids.size(), kIds);
    // About 32,000 digits are drawn, so a missing one points to a faulty conversion and not to
    // chance.
    EXPECT_EQ(digits.size(), 16);
}
