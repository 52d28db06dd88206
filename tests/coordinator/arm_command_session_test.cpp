/*
 * These tests cover the life of the coordinator's session with the controller: opening it,
 * resuming it on a new link, replacing it after a refusal or a runtime change, and ending it on
 * disposal. They provoke each case by dropping links, scripting refusals or withholding replies on
 * the fake controller, then check which frames were sent and how waiting commands fail. A
 * replacement link has to be bound with rebindCommunicator() before the session is prepared again.
 * The last tests check which messages and connection records may move the time anchor used for
 * motion targets.
 */
#include "coordinator_test_support.h"

#include <QElapsedTimer>
#include <QSignalSpy>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// No session is opened in SetUp, because several tests examine the very first preparation or make
// it fail.
class ArmCommandSessionTest : public CoordinatorTest {};

// The parameter is the refusal code with which the fake answers the resume request.
class ArmCommandReopenTest : public CoordinatorTest, public ::testing::WithParamInterface<const char *> {};

} // namespace

// The other tests measure against fastTimings(), so a changed default would go unnoticed there. It
// needs no fixture, since it only reads a default-constructed Timings.
TEST(ArmCommandCoordinatorTimingsTest, DefaultsAreTheControllerContractValues)
{
    const ArmCommandCoordinator::Timings timings;
    EXPECT_EQ(timings.replyTimeout, 2000ms);
    EXPECT_EQ(timings.sessionRetryDelay, 1000ms);
    EXPECT_EQ(timings.operationPollInterval, 50ms);
    EXPECT_EQ(timings.operationWaitLimit, 10000ms);
}

TEST_F(ArmCommandSessionTest, SessionOpenCarriesExactlyTheSessionFieldsInOrder)
{
    openSession();

    const QList<QString> opens = framesOfType("session_open");
    ASSERT_EQ(opens.size(), 1);
    // Compares names and order on the raw text, so an extra field in the open request fails as
    // well.
    EXPECT_EQ(topLevelJsonKeys(opens.first()),
              (QStringList{"protocol_version", "type", "serial", "resource", "owner", "runtime_id", "request_id"}));
    const QJsonObject open = objectOf(opens.first());
    EXPECT_EQ(open.value("protocol_version"), QJsonValue(3));
    EXPECT_EQ(open.value("serial").toString(), fake->options().serial);
    EXPECT_EQ(open.value("resource").toString(), fake->options().resource);
    EXPECT_EQ(open.value("owner").toString(), ArmCommandOwners::guiPrefix());
    EXPECT_EQ(open.value("runtime_id").toString(), fake->runtimeId());
    // The request id is generated for each request, so only its form can be checked: 32 lowercase
    // hexadecimal digits.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(open.value("request_id").toString()).hasMatch());
}

TEST_F(ArmCommandSessionTest, PreparedSessionIsSharedAndCostsNoFurtherTraffic)
{
    const SharedFuture<> first = coordinator->prepareSession();
    const SharedFuture<> second = coordinator->prepareSession();
    // The second call is made while the first preparation is still pending and must join it.
    // Otherwise two session_open frames would go out.
    EXPECT_TRUE(first.sameAs(second));
    awaitWithin(first);

    const SharedFuture<> later = coordinator->prepareSession();
    EXPECT_TRUE(later.isFinished());
    // Gives frames that are still queued a chance to arrive, so that the counts below would notice
    // an unwanted one.
    QCoreApplication::processEvents();
    EXPECT_EQ(framesOfType("session_open").size(), 1);
    EXPECT_TRUE(framesOfType("resume").isEmpty());
}

