/*
 * Drives target sessions, and the coordinator's own target calls, against the fake controller
 * through a link whose writes can be held. A session writes one target at a time and keeps only
 * the newest one waiting, so holding the gate or delaying a reply fixes which event comes first.
 * The tests then compare the outcome of each future with the move_once requests that really
 * arrived. Stops, runtime changes and cancels close a session for further input, and a new session
 * has to be made to go on.
 */
#include "coordinator_test_support.h"

#include "kestrix_gui_core/services/arm_target_session.h"

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// The first joint doubles as the target's label, which sentFirstJoints() reads back from the
// requests.
QJsonObject jointTarget(double first)
{
    return {{"type", "JOINT"}, {"q_rad", QJsonArray{first, 0.2, 0.3, 0.0, 0.0, 0.0}}};
}

QJsonObject moveTo(double first)
{
    QJsonObject move = jointMove();
    // insert() replaces the existing target and leaves the requirements of jointMove() as they
    // are.
    move.insert("target", jointTarget(first));
    return move;
}

// Target sessions on a link whose writes the test can hold back, so that targets pile up while one
// frame is being written.
class ArmTargetSessionTest : public CoordinatorTest {
protected:
    // The base class has already made a coordinator on the bare link. It is replaced by one that
    // writes through the gate, and the session is opened only on the new one.
    void SetUp() override
    {
        CoordinatorTest::SetUp();
        gated = std::make_unique<GatedLink>(link.get());
        coordinator = makeCoordinator(connection(), gated.get());
        openSession();
    }

    // Sessions point to the coordinator and the coordinator to the gated link, so they are
    // destroyed in that order while the gate still exists.
    void TearDown() override
    {
        fake->setStateRate(0);
        sessions.clear();
        coordinator.reset();
        CoordinatorTest::TearDown();
    }

    ArmTargetSession &newSession(ArmTargetSession::Timings timings = {})
    {
        sessions.push_back(
            std::make_unique<ArmTargetSession>(coordinator.get(), kOwner, QJsonObject{{"path", "JOINT"}}, timings));
        return *sessions.back();
    }

    // Lists the labels in the order of the recorded requests, so one comparison covers count,
    // order and content.
    QList<double> sentFirstJoints() const
    {
        QList<double> firsts;
        for (const QJsonObject &request : requestsFor("move_once")) {
            firsts.append(request.value("params")
                              .toObject()
                              .value("target")
                              .toObject()
                              .value("q_rad")
                              .toArray()
                              .at(0)
                              .toDouble());
        }
        return firsts;
    }

    const QString kOwner = ArmCommandOwners::forFeature(QStringLiteral("manual_joint"));
    std::unique_ptr<GatedLink> gated;
    std::vector<std::unique_ptr<ArmTargetSession>> sessions;
};

} // namespace

TEST_F(ArmTargetSessionTest, BurstDuringAWriteSendsOnlyTheFirstAndTheNewest)
{
    ArmTargetSession &session = newSession();
    // The gate is taken when a write begins, so it must be held before the first update. Then 0.1
    // is stuck in its write, 0.2 waits, and 0.3 takes the place of 0.2.
    gated->hold();
    const SharedFuture<ArmCommandResult> first = session.update(jointTarget(0.1));
    const SharedFuture<ArmCommandResult> second = session.update(jointTarget(0.2));
    const SharedFuture<ArmCommandResult> third = session.update(jointTarget(0.3));
    gated->release();

    const ArmCommandResult newest = awaitWithin(third);
    // Replaced and earlier updates do not fail; they end with the result of the newest target, so
    // all three futures carry the request id of 0.3.
    EXPECT_EQ(awaitWithin(first).requestId(), newest.requestId());
    EXPECT_EQ(awaitWithin(second).requestId(), newest.requestId());
    EXPECT_EQ(sentFirstJoints(), (QList<double>{0.1, 0.3}));
    const QJsonObject sent = requestsFor("move_once").last();
    EXPECT_EQ(sent.value("request_id").toString(), newest.requestId());
    // These are the requirements given to the session's constructor, without the mode that
    // jointMove() would add.
    EXPECT_EQ(sent.value("params").toObject().value("requirements").toObject(), (QJsonObject{{"path", "JOINT"}}));
    EXPECT_FALSE(sent.value("params").toObject().contains("_frozen_anchor_id"));
    EXPECT_TRUE(session.isCurrentEndpoint());
}

