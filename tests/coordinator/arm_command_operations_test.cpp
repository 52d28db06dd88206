/*
 * These tests run a coordinator against a fake controller and check how it follows an operation
 * after the controller has accepted it, through to a confirmed stop, success, cancellation,
 * timeout or owner release. A typical test scripts how many polls the operation stays unfinished,
 * obtains an operation through acceptedOperation() or startTerminalMove(), then compares the
 * outcome with the get_operation frames the fake received. The script has to be set before the
 * command is sent, because it decides how soon the waits end. The last tests instead feed
 * hand-made replies, state frames and events to the coordinator to check how it matches identities
 * and when a rejected move keeps the earlier target.
 */
#include "coordinator_test_support.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

const QString kTeaching = ArmCommandOwners::forFeature("trajectory_teaching");

// The session is opened in SetUp, so the tests can send at once and may expect the fake's first
// session name, "session-1", in their frames and events.
class ArmCommandOperationsTest : public CoordinatorTest {
protected:
    void SetUp() override
    {
        CoordinatorTest::SetUp();
        openSession();
    }

    // An operation the controller accepted (a gripper command), with the given owner.
    QJsonObject acceptedOperation(const QString &owner = kTeaching)
    {
        // send() resolves once the command is submitted, which says nothing yet about the
        // controller's answer. The operation id comes with the second result, from
        // observeCommand().
        const ArmCommandResult submitted =
            awaitTask(coordinator->send({{"type", "set_gripper"}, {"target_pos", 0.01}}, owner));
        const ArmCommandResult result = awaitWithin(coordinator->observeCommand(submitted));
        // A helper that returns a value cannot use an ASSERT macro, so a missing id is recorded as
        // a failure and an empty object is returned to the caller.
        EXPECT_TRUE(result.validOperationId().has_value());
        return result.validOperationId().value_or(QJsonObject());
    }

    // Goes through the test peer to start a move that resolves only when its operation has ended
    // or the limit has passed. The shared future lets a test keep the move pending while it
    // queries or cancels the operation.
    SharedFuture<ArmCommandResult> startTerminalMove(std::chrono::milliseconds limit, const QString &owner = kTeaching)
    {
        return share(ArmCommandCoordinatorTestPeer::sendTerminalCommand(*coordinator, jointMove(), limit, owner));
    }

    // Returns the raw frame text, not parsed objects: QJsonObject sorts its keys, so the order of
    // fields on the wire can be checked only on the text.
    QList<QString> pollFrames() const
    {
        QList<QString> polls;
        for (const QString &frame : framesOfType("api_request")) {
            if (objectOf(frame).value("method").toString() == u"get_operation") {
                polls.append(frame);
            }
        }
        return polls;
    }
};

// One row of the stop-wait test: the state the fake is scripted to end in, and the error flag and
// reason the result must then report.
struct TerminalSnapshot {
    const char *state;
    bool hasOperationError;
    std::optional<QString> reason;
};

class ArmCommandStopWaitTest : public ArmCommandOperationsTest,
                               public ::testing::WithParamInterface<TerminalSnapshot> {};

} // namespace