TEST_F(ArmCommandSessionTest, DroppedLinkFailsWaitingRepliesAndTheNewLinkResumesTheSession)
{
    openSession();
    const QJsonObject open = objectOf(framesOfType("session_open").first());
    // The reply is withheld so that the command is still waiting when the link goes down.
    fake->setReplyFault("recover_fault", {.drop = true});
    const ArmCommandResult submitted =
        awaitTask(coordinator->send({{"type", "recover_fault"}}, ArmCommandOwners::forFeature("fault_recovery")));
    const SharedFuture<ArmCommandResult> outcome = coordinator->observeCommand(submitted);

    QElapsedTimer sinceDrop;
    sinceDrop.start();
    fake->dropLinks();
    EXPECT_EQ(failureOf(outcome).code(), "command_result_stream_closed");
    // Failing sooner than the reply timeout shows that the closed link ended the wait and not the
    // timer.
    EXPECT_LT(sinceDrop.elapsed(), fastTimings().replyTimeout.count());

    auto replacement = openLink();
    ASSERT_NE(replacement, nullptr);
    // Binding the new link keeps the session's id and secret, so the next preparation sends a
    // resume and no second session_open.
    awaitTask(coordinator->rebindCommunicator(replacement.get()));
    awaitWithin(coordinator->prepareSession());

    const QList<QString> resumes = framesOfType("resume");
    ASSERT_EQ(resumes.size(), 1);
    EXPECT_EQ(topLevelJsonKeys(resumes.first()),
              (QStringList{"protocol_version", "type", "serial", "resource", "owner", "session_id", "resume_secret",
                           "runtime_id", "request_id"}));
    const QJsonObject resume = objectOf(resumes.first());
    EXPECT_EQ(resume.value("protocol_version"), QJsonValue(3));
    EXPECT_EQ(resume.value("session_id").toString(), "session-1");
    EXPECT_EQ(resume.value("resume_secret").toString(), "resume-secret-1");
    EXPECT_EQ(resume.value("owner").toString(), open.value("owner").toString());
    EXPECT_EQ(resume.value("runtime_id").toString(), fake->runtimeId());
    // A resume repeats the session's identity but is a request of its own, so it needs a new
    // request id.
    EXPECT_NE(resume.value("request_id"), open.value("request_id"));
    EXPECT_EQ(framesOfType("session_open").size(), 1);

    // Lifts the dropped reply, so the next command can show that the resumed session really
    // carries traffic.
    fake->setReplyFault("recover_fault", {});
    const ArmCommandResult next =
        awaitTask(coordinator->send({{"type", "recover_fault"}}, ArmCommandOwners::forFeature("fault_recovery")));
    EXPECT_EQ(awaitWithin(coordinator->observeCommand(next)).type(), ArmCommandResultType::accepted);
    // The coordinator was given a plain pointer to the replacement link, which is local to this
    // test and destroyed before the fixture's members. The coordinator therefore has to go first.
    coordinator.reset();
}

TEST_P(ArmCommandReopenTest, RefusedResumeOpensANewSessionInTheSamePreparation)
{
    openSession();
    fake->setResumeRefusal(GetParam());
    fake->dropLinks();
    auto replacement = openLink();
    ASSERT_NE(replacement, nullptr);

    awaitTask(coordinator->rebindCommunicator(replacement.get()));
    // The caller does not see the refused resume: the same preparation goes on to open a new
    // session and succeeds.
    awaitWithin(coordinator->prepareSession());

    EXPECT_EQ(framesOfType("resume").size(), 1);
    const QList<QString> opens = framesOfType("session_open");
    ASSERT_EQ(opens.size(), 2);
    const ArmCommandResult submitted =
        awaitTask(coordinator->send({{"type", "recover_fault"}}, ArmCommandOwners::forFeature("fault_recovery")));
    EXPECT_EQ(awaitWithin(coordinator->observeCommand(submitted)).type(), ArmCommandResultType::accepted);
    EXPECT_EQ(requestsFor("recover_fault").last().value("session_id").toString(), "session-2");
    // Request numbers belong to a session, so the first command in session-2 starts again at 1.
    EXPECT_EQ(requestsFor("recover_fault").last().value("request_seq"), QJsonValue(1));
    coordinator.reset();
}

// With these refusals the coordinator gives up the old session at once. Other codes leave it in
// place, as the controller_busy test below shows.
INSTANTIATE_TEST_SUITE_P(ReopenReasons, ArmCommandReopenTest,
                         ::testing::Values("wrong_session", "resume_window_expired", "runtime_mismatch"));