TEST_F(ArmTargetSessionTest, OlderResultArrivingAfterANewerOneIsDropped)
{
    std::vector<ArmCommandResult> results;
    std::vector<QString> errors;
    const auto onResult = [&results](const ArmCommandResult &result) { results.push_back(result); };
    const auto onError = [&errors](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const ArmCommandException &exception) {
            errors.push_back(exception.code());
        }
    };
    // Only the first answer is to be late. The delay is lifted after the first request has
    // arrived, since lifting it earlier could let that answer out at once and undo the reversed
    // order.
    fake->setReplyFault("move_once", FakeReplyFault{false, std::chrono::milliseconds(250)});
    awaitTask(coordinator->publishTarget(moveTo(0.1), onError, onResult, kOwner));
    awaitRequest("move_once");
    fake->setReplyFault("move_once", FakeReplyFault{});
    awaitTask(coordinator->publishTarget(moveTo(0.2), onError, onResult, kOwner));

    ASSERT_TRUE(waitUntil([&] { return results.size() == 1; }));
    EXPECT_EQ(results.front().requestId(), requestsFor("move_once").last().value("request_id").toString());
    // The late answer of the first target finds a newer one observed and is neither delivered nor reported.
    const qint64 seq = fake->stateSeq();
    fake->setStateRate(50);
    // Waiting for more than 20 new states gives the late answer time to come in; checking at once
    // would pass even if it were delivered afterwards.
    ASSERT_TRUE(waitUntil([&] { return fake->stateSeq() > seq + 20; }));
    EXPECT_EQ(results.size(), 1u);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(failures.empty());
}

// Unlike publishTarget(), sendTarget() has a caller waiting, so the older send must end with an
// error instead of silence, while the coordinator's failure callback stays unused.
TEST_F(ArmTargetSessionTest, SupersededTargetFailsItsOwnSendWithoutAReport)
{
    fake->setReplyFault("move_once", FakeReplyFault{false, std::chrono::milliseconds(250)});
    const SharedFuture<ArmCommandResult> older = share(coordinator->sendTarget(moveTo(0.1), {}, kOwner));
    awaitRequest("move_once");
    fake->setReplyFault("move_once", FakeReplyFault{});
    const SharedFuture<ArmCommandResult> newer = share(coordinator->sendTarget(moveTo(0.2), {}, kOwner));
    EXPECT_EQ(awaitWithin(newer).type(), ArmCommandResultType::accepted);
    EXPECT_EQ(failureOf(older).code(), "superseded_target_result");
    EXPECT_TRUE(failures.empty());
}

TEST_F(ArmTargetSessionTest, InputFenceClosesSessionsOpenedBeforeIt)
{
    ArmTargetSession &session = newSession();
    awaitWithin(session.update(jointTarget(0.1)));
    // The stop is proven by state frames, so the fake has to report a confirmed stop and keep
    // sending states before stopAndHold() is awaited.
    fake->arm().stopState = QStringLiteral("CONFIRMED");
    fake->setStateRate(50);
    awaitTask(coordinator->stopAndHold());

    EXPECT_EQ(failureOf(session.update(jointTarget(0.2))).code(), "target_input_closed");
    EXPECT_EQ(failureOfTask(session.finishInput(jointTarget(0.2))).code(), "target_input_closed");
    EXPECT_FALSE(session.isCurrentEndpoint());
    // The refusal belongs to the old session, not to the coordinator: a session made after the
    // stop may move the arm again.
    ArmTargetSession &fresh = newSession();
    EXPECT_EQ(awaitWithin(fresh.update(jointTarget(0.3))).type(), ArmCommandResultType::accepted);
}

TEST_F(ArmTargetSessionTest, FinishingWithTheLastTargetSendsNothingMore)
{
    ArmTargetSession &session = newSession();
    awaitWithin(session.update(jointTarget(0.1)));
    // 0.1 was already sent, so finishing with it adds no request; finishing with 0.4 below adds
    // the second.
    awaitTask(session.finishInput(jointTarget(0.1)));
    EXPECT_EQ(requestsFor("move_once").size(), 1);
    awaitTask(session.finishInput(jointTarget(0.4)));
    awaitRequest("move_once", 2);
    EXPECT_EQ(sentFirstJoints(), (QList<double>{0.1, 0.4}));
}

TEST_F(ArmTargetSessionTest, CancelOfTheCurrentTargetCancelsItsOperationAndWaitsForTheStop)
{
    // The large count keeps the operation running, so that there is still something to cancel when
    // cancel() is called.
    fake->setOperationScript(1000, "SUCCEEDED", true);
    ArmTargetSession &session = newSession();
    const ArmCommandResult accepted = awaitWithin(session.update(jointTarget(0.1)));
    awaitTask(session.cancel());

    const QList<QJsonObject> cancels = requestsFor("cancel_operation");
    ASSERT_EQ(cancels.size(), 1);
    // The cancel must name the operation from this session's accepted result, not just whichever
    // one is running.
    EXPECT_EQ(cancels.first().value("params").toObject().value("operation_id").toObject(),
              accepted.operationId().toObject());
    EXPECT_TRUE(session.isClosed());
    EXPECT_EQ(failureOf(session.update(jointTarget(0.2))).code(), "target_input_closed");
}