TEST_F(ArmCommandOperationsTest, PollsTheSnapshotAtTheIntervalUntilTheStopIsConfirmed)
{
    // The two settings add up to the poll count checked below: three polls before the terminal
    // state, two more until the stop is confirmed, and the one that sees both, so 3 + 2 + 1 = 6.
    fake->setOperationScript(3, "SUCCEEDED", true);
    fake->setStopConfirmationDelay(2);
    const QJsonObject operation = acceptedOperation();
    QList<qint64> pollTimes;
    QElapsedTimer clock;
    clock.start();
    // Arrival is timed at the fake, so the test measures the spacing the controller sees and not
    // the coordinator's own timer.
    QObject::connect(fake.get(), &FakeController::bridgeFrameReceived, [&](const QString &frame) {
        if (objectOf(frame).value("method").toString() == u"get_operation") {
            pollTimes.append(clock.elapsed());
        }
    });

    const ArmOperationStopResult stopped = awaitTask(coordinator->waitForOperationStopped(operation, kTeaching));

    EXPECT_EQ(stopped.state(), "SUCCEEDED");
    EXPECT_FALSE(stopped.hasOperationError());
    const QList<QString> polls = pollFrames();
    ASSERT_EQ(polls.size(), 6);
    // The list comparison covers both the set and the order of the fields, so adding or moving a
    // field in the poll request fails here.
    EXPECT_EQ(topLevelJsonKeys(polls.first()),
              (QStringList{"protocol_version", "type", "kind", "runtime_id", "request_id", "request_seq", "session_id",
                           "resume_secret", "owner", "method", "params"}));
    for (qsizetype index = 0; index < polls.size(); ++index) {
        const QJsonObject poll = objectOf(polls[index]);
        // Poll numbers start at 1 even though a gripper command went out earlier in the same
        // session, so that command does not shift the polls' sequence.
        EXPECT_EQ(poll.value("request_seq"), QJsonValue(index + 1));
        EXPECT_EQ(poll.value("params").toObject(), (QJsonObject{{"operation_id", operation}}));
        EXPECT_EQ(poll.value("session_id").toString(), "session-1");
    }
    ASSERT_EQ(pollTimes.size(), 6);
    for (qsizetype index = 1; index < pollTimes.size(); ++index) {
        // Six polls give five gaps, hence the start at index 1. The 2 ms allowance covers
        // whole-millisecond clock readings and uneven delivery.
        EXPECT_GE(pollTimes[index] - pollTimes[index - 1], fastTimings().operationPollInterval.count() - 2);
    }
}

TEST_F(ArmCommandOperationsTest, SucceededOperationWhoseStopIsNeverConfirmedTimesOut)
{
    // The state is terminal from the first poll on, but the stop is never confirmed. A terminal
    // state alone must not end the wait.
    fake->setOperationScript(0, "SUCCEEDED", false);
    const QJsonObject operation = acceptedOperation();

    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(failureOfTask(coordinator->waitForOperationStopped(operation, kTeaching)).code(),
              "motion_completion_timeout");
    // The lower bound shows that the failure came from the wait limit and not from an early exit.
    // The poll count after it shows that the coordinator kept asking in the meantime.
    EXPECT_GE(elapsed.elapsed(), fastTimings().operationWaitLimit.count());
    EXPECT_GT(pollFrames().size(), 3);
}

// The stop wait only asks whether the arm has come to rest, so FAILED and INTERRUPTED are returned
// as ordinary results with their error details. waitForOperationSucceeded() differs: it throws on
// a canceled operation.
TEST_P(ArmCommandStopWaitTest, StopWaitAcceptsEveryTerminalStateOnceTheStopIsConfirmed)
{
    const TerminalSnapshot row = GetParam();
    fake->setOperationScript(1, row.state, true);
    const QJsonObject operation = acceptedOperation();

    const ArmOperationStopResult stopped = awaitTask(coordinator->waitForOperationStopped(operation, kTeaching));

    EXPECT_EQ(stopped.state(), row.state);
    EXPECT_EQ(stopped.hasOperationError(), row.hasOperationError);
    EXPECT_EQ(stopped.reason(), row.reason);
}

// FAILED carries an error with a reason and INTERRUPTED an error without one, so the flag cannot
// be derived from the presence of a reason.
INSTANTIATE_TEST_SUITE_P(TerminalStates, ArmCommandStopWaitTest,
                         ::testing::Values(TerminalSnapshot{"SUCCEEDED", false, std::nullopt},
                                           TerminalSnapshot{"CANCELED", false, std::nullopt},
                                           TerminalSnapshot{"FAILED", true, QString("fake_failure")},
                                           TerminalSnapshot{"INTERRUPTED", true, std::nullopt}));