TEST_F(ArmCommandSessionTest, OtherResumeRefusalFailsThePreparationAndIsRetriedAfterTheDelay)
{
    openSession();
    // This code does not say that the session is gone, so the coordinator must keep it and try the
    // resume again later instead of opening another.
    fake->setResumeRefusal("controller_busy");
    fake->dropLinks();
    auto replacement = openLink();
    ASSERT_NE(replacement, nullptr);
    awaitTask(coordinator->rebindCommunicator(replacement.get()));

    EXPECT_EQ(failureOf(coordinator->prepareSession()).code(), "controller_busy");
    ASSERT_TRUE(waitUntil([&] { return framesOfType("resume").size() >= 1; }));
    QElapsedTimer sinceFailure;
    sinceFailure.start();
    // Cleared before the retry is due, so the second resume is the one that succeeds.
    fake->setResumeRefusal({});
    // The test makes no call to trigger the second resume. The coordinator has to send it by
    // itself.
    ASSERT_TRUE(waitUntil([&] { return framesOfType("resume").size() == 2; }));
    // The clock starts only after the failure has been noticed, a little later than the
    // coordinator's own delay, so the measured time may fall short by up to 20 ms.
    EXPECT_GE(sinceFailure.elapsed(), fastTimings().sessionRetryDelay.count() - 20);
    EXPECT_TRUE(framesOfType("session_open").size() == 1);
    awaitWithin(coordinator->prepareSession());
    coordinator.reset();
}

TEST_F(ArmCommandSessionTest, FailedOpenIsRetriedOnceAfterTheDelayAndNothingKeepsTheSessionWarm)
{
    fake->setSessionRefusal("resource_busy");
    QElapsedTimer sinceStart;
    sinceStart.start();
    EXPECT_EQ(failureOf(coordinator->prepareSession()).code(), "resource_busy");
    ASSERT_EQ(framesOfType("session_open").size(), 1);

    ASSERT_TRUE(waitUntil([&] { return framesOfType("session_open").size() == 2; }));
    // This clock started before the first attempt, so the measured time includes that attempt and
    // the full delay, and no allowance is needed.
    EXPECT_GE(sinceStart.elapsed(), fastTimings().sessionRetryDelay.count());
    // The refusal is lifted only after the second open has arrived. A third open shows that
    // retries go on until one succeeds.
    fake->setSessionRefusal({});
    ASSERT_TRUE(waitUntil([&] { return framesOfType("session_open").size() == 3; }));
    awaitWithin(coordinator->prepareSession());

    // A prepared session is left alone: no keep-alive, no further opens.
    QSignalSpy traffic(fake.get(), &FakeController::bridgeFrameReceived);
    // wait() returns false when no signal arrives in time, so this expects silence for three retry
    // delays.
    EXPECT_FALSE(traffic.wait(static_cast<int>(3 * fastTimings().sessionRetryDelay.count())));
}

TEST_F(ArmCommandSessionTest, UnknownRuntimeIdFailsWithoutSendingAnything)
{
    // Without a hello the link reports no runtime id, and the connection record below holds a
    // malformed one, so the coordinator has no usable id from either source.
    fake->setAutoHello(false);
    auto silentLink = openLink();
    ASSERT_NE(silentLink, nullptr);
    auto blind = makeCoordinator(connection([](ArmConnection::Fields &fields) { fields.runtimeId = "not-a-runtime"; }),
                                 silentLink.get());
    // Compared with a count taken beforehand, since the fake may already have received frames
    // while the links were set up.
    const qsizetype framesBefore = fake->bridgeFrames().size();
    EXPECT_EQ(failureOf(blind->prepareSession()).code(), "runtime_id_unknown");
    EXPECT_EQ(fake->bridgeFrames().size(), framesBefore);
}