TEST_F(ArmTargetSessionTest, CancelWhileATargetIsInFlightStopsAndHoldsTheArm)
{
    fake->setOperationScript(1000, "SUCCEEDED", true);
    fake->arm().stopState = QStringLiteral("CONFIRMED");
    fake->setStateRate(50);
    // With the reply held for 200 ms, the session has no operation id yet when cancel() runs. It
    // cannot cancel by id and has to stop the arm as a whole.
    fake->setReplyFault("move_once", FakeReplyFault{false, std::chrono::milliseconds(200)});
    ArmTargetSession &session = newSession();
    const SharedFuture<ArmCommandResult> pending = session.update(jointTarget(0.1));
    awaitRequest("move_once");

    awaitTask(session.cancel());
    EXPECT_EQ(requestsFor("cancel_operation").size(), 1);
    // Stop and hold lifts its fence once done, so other commands are possible again.
    EXPECT_FALSE(coordinator->isQuiescing());
    // The stop let go of every page's work: the late answer no longer counts as this session's.
    EXPECT_EQ(failureOf(pending).code(), "superseded_target_result");
}

// The move from the other owner has replaced this session's target as the latest one. A cancel now
// would hit work that is not the session's, so nothing is sent and no stop begins.
TEST_F(ArmTargetSessionTest, CancelAfterAnotherMoveWasWrittenSendsNothing)
{
    ArmTargetSession &session = newSession();
    awaitWithin(session.update(jointTarget(0.1)));
    awaitTask(coordinator->send(moveTo(0.5), ArmCommandOwners::forFeature("manual_pose")));
    awaitTask(session.cancel());
    EXPECT_TRUE(requestsFor("cancel_operation").isEmpty());
    EXPECT_FALSE(coordinator->isQuiescing());
}

TEST_F(ArmTargetSessionTest, WaitUntilCompleteEndsWithTheConfirmedStopOrWithinItsLimit)
{
    fake->setOperationScript(2, "SUCCEEDED", true);
    ArmTargetSession &quick = newSession();
    // The update is not awaited: waitUntilComplete() has to cover the request still on its way as
    // well as the operation that follows.
    quick.update(jointTarget(0.1));
    awaitTask(quick.waitUntilComplete());

    fake->setOperationScript(100000, "SUCCEEDED", true);
    ArmTargetSession::Timings shortLimit;
    // 300 ms is below both the coordinator's 1500 ms operation limit and the 5000 ms of the test's
    // own wait, so the session's limit is the one that expires.
    shortLimit.completionLimit = std::chrono::milliseconds(300);
    ArmTargetSession &slow = newSession(shortLimit);
    slow.update(jointTarget(0.2));
    const ArmCommandException timedOut = failureOfTask(slow.waitUntilComplete());
    EXPECT_EQ(timedOut.code(), "target_completion_timeout");
    EXPECT_EQ(describeArmCommandError(timedOut.code()),
              QStringLiteral("运动目标未在时限内完成并确认停止，请检查机械臂状态后再操作。"));

    // A session that was given no target has no operation to follow and fails instead of reporting
    // completion.
    ArmTargetSession &empty = newSession();
    EXPECT_EQ(failureOfTask(empty.waitUntilComplete()).code(), "operation_id_unknown");
    EXPECT_EQ(ArmTargetSession::Timings{}.completionLimit, std::chrono::minutes(2));
}

TEST_F(ArmTargetSessionTest, UpdateWithoutAnAnchorQueuesNothing)
{
    // No session object exists yet, so the coordinator can be swapped. A validity of 0 for
    // discrete targets means no anchor can be frozen, and the update fails before anything is
    // queued.
    coordinator =
        makeCoordinator(connection([](ArmConnection::Fields &fields) { fields.discreteTargetTtlNs = 0; }), gated.get());
    openSession();
    ArmTargetSession &session = newSession();
    EXPECT_EQ(failureOf(session.update(jointTarget(0.1))).code(), "target_ttl_unadvertised");
    EXPECT_TRUE(requestsFor("move_once").isEmpty());
}