TEST_F(ArmCommandOperationsTest, UnknownOperationEndsTheWaitAtOnce)
{
    // The id names the current runtime, so the coordinator has to ask the controller. One poll is
    // sent, and its answer ends the wait without a retry.
    const QJsonObject unknown{{"runtime_id", fake->runtimeId()}, {"sequence", "999"}};
    EXPECT_EQ(failureOfTask(coordinator->waitForOperationStopped(unknown, kTeaching)).code(), "operation_id_unknown");
    EXPECT_EQ(pollFrames().size(), 1);

    // Without a runtime_id the same error code is produced locally: the poll count stays at the 1
    // left by the first wait.
    EXPECT_EQ(failureOfTask(coordinator->waitForOperationStopped(QJsonObject{{"sequence", "1"}}, kTeaching)).code(),
              "operation_id_unknown");
    EXPECT_EQ(pollFrames().size(), 1);
}

TEST_F(ArmCommandOperationsTest, OperationOfAnOlderRuntimeIsRefusedWithoutARequest)
{
    // A runtime id of the usual 32-character length that differs from the fake's. Sequence numbers
    // belong to one runtime, so the comparison alone settles the matter and no poll is sent.
    const QJsonObject older{{"runtime_id", QString(32, 'a')}, {"sequence", "1"}};
    EXPECT_EQ(failureOfTask(coordinator->waitForOperationStopped(older, kTeaching)).code(), "runtime_restarted");
    EXPECT_TRUE(pollFrames().isEmpty());
}

TEST_F(ArmCommandOperationsTest, ReleasingTheOwnerEndsItsStopWait)
{
    // A thousand unfinished polls keep the operation running far longer than the test needs, so
    // only the release can end the wait.
    fake->setOperationScript(1000, "SUCCEEDED", true);
    const QJsonObject operation = acceptedOperation();
    const SharedFuture<ArmOperationStopResult> wait = share(coordinator->waitForOperationStopped(operation, kTeaching));
    // Two polls prove that the wait is already in its polling loop, so the release has to
    // interrupt a running wait and not one that has yet to start.
    ASSERT_TRUE(waitUntil([&] { return pollFrames().size() >= 2; }));

    awaitTask(coordinator->releaseOwner(kTeaching));

    EXPECT_EQ(failureOf(wait).code(), "motion_command_cancelled");
}

TEST_F(ArmCommandOperationsTest, SuccessWaitBelongsToTheCustomEndEffectorOwner)
{
    fake->setOperationScript(2, "SUCCEEDED", true);
    const QJsonObject own = acceptedOperation(ArmCommandOwners::customEndEffector());
    const QJsonObject foreign = acceptedOperation(kTeaching);

    // This wait takes no owner argument. The coordinator has to know who sent each operation, and
    // it refuses the teaching operation although the controller accepted that one as well.
    awaitTask(coordinator->waitForOperationSucceeded(own));
    EXPECT_EQ(failureOfTask(coordinator->waitForOperationSucceeded(foreign)).code(), "completion_owner_mismatch");
}

TEST_F(ArmCommandOperationsTest, SuccessWaitRefusesACanceledOperation)
{
    fake->setOperationScript(1, "CANCELED", true);
    const QJsonObject own = acceptedOperation(ArmCommandOwners::customEndEffector());
    const ArmCommandException error = failureOfTask(coordinator->waitForOperationSucceeded(own));
    // For a success wait, a terminal state other than SUCCEEDED is an error. The stop wait would
    // return the same CANCELED snapshot as a result.
    EXPECT_EQ(error.code(), "motion_operation_canceled");
    EXPECT_FALSE(error.preservedTarget());
}