TEST_F(ArmCommandSessionTest, RuntimeChangeFailsWaitingRepliesAndOpensASessionForTheNewRuntime)
{
    openSession();
    fake->setReplyFault("recover_fault", {.drop = true});
    const ArmCommandResult submitted =
        awaitTask(coordinator->send({{"type", "recover_fault"}}, ArmCommandOwners::forFeature("fault_recovery")));
    const SharedFuture<ArmCommandResult> outcome = coordinator->observeCommand(submitted);

    // Being told of the runtime it already knows must change nothing: the reply is still awaited
    // and no further session is opened.
    coordinator->invalidateForRuntimeChange(fake->runtimeId(), fake->stateEpoch());
    QCoreApplication::processEvents();
    EXPECT_FALSE(outcome.isFinished());
    EXPECT_EQ(framesOfType("session_open").size(), 1);

    const QString restarted = QStringLiteral("fedcba9876543210fedcba9876543210");
    // The fake has to change its id before the coordinator is told, because the coordinator then
    // opens a session that names the new runtime.
    fake->setRuntimeId(restarted);
    coordinator->invalidateForRuntimeChange(restarted, "epoch-2");
    EXPECT_EQ(failureOf(outcome).code(), "runtime_restarted");
    // The failure stays with the command, so observing it again later gives the same error and
    // does not start a new wait.
    EXPECT_EQ(failureOf(coordinator->observeCommand(submitted)).code(), "runtime_restarted");
    // The new session is opened without a call to prepareSession(), which is made only afterwards.
    ASSERT_TRUE(waitUntil([&] { return framesOfType("session_open").size() == 2; }));
    EXPECT_EQ(objectOf(framesOfType("session_open").last()).value("runtime_id").toString(), restarted);
    awaitWithin(coordinator->prepareSession());
}

TEST_F(ArmCommandSessionTest, DisposeFailsWaitingRepliesOnceAndEndsEveryLaterRequest)
{
    openSession();
    fake->setReplyFault("recover_fault", {.drop = true});
    const ArmCommandResult submitted =
        awaitTask(coordinator->send({{"type", "recover_fault"}}, ArmCommandOwners::forFeature("fault_recovery")));
    const SharedFuture<ArmCommandResult> outcome = coordinator->observeCommand(submitted);

    awaitTask(coordinator->dispose());
    // Disposing twice must complete quietly, and the waiting reply must not be failed a second
    // time.
    awaitTask(coordinator->dispose());

    EXPECT_EQ(failureOf(outcome).code(), "coordinator_disposed");
    EXPECT_EQ(failureOf(coordinator->prepareSession()).code(), "coordinator_disposed");
    EXPECT_EQ(failureOfTask(coordinator->send({{"type", "recover_fault"}}, ArmCommandOwners::manualJoint())).code(),
              "coordinator_disposed");
    // A status query is refused too, so disposal covers more than commands that act on the arm.
    EXPECT_EQ(failureOfTask(coordinator->send({{"type", "get_status"}}, ArmCommandOwners::manualJoint())).code(),
              "coordinator_disposed");
}

TEST_F(ArmCommandSessionTest, ReleasingAnOwnerCancelsItsQueuedCommandsAndIgnoresItsLateAcceptance)
{
    // The gate holds back what the coordinator writes, which makes it possible to release the
    // owner while one command is being written and another is queued behind it.
    GatedLink gated(link.get());
    coordinator = makeCoordinator(connection(), &gated);
    openSession();
    const QString owner = ArmCommandOwners::forFeature("block_program");
    // Held only once the session is open, or the session_open frame itself would be stuck behind
    // the gate.
    gated.hold();
    const SharedFuture<ArmCommandResult> first = share(coordinator->send({{"type", "enable_hold"}}, owner));
    const SharedFuture<ArmCommandResult> queued = share(coordinator->send({{"type", "enable_hold"}}, owner));
    QCoreApplication::processEvents();
    EXPECT_FALSE(first.isFinished());

    EXPECT_TRUE(awaitTask(coordinator->releaseOwner(owner)));
    gated.release();

    // The queued command had not been handed to the link, so the release can still withdraw it.
    // That is why only one enable_hold reaches the fake.
    EXPECT_EQ(failureOf(queued).code(), "motion_command_cancelled");
    // The first command was already being written and cannot be taken back. Its caller still
    // learns the outcome, but the acceptance listener is not told, because the owner is gone.
    const ArmCommandResult written = awaitWithin(first);
    EXPECT_EQ(awaitWithin(coordinator->observeCommand(written)).type(), ArmCommandResultType::accepted);
    EXPECT_EQ(requestsFor("enable_hold").size(), 1);
    EXPECT_TRUE(accepted.empty());
    EXPECT_TRUE(failures.empty());
    // The gated link is a local object to which the coordinator holds a pointer, so the
    // coordinator must be destroyed first.
    coordinator.reset();
}