TEST_F(ArmTargetSessionTest, InputRejectionFoundByThePageIsReportedOnlyForCandidateRejections)
{
    // A busy arm says nothing about the candidate target and is passed over, while an unreachable
    // pose is a verdict on the target itself and reaches the failure callback.
    coordinator->reportInputRejection(ArmCommandException(QStringLiteral("motion_busy")));
    EXPECT_TRUE(failures.empty());
    coordinator->reportInputRejection(ArmCommandException(QStringLiteral("ik_unreachable")));
    EXPECT_EQ(failures, std::vector<QString>{"ik_unreachable"});
}

TEST_F(ArmTargetSessionTest, RuntimeChangeClosesSessionsOpenedBeforeIt)
{
    ArmTargetSession &session = newSession();
    coordinator->invalidateForRuntimeChange(QString(32, QLatin1Char('c')), QStringLiteral("epoch-2"));
    // update() names the cause of the closing, whereas finishInput() reports only that input is
    // closed; callers that test for codes see the difference.
    EXPECT_EQ(failureOf(session.update(jointTarget(0.1))).code(), "runtime_restarted");
    EXPECT_EQ(failureOfTask(session.finishInput(jointTarget(0.1))).code(), "target_input_closed");
    EXPECT_TRUE(requestsFor("move_once").isEmpty());
}

TEST_F(ArmTargetSessionTest, FenceRaisedDuringAWriteDropsThePendingTargetAndFailsTheUpdates)
{
    fake->arm().stopState = QStringLiteral("CONFIRMED");
    fake->setStateRate(50);
    ArmTargetSession &session = newSession();
    gated->hold();
    const SharedFuture<ArmCommandResult> first = session.update(jointTarget(0.1));
    const SharedFuture<ArmCommandResult> second = session.update(jointTarget(0.2));
    // The stop starts while 0.1 is in its write and 0.2 waits. It is awaited only after the
    // release, because the held write would keep the drain from ending.
    const SharedFuture<bool> stopping = share(coordinator->stopForParking());
    gated->release();

    EXPECT_EQ(failureOf(first).code(), "target_input_closed");
    EXPECT_EQ(failureOf(second).code(), "target_input_closed");
    awaitWithin(stopping);
    // 0.1 was past recall and still arrives, although its update fails; 0.2 is dropped before it
    // is written.
    EXPECT_EQ(sentFirstJoints(), QList<double>{0.1});
}

TEST_F(ArmTargetSessionTest, PublishRefusedWhileADrainRunsFailsWithItsOwnError)
{
    fake->arm().stopState = QStringLiteral("CONFIRMED");
    fake->setStateRate(50);
    ArmTargetSession &session = newSession();
    gated->hold();
    const SharedFuture<ArmCommandResult> first = session.update(jointTarget(0.1));
    const SharedFuture<bool> stopping = share(coordinator->stopForParking());
    // publish() joins a drain that is already running for 0.1. The fence is up by then, so the
    // refusal must reach this call's own future and not only that of the first update.
    const SharedFuture<> published = share(session.publish(jointTarget(0.2)));
    gated->release();

    EXPECT_EQ(failureOf(published).code(), "target_input_closed");
    awaitWithin(stopping);
    EXPECT_EQ(sentFirstJoints(), QList<double>{0.1});
}

TEST_F(ArmTargetSessionTest, CancelOfASessionDestroyedMidStopFails)
{
    ArmTargetSession &session = newSession();
    gated->hold();
    session.update(jointTarget(0.1));
    const SharedFuture<> cancelling = share(session.cancel());
    // The cancel is suspended behind the held write when its session is destroyed. After the
    // release it must notice this and fail; the session reference is dangling from here on.
    sessions.clear();
    gated->release();

    EXPECT_EQ(failureOf(cancelling).code(), "target_input_closed");
}

TEST_F(ArmTargetSessionTest, FinishingWithATargetWhoseDrainFailedSendsItAgain)
{
    ArmTargetSession &session = newSession();
    gated->hold();
    const SharedFuture<ArmCommandResult> first = session.update(jointTarget(0.1));
    const SharedFuture<ArmCommandResult> second = session.update(jointTarget(0.2));
    // The link reports its failure while 0.1 is still held and 0.2 waits, so 0.2 is known to the
    // session but was not written.
    emit gated->rawStreamFailed(QStringLiteral("link lost"));
    gated->release();
    // Both updates have to fail with a command error, whichever code it is; failureOf() fails the
    // test on a success.
    failureOf(second);
    failureOf(first);
    EXPECT_FALSE(sentFirstJoints().contains(0.2));

    openSession();
    // The same target as the last update, yet it must go out: only a target that was really sent
    // lets finishInput() skip the request. The session is reopened first because the link failure
    // ended the earlier one.
    awaitTask(session.finishInput(jointTarget(0.2)));
    EXPECT_TRUE(waitUntil([&] { return sentFirstJoints().contains(0.2); }));
}