TEST_F(ArmCommandOperationsTest, TerminalMoveCompletesOnceItsOperationSucceeded)
{
    fake->setOperationScript(2, "SUCCEEDED", true);
    const SharedFuture<ArmCommandResult> move = startTerminalMove(2000ms);
    // The operation counts as active once it is accepted, while the move is still pending. The
    // query is per owner, so the manual joint owner sees nothing.
    ASSERT_TRUE(waitUntil([&] { return coordinator->hasActiveOperation(kTeaching); }));
    EXPECT_FALSE(coordinator->hasActiveOperation(ArmCommandOwners::manualJoint()));

    const ArmCommandResult completed = awaitWithin(move);

    EXPECT_EQ(completed.type(), ArmCommandResultType::completed);
    EXPECT_TRUE(completed.validOperationId().has_value());
    EXPECT_FALSE(coordinator->hasActiveOperation(kTeaching));
    // The motion target outlives its operation: the operation is no longer active, yet the target
    // still is. The hand-off tests below start from this state.
    EXPECT_TRUE(ArmCommandCoordinatorTestPeer::motionTargetActive(*coordinator));
    // A terminal move is reported to the acceptance listener a single time, with its completed
    // result, and not once more when the controller first accepts it.
    ASSERT_EQ(accepted.size(), 1u);
    EXPECT_EQ(accepted.front().type(), ArmCommandResultType::completed);
    // Two unfinished polls and the one that reads SUCCEEDED make three. Polling stops there.
    EXPECT_EQ(pollFrames().size(), 3);
}

TEST_F(ArmCommandOperationsTest, TerminalMoveCanceledByNobodyFailsAndIsFinished)
{
    fake->setOperationScript(1, "CANCELED", true);
    // No cancel is requested here. The fake ends the operation by itself, and the move must still
    // fail, reach the failure listener once and free the owner.
    const ArmCommandException error = failureOf(startTerminalMove(2000ms));
    EXPECT_EQ(error.code(), "motion_operation_canceled");
    EXPECT_FALSE(coordinator->hasActiveOperation(kTeaching));
    EXPECT_EQ(failures, std::vector<QString>{"motion_operation_canceled"});
}

TEST_F(ArmCommandOperationsTest, ConcurrentCancelsShareOneCancelRequest)
{
    // The script is long enough that the operation cannot finish by itself, so the cancel is what
    // ends the move.
    fake->setOperationScript(100000, "SUCCEEDED", true);
    const SharedFuture<ArmCommandResult> move = startTerminalMove(5000ms);
    ASSERT_TRUE(waitUntil([&] { return coordinator->hasActiveOperation(kTeaching); }));

    const SharedFuture<bool> first = coordinator->cancelActiveOperation(kTeaching);
    const SharedFuture<bool> second = coordinator->cancelActiveOperation(kTeaching);
    // The second call joins the cancel already under way and gets the same future, which is why a
    // single cancel_operation request is counted below.
    EXPECT_TRUE(first.sameAs(second));
    // Having nothing to cancel is answered with false and not with an exception, both for another
    // owner here and for this owner once its operation has ended.
    EXPECT_FALSE(awaitWithin(coordinator->cancelActiveOperation(ArmCommandOwners::manualJoint())));

    EXPECT_TRUE(awaitWithin(first));
    EXPECT_EQ(failureOf(move).code(), "motion_operation_canceled");
    EXPECT_EQ(requestsFor("cancel_operation").size(), 1);
    EXPECT_FALSE(coordinator->hasActiveOperation(kTeaching));
    EXPECT_FALSE(awaitWithin(coordinator->cancelActiveOperation(kTeaching)));
}

TEST_F(ArmCommandOperationsTest, CompletionTimeOutLeavesTheOperationRegisteredAndCancellable)
{
    fake->setOperationScript(100000, "SUCCEEDED", true);
    // Running out of time does not show that the arm has stopped. The operation therefore stays
    // registered, a second move is refused as motion_busy, and a cancel can still reach it.
    EXPECT_EQ(failureOf(startTerminalMove(150ms)).code(), "motion_completion_timeout");
    EXPECT_TRUE(coordinator->hasActiveOperation(kTeaching));
    EXPECT_EQ(failureOf(startTerminalMove(150ms)).code(), "motion_busy");

    EXPECT_TRUE(awaitWithin(coordinator->cancelActiveOperation(kTeaching)));

    EXPECT_FALSE(coordinator->hasActiveOperation(kTeaching));
    EXPECT_EQ(requestsFor("cancel_operation").size(), 1);
    // With zero unfinished polls the next move succeeds on its first poll, which shows that the
    // cancel cleared the registration that had blocked the owner.
    fake->setOperationScript(0, "SUCCEEDED", true);
    EXPECT_EQ(awaitWithin(startTerminalMove(2000ms)).type(), ArmCommandResultType::completed);
}