TEST_F(ArmCommandSessionTest, ReleasingAnOwnerThatNeverSentAnythingCompletes)
{
    EXPECT_TRUE(awaitTask(coordinator->releaseOwner(ArmCommandOwners::forFeature("assembly"))));
}

TEST_F(ArmCommandSessionTest, AnchorMessagesMoveTheAnchorOnlyWithWellTypedFields)
{
    openSession();
    // The first three messages must leave the anchor alone: one has a string where an object
    // belongs, one has a number as id and a string as duration, and one has no anchor. The
    // well-formed message comes last, so seeing anchor-2 means that the others have gone by.
    fake->sendToBridge(R"({"type":"time_anchor","time_anchor":"anchor-3"})");
    fake->sendToBridge(R"({"kind":"session_hello","time_anchor":{"anchor_id":5,"valid_for_ns":"long"}})");
    fake->sendToBridge(R"({"type":"get_status"})");
    fake->sendToBridge(R"({"type":"time_anchor","time_anchor":{"anchor_id":"anchor-2","device_t_anchor":7}})");
    ASSERT_TRUE(waitUntil([&] { return coordinator->freezeTargetAnchor().value("anchor_id") == "anchor-2"; }));

    // The message gave no valid_for_ns, yet the frozen anchor carries 500,000,000 ns. That value
    // is the lifetime given to the target and not a copy of the message.
    EXPECT_EQ(coordinator->freezeTargetAnchor(),
              (QJsonObject{{"anchor_id", "anchor-2"}, {"valid_for_ns", qint64(500'000'000)}}));
}

TEST_F(ArmCommandSessionTest, StateFramesOfAnotherSerialOrRuntimeAreIgnoredEntirely)
{
    openSession();
    int republished = 0;
    QObject::connect(coordinator.get(), &ArmCommandCoordinator::stateFrameAccepted, [&] { ++republished; });
    QJsonObject state = fake->fullArmState(fake->lastConnectionId());
    // The anchor name marks the frame's origin. Had either of the two foreign frames been taken
    // in, the count below would pass 1.
    state.insert("anchor_id", "anchor-foreign");
    state.insert("serial_number", "KX6A-999999");
    fake->sendToBridge(FakeController::stateFrameEnvelope(state, fake->lastConnectionId()));
    state.insert("serial_number", fake->options().serial);
    // The serial is right again here, so only the runtime can cause this frame to be ignored.
    state.insert("runtime_id", "ffffffffffffffffffffffffffffffff");
    fake->sendToBridge(FakeController::stateFrameEnvelope(state, fake->lastConnectionId()));
    state.insert("runtime_id", fake->runtimeId());
    state.insert("anchor_id", "anchor-own");
    fake->sendToBridge(FakeController::stateFrameEnvelope(state, fake->lastConnectionId()));

    // The matching frame is sent last, so a count of exactly 1 at this point means that the two
    // before it were not republished.
    ASSERT_TRUE(waitUntil([&] { return republished == 1; }));
    EXPECT_EQ(coordinator->freezeTargetAnchor().value("anchor_id").toString(), "anchor-own");
}

TEST_F(ArmCommandSessionTest, RebindingTheArmRecordTakesItsRuntimeAndAnchor)
{
    openSession();
    coordinator->rebindConnection(connection([](ArmConnection::Fields &fields) {
        fields.anchorId = "anchor-republished";
        // 400 ms is shorter than the 500 ms a target needs. freezeTargetAnchor() must then throw
        // and not hand out a target that outlives its anchor.
        fields.validForNs = 400'000'000;
    }));
    EXPECT_EQ(coordinator->connection().anchorId(), "anchor-republished");
    // The republished anchor's window is now shorter than the discrete target lifetime.
    EXPECT_THROW(coordinator->freezeTargetAnchor(), ArmCommandException);

    // This record leaves the validity at the helper's default, which is long enough, so freezing
    // works again and shows that the earlier refusal did not stick.
    coordinator->rebindConnection(connection([](ArmConnection::Fields &fields) { fields.anchorId = "anchor-3"; }));
    EXPECT_EQ(coordinator->freezeTargetAnchor(),
              (QJsonObject{{"anchor_id", "anchor-3"}, {"valid_for_ns", qint64(500'000'000)}}));
    EXPECT_TRUE(coordinator->supportsTfLimits());
}