TEST_F(ArmCommandOperationsTest, CancelOperationGoesThroughTheCommandPath)
{
    fake->setOperationScript(100000, "SUCCEEDED", true);
    const QJsonObject operation = acceptedOperation();

    // Cancelling by operation id behaves like any other command: a submitted result first, then
    // the controller's answer through observeCommand(). cancelActiveOperation() resolves to a
    // plain bool instead.
    const ArmCommandResult submitted = awaitTask(coordinator->cancelOperation(operation, kTeaching));
    EXPECT_EQ(submitted.type(), ArmCommandResultType::submitted);
    const ArmCommandResult cancelled = awaitWithin(coordinator->observeCommand(submitted));
    EXPECT_EQ(cancelled.type(), ArmCommandResultType::accepted);
    // The accepted cancel carries the id of the operation it cancels, not a new one. The next test
    // covers an answer that names a different id.
    EXPECT_EQ(cancelled.validOperationId(), operation);
    EXPECT_EQ(awaitTask(coordinator->waitForOperationStopped(operation, kTeaching)).state(), "CANCELED");
}

TEST_F(ArmCommandOperationsTest, CancelAnsweredForAnotherOperationIsAnIdentityFailure)
{
    const QJsonObject operation{{"runtime_id", fake->runtimeId()}, {"sequence", "41"}};
    // The fake's own answer is suppressed so that the hand-made reply below is the only one the
    // coordinator receives.
    fake->setReplyFault("cancel_operation", {.drop = true});
    const ArmCommandResult submitted = awaitTask(coordinator->cancelOperation(operation, kTeaching));
    const QJsonObject request = awaitRequest("cancel_operation");
    // The request id and the runtime match, so the reply is assigned to the cancel. Only the
    // sequence differs, 42 instead of 41, and that must fail the command even though the result
    // says accepted.
    const QJsonObject reply{{"type", "api_result"},
                            {"request_id", request.value("request_id")},
                            {"runtime_id", fake->runtimeId()},
                            {"result", "accepted"},
                            {"operation_id", QJsonObject{{"runtime_id", fake->runtimeId()}, {"sequence", "42"}}}};
    fake->sendToBridge(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
    EXPECT_EQ(failureOf(coordinator->observeCommand(submitted)).code(), "invalid_command_result_identity");
}

TEST_F(ArmCommandOperationsTest, ModeHandOffRejectionKeepsTheRunningTargetOnlyWhileTheArmIsHalfEnabled)
{
    // The first move finishes on its first poll but leaves its motion target active. That target
    // is what the rejections below either preserve or drop.
    fake->setOperationScript(0, "SUCCEEDED", true);
    const ArmCommandResult held = awaitWithin(startTerminalMove(2000ms));
    ASSERT_TRUE(ArmCommandCoordinatorTestPeer::motionTargetActive(*coordinator));
    // Set only after the first move has completed, since that move uses the same method and would
    // be rejected too.
    fake->rejectMethod("move_once", "NOT_ENABLED");

    int frames = 0;
    QObject::connect(coordinator.get(), &ArmCommandCoordinator::stateFrameAccepted, [&frames] { ++frames; });
    // Publishes a state in which the held operation still runs with the given enabled state, waits
    // until the coordinator has taken it in, then sends a move that the fake rejects and returns
    // that failure.
    const auto rejectionWith = [&](const QString &enabledState) {
        QJsonObject state = fake->fullArmState(fake->lastConnectionId());
        state.insert("operation",
                     QJsonObject{{"active", true}, {"state", "RUNNING"}, {"operation_id", held.operationId()}});
        state.insert("execution", QJsonObject{{"stop_state", "UNKNOWN"}, {"enabled_state", enabledState}});
        // The count is taken before sending, so a frame accepted in an earlier call cannot satisfy
        // the wait.
        const int before = frames;
        fake->sendToBridge(FakeController::stateFrameEnvelope(state, fake->lastConnectionId()));
        EXPECT_TRUE(waitUntil([&] { return frames > before; }));
        const ArmCommandResult submitted = awaitTask(coordinator->send(jointMove(), kTeaching));
        return failureOf(coordinator->observeCommand(submitted));
    };

    // With the arm in MIXED, the rejection concerns only the new move: the earlier target is kept,
    // and so is control.
    const ArmCommandException mixed = rejectionWith("MIXED");
    EXPECT_EQ(mixed.code(), "NOT_ENABLED");
    EXPECT_TRUE(mixed.preservedTarget());
    EXPECT_TRUE(mixed.isCandidateRejection());
    EXPECT_TRUE(mixed.preservesControl());

    // The same rejection code with ALL_ENABLED drops the target. The code alone does not decide;
    // the last accepted state does.
    const ArmCommandException allEnabled = rejectionWith("ALL_ENABLED");
    EXPECT_EQ(allEnabled.code(), "NOT_ENABLED");
    EXPECT_FALSE(allEnabled.preservedTarget());
    EXPECT_FALSE(allEnabled.preservesControl());

    // An event that the operation is still running changes nothing; one that it ended does.
    const auto operationEvent = [&](const QString &sessionId, const QString &state) {
        return QString::fromUtf8(QJsonDocument(QJsonObject{{"type", "operation_event"},
                                                           {"runtime_id", fake->runtimeId()},
                                                           {"session_id", sessionId},
                                                           {"operation_id", held.operationId()},
                                                           {"state", state}})
                                     .toJson(QJsonDocument::Compact));
    };
    fake->sendToBridge(operationEvent("session-1", "RUNNING"));
    // This event reports the end of the right operation but names session-9, while the open
    // session is session-1. It must not count, so the target is still preserved in the next check.
    fake->sendToBridge(operationEvent("session-9", "SUCCEEDED"));
    EXPECT_TRUE(rejectionWith("MIXED").preservedTarget());
    fake->sendToBridge(operationEvent("session-1", "SUCCEEDED"));
    // The state frame sent by the helper still says RUNNING, yet the target is not preserved: the
    // end reported by the event outweighs a later frame that claims otherwise.
    EXPECT_FALSE(rejectionWith("MIXED").preservedTarget());
}

TEST_F(ArmCommandOperationsTest, ModeHandOffRejectionNeedsAnArmTheProvidersConsiderReady)
{
    fake->setOperationScript(0, "SUCCEEDED", true);
    const ArmCommandResult held = awaitWithin(startTerminalMove(2000ms));
    fake->rejectMethod("move_once", "NOT_ENABLED");
    int frames = 0;
    QObject::connect(coordinator.get(), &ArmCommandCoordinator::stateFrameAccepted, [&frames] { ++frames; });
    QJsonObject state = fake->fullArmState(fake->lastConnectionId());
    state.insert("operation",
                 QJsonObject{{"active", true}, {"state", "RUNNING"}, {"operation_id", held.operationId()}});
    state.insert("execution", QJsonObject{{"stop_state", "UNKNOWN"}, {"enabled_state", "MIXED"}});
    fake->sendToBridge(FakeController::stateFrameEnvelope(state, fake->lastConnectionId()));
    ASSERT_TRUE(waitUntil([&] { return frames == 1; }));

    // The frame accepted above is the MIXED case that preserves the target in the previous test.
    // Only the readiness flag changes here, so it alone accounts for the different outcome.
    armReady = false;
    const ArmCommandResult submitted = awaitTask(coordinator->send(jointMove(), kTeaching));
    EXPECT_FALSE(failureOf(coordinator->observeCommand(submitted)).preservedTarget());
}
