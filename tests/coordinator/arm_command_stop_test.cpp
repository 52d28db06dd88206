/*
 * Runs the coordinator's stop, hold, disable, park and maintenance calls against a fake
 * controller, checking which reported states let them finish and whether the input fence is up
 * afterwards. A test sets what the fake reports, starts a call, and often changes the report or
 * starts a second call while the first still waits. Such calls are kept as shared futures so that
 * both can be awaited later. The fence outlives many calls, failed ones included, so the steps
 * within a test depend on their order.
 */
#include "coordinator_test_support.h"

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// An arm whose controller streams state frames while the test changes what they report.
class ArmStopTest : public CoordinatorTest {
protected:
    // Streaming starts only once the session is open. Derived fixtures and tests can therefore
    // count on frames arriving unless they set the rate back to 0.
    void SetUp() override
    {
        CoordinatorTest::SetUp();
        openSession();
        fake->setStateRate(50);
    }

    void TearDown() override
    {
        // Streaming ends before the base fixture takes its objects down.
        fake->setStateRate(0);
        CoordinatorTest::TearDown();
    }

    // Changes only the reported stop state; the joints keep their enable flags, so this alone
    // never shows a disabled arm.
    void stopConfirmed() { fake->arm().stopState = QStringLiteral("CONFIRMED"); }

    // Leaves out get_operation, so that tests can compare the exact list of commands however often
    // an operation is looked up.
    QStringList apiMethods() const
    {
        QStringList methods;
        for (const QJsonObject &request : fake->bridgeRequests(QStringLiteral("api_request"))) {
            const QString method = request.value("method").toString();
            if (method != QLatin1String("get_operation")) {
                methods.append(method);
            }
        }
        return methods;
    }

    // The fence is up: ordinary commands are refused before anything is sent.
    void expectFenceUp()
    {
        EXPECT_TRUE(coordinator->isQuiescing());
        EXPECT_EQ(failureOfTask(coordinator->send(jointMove(), ArmCommandOwners::manualJoint())).code(),
                  "arm_quiescing");
    }
};

// arrange prepares the fake before the stop begins. allEnabled is the value the stop must return:
// true for joints all on, false for joints all off, and empty if it must fail.
struct ParkingRow {
    const char *name;
    std::function<void(FakeController &)> arrange;
    std::optional<bool> allEnabled; // none: the stop must not be confirmed
};

// A controller that sends no state frame until the test asks for them.
class ArmStopWithoutFramesTest : public CoordinatorTest {};

class StopForParkingTest : public ArmStopTest, public ::testing::WithParamInterface<ParkingRow> {};

} // namespace

// Both true and false are successful stops; they differ only in whether the joints still hold.
// Every other report must end in a failure that leaves the fence up.
TEST_P(StopForParkingTest, ConfirmsOnlyOnSixValidFreshJointsWithTheStopConfirmed)
{
    GetParam().arrange(*fake);
    const SharedFuture<bool> stopping = share(coordinator->stopForParking());
    if (GetParam().allEnabled) {
        EXPECT_EQ(awaitWithin(stopping), *GetParam().allEnabled);
        EXPECT_TRUE(coordinator->isQuiescing());
        return;
    }
    EXPECT_EQ(failureOf(stopping).code(), "shutdown_feedback_unconfirmed");
    expectFenceUp();
    // Even a hold, which would lower the fence at its end, is refused while a failed parking stop
    // keeps it up.
    EXPECT_EQ(failureOfTask(coordinator->stopAndHold()).code(), "arm_quiescing");
}

INSTANTIATE_TEST_SUITE_P(
    Frames, StopForParkingTest,
    ::testing::Values(
        ParkingRow{"StoppedAndEnabled", [](FakeController &arm) { arm.arm().stopState = "CONFIRMED"; }, true},
        ParkingRow{"StoppedAndDisabled",
                   [](FakeController &arm) {
                       arm.arm().stopState = "CONFIRMED";
                       for (FakeMotor &joint : arm.arm().joints) {
                           // All joints off is a consistent state, so the stop succeeds and
                           // returns false.
                           joint.enable = false;
                       }
                   },
                   false},
        ParkingRow{"StopNotConfirmed", [](FakeController &arm) { arm.arm().stopState = "RUNNING"; }, std::nullopt},
        ParkingRow{"HalfEnabledJoints",
                   [](FakeController &arm) {
                       arm.arm().stopState = "CONFIRMED";
                       // A mix of states fits neither true nor false, so it must fail instead of
                       // being rounded to one of them.
                       arm.setHalfEnabledJoints();
                   },
                   std::nullopt},
        ParkingRow{"InvalidJointFeedback",
                   [](FakeController &arm) {
                       arm.arm().stopState = "CONFIRMED";
                       // One invalid joint is enough to spoil the proof, although the stop itself
                       // is reported as confirmed.
                       arm.setInvalidJoints({4});
                   },
                   std::nullopt},
        ParkingRow{"NegativeFeedbackAge",
                   [](FakeController &arm) {
                       arm.arm().stopState = "CONFIRMED";
                       arm.arm().feedbackAgeMs = -1.0;
                   },
                   std::nullopt},
        ParkingRow{"NoStateFrames",
                   [](FakeController &arm) {
                       arm.arm().stopState = "CONFIRMED";
                       // Overrides the rate from SetUp. The arm has stopped, but no frame says so,
                       // and the wait must end in a failure.
                       arm.setStateRate(0);
                   },
                   std::nullopt}),
    [](const ::testing::TestParamInfo<ParkingRow> &info) { return std::string(info.param.name); });

TEST_F(ArmStopTest, StopCancelsTheRunningOperationAndWaitsForItsConfirmedStop)
{
    fake->setOperationScript(1000, "SUCCEEDED", true);
    const ArmCommandResult submitted = awaitTask(coordinator->send(jointMove(), ArmCommandOwners::manualJoint()));
    // Observing the command yields the operation id that the cancel request has to carry.
    const ArmCommandResult moving = awaitWithin(coordinator->observeCommand(submitted));
    stopConfirmed();

    EXPECT_TRUE(awaitTask(coordinator->stopForParking()));
    const QList<QJsonObject> cancels = requestsFor("cancel_operation");
    ASSERT_EQ(cancels.size(), 1);
    EXPECT_EQ(cancels.first().value("params").toObject().value("operation_id").toObject(),
              moving.operationId().toObject());
    // The move was sent under the manual joint owner, while the cancel goes out under the GUI
    // prefix.
    EXPECT_EQ(cancels.first().value("owner").toString(), ArmCommandOwners::guiPrefix());
}

TEST_F(ArmStopTest, StopAlsoCancelsAMotionThatStartsAfterItsFirstFrame)
{
    // The move is written just before the stop but the controller starts it only after the frame the
    // stop took its list from, and its reply is still on the way: only later frames show it running.
    fake->setStateRate(0);
    fake->setOperationScript(1000, "SUCCEEDED", true);
    // Holds back the reply for 600 ms, so the coordinator cannot learn of the move from it before
    // the stop begins.
    fake->setReplyFault("move_once", FakeReplyFault{false, 600ms, false});
    stopConfirmed();
    const SharedFuture<ArmCommandResult> moving =
        share(coordinator->send(jointMove(), ArmCommandOwners::manualJoint()));
    // Makes sure the fake has received the move before the stop starts; otherwise the order under
    // test would not be certain.
    awaitRequest("move_once");
    const SharedFuture<bool> stopping = share(coordinator->stopForParking());

    // Raises the sequence so that the handmade frame counts as newer than those before it.
    fake->setStateSeq(fake->stateSeq() + 1);
    QJsonObject before = fake->fullArmState(fake->lastConnectionId());
    // Claims an idle arm although the move has been received, which gives the stop nothing to
    // cancel at first.
    before.insert("operation", QJsonObject{{"active", false}, {"active_operation", false}});
    fake->sendToBridge(FakeController::stateFrameEnvelope(before, fake->lastConnectionId(),
                                                           QStringLiteral("bridge-session-1")));
    // Frames from the stream now show the move, and the stop must react to them with exactly one
    // cancel.
    fake->setStateRate(50);

    EXPECT_TRUE(awaitWithin(stopping));
    EXPECT_EQ(requestsFor("cancel_operation").size(), 1);
    // The move itself was ended, not left to run to its target.
    EXPECT_EQ(fake->fullArmState(fake->lastConnectionId()).value("operation").toObject().value("active"),
              QJsonValue(false));
    EXPECT_TRUE(coordinator->isQuiescing());
    // Waits for the delayed reply, so the move is not left pending when the fixture is torn down.
    awaitWithin(moving);
}

TEST_F(ArmStopTest, StopAndHoldLowersTheFenceOnlyAfterAConfirmedStop)
{
    stopConfirmed();
    awaitTask(coordinator->stopAndHold());
    EXPECT_FALSE(coordinator->isQuiescing());
    EXPECT_EQ(awaitTask(coordinator->send(jointMove(), ArmCommandOwners::manualJoint())).type(),
              ArmCommandResultType::submitted);
}

// The exact list also fixes the order: the tool goes off before the joints do. The call returns
// only after a frame shows the result.
TEST_F(ArmStopTest, StopAndDisableSwitchesTheToolOffThenDisablesAndWaitsForTheDisabledState)
{
    stopConfirmed();
    awaitTask(coordinator->stopAndDisable());
    EXPECT_EQ(apiMethods(), (QStringList{"set_gripper_torque", "disable"}));
    const QJsonObject toolOff = requestsFor("set_gripper_torque").first();
    EXPECT_EQ(toolOff.value("params").toObject(), (QJsonObject{{"target_tau", 0.0}, {"enable", false}}));
    EXPECT_FALSE(toolOff.contains("anchor_id"));
    // The default keeps the fence up after the disable.
    expectFenceUp();
}

TEST_F(ArmStopTest, StopAndDisableWithoutKeepingTheFenceTakesInputAgain)
{
    stopConfirmed();
    // Without a gripper there is no tool to switch off, so disable is the only command sent.
    fake->arm().gripper.reset();
    awaitTask(coordinator->stopAndDisable(false));
    EXPECT_EQ(apiMethods(), QStringList{"disable"});
    EXPECT_FALSE(coordinator->isQuiescing());
}

TEST_F(ArmStopTest, DisableThatTheStateNeverShowsFailsAndAKeptFenceStaysUp)
{
    stopConfirmed();
    // The fake takes the request but its joints stay enabled, so the proof never arrives and the
    // call fails.
    fake->setIgnoreDisable(true);
    EXPECT_EQ(failureOfTask(coordinator->stopAndDisable()).code(), "shutdown_feedback_unconfirmed");
    expectFenceUp();
    EXPECT_EQ(failures, std::vector<QString>{"shutdown_feedback_unconfirmed"});

    // A keeping stop arms no late release: a later disabled frame leaves the fence up.
    for (FakeMotor &joint : fake->arm().joints) {
        joint.enable = false;
    }
    // Lets more than three further frames go out, for example from sequence 40 to 44. Checking at
    // once would pass even if a later frame wrongly lowered the fence.
    const qint64 seq = fake->stateSeq();
    ASSERT_TRUE(waitUntil([&] { return fake->stateSeq() > seq + 3; }));
    expectFenceUp();
}

// The counterpart of the test above: the same failed disable, but called with false, so the first
// proof that arrives late lowers the fence.
TEST_F(ArmStopTest, LateDisabledStateReleasesTheFenceAfterAFailedDisable)
{
    stopConfirmed();
    fake->setIgnoreDisable(true);
    EXPECT_EQ(failureOfTask(coordinator->stopAndDisable(false)).code(), "shutdown_feedback_unconfirmed");
    expectFenceUp();

    for (FakeMotor &joint : fake->arm().joints) {
        joint.enable = false;
    }
    ASSERT_TRUE(waitUntil([&] { return !coordinator->isQuiescing(); }));
    EXPECT_EQ(awaitTask(coordinator->send(jointMove(), ArmCommandOwners::manualJoint())).type(),
              ArmCommandResultType::submitted);
}

// The second call joins the run already under way, hence a single disable request. Its wish to
// keep the fence overrides the first caller's false.
TEST_F(ArmStopTest, ConcurrentStopAndDisableShareOneRunAndAKeepRequestWins)
{
    stopConfirmed();
    const SharedFuture<> first = share(coordinator->stopAndDisable(false));
    const SharedFuture<> second = share(coordinator->stopAndDisable(true));
    awaitWithin(first);
    awaitWithin(second);
    EXPECT_EQ(requestsFor("disable").size(), 1);
    expectFenceUp();
}

// Completion, not mere submission, is the expected result, and success does not lower the fence.
TEST_F(ArmStopTest, ParkingCompletesItsOperationAndKeepsTheFenceUp)
{
    fake->setOperationScript(1, "SUCCEEDED", true);
    const ArmCommandResult parked =
        awaitTask(coordinator->parkAndQuiesce(QJsonObject{{"type", "enable_hold"}}, std::chrono::seconds(1)));
    EXPECT_EQ(parked.type(), ArmCommandResultType::completed);
    expectFenceUp();
}

// Confirmation needs both steps in this order: it fails before the reservation, fails again with
// the arm reserved but still enabled, and succeeds only after the disable.
TEST_F(ArmStopTest, MaintenanceReservationOfAnIdleArmEndsWithItsConfirmedDisable)
{
    stopConfirmed();
    EXPECT_EQ(failureOfTask(coordinator->confirmMaintenanceDisabled()).code(), "maintenance_disable_unconfirmed");
    awaitTask(coordinator->reserveForMaintenance());
    expectFenceUp();
    EXPECT_EQ(failureOfTask(coordinator->confirmMaintenanceDisabled()).code(), "maintenance_disable_unconfirmed");

    awaitTask(coordinator->stopAndDisable());
    awaitTask(coordinator->confirmMaintenanceDisabled());
    expectFenceUp();
}

// Covers two separate refusals. The first leaves the fence up, so the second needs a coordinator
// of its own.
TEST_F(ArmStopTest, MaintenanceReservationRefusesAFaultedOrBusyArm)
{
    stopConfirmed();
    fake->arm().activeFaultFlags = 2;
    EXPECT_EQ(failureOfTask(coordinator->reserveForMaintenance()).code(), "maintenance_fault_or_unknown");
    expectFenceUp();

    fake->arm().activeFaultFlags = 0;
    fake->setOperationScript(1000, "SUCCEEDED", true);
    // The old coordinator would refuse the move below because of its raised fence.
    coordinator = makeCoordinator(connection());
    openSession();
    stopConfirmed();
    // Observing the move first ensures that an operation is known before the reservation asks for
    // an idle arm.
    awaitWithin(
        coordinator->observeCommand(awaitTask(coordinator->send(jointMove(), ArmCommandOwners::manualJoint()))));
    EXPECT_EQ(failureOfTask(coordinator->reserveForMaintenance()).code(), "maintenance_runtime_not_idle");
}

TEST_F(ArmStopTest, DisposalEndsAWaitingStopWithoutConfirmingIt)
{
    // With no frames coming, the stop is still waiting when the coordinator is disposed of, and
    // must report that instead of a result.
    fake->setStateRate(0);
    const SharedFuture<bool> stopping = share(coordinator->stopForParking());
    awaitTask(coordinator->dispose());
    EXPECT_EQ(failureOf(stopping).code(), "coordinator_disposed");
}

TEST_F(ArmStopTest, ReservationAfterAFailedReleasingDisableIsNotLoweredByTheLateDisabledState)
{
    stopConfirmed();
    fake->setIgnoreDisable(true);
    // Leaves a late release pending, which the next proof of a disabled arm would normally carry
    // out.
    EXPECT_EQ(failureOfTask(coordinator->stopAndDisable(false)).code(), "shutdown_feedback_unconfirmed");

    // The arm reports itself disabled while the reservation waits for its idle frames.
    const SharedFuture<> reserving = share(coordinator->reserveForMaintenance());
    for (FakeMotor &joint : fake->arm().joints) {
        joint.enable = false;
    }
    fake->arm().gripper.reset();
    // The reservation succeeds on the very frames that would have set off the pending release, so
    // it has to have cancelled or outranked that release.
    awaitWithin(reserving);

    expectFenceUp();
    // The disable was requested before the reservation, so the disabled state does not count as
    // the maintenance disable.
    EXPECT_EQ(failureOfTask(coordinator->confirmMaintenanceDisabled()).code(), "maintenance_disable_unconfirmed");
}

// The disable asked for the fence to come down at its end, but the parking stop started meanwhile
// needs it. The later claim must win.
TEST_F(ArmStopTest, ReleasingDisableLeavesAFenceRaisedMeanwhileUp)
{
    stopConfirmed();
    fake->arm().gripper.reset();
    const SharedFuture<> disabling = share(coordinator->stopAndDisable(false));
    const SharedFuture<bool> parking = share(coordinator->stopForParking());
    awaitWithin(disabling);
    // Only the end of the parking stop matters here, whether it succeeded or not; the fence is
    // checked once both calls are over.
    ASSERT_TRUE(waitUntil([&] { return parking.isFinished(); }));

    expectFenceUp();
}

// The same rule for a hold: finishing it must not lower the fence that parking, started while it
// ran, relies on.
TEST_F(ArmStopTest, RunningHoldLeavesTheParkingFenceUp)
{
    stopConfirmed();
    const SharedFuture<> holding = share(coordinator->stopAndHold());
    const SharedFuture<ArmCommandResult> parking = share(
        coordinator->parkAndQuiesce(QJsonObject{{"type", "recover_fault"}}, std::chrono::milliseconds(1000)));
    awaitWithin(holding);
    ASSERT_TRUE(waitUntil([&] { return parking.isFinished(); }));

    expectFenceUp();
}

// A late release needs an earlier frame as its baseline to tell new proof from old. With none
// seen, the fence must stay up even when later frames show a disabled arm.
TEST_F(ArmStopWithoutFramesTest, NoLateReleaseIsArmedWithoutAnyEarlierStateFrame)
{
    openSession();
    EXPECT_EQ(failureOfTask(coordinator->stopAndDisable(false)).code(), "shutdown_feedback_unconfirmed");

    fake->arm().stopState = QStringLiteral("CONFIRMED");
    for (FakeMotor &joint : fake->arm().joints) {
        joint.enable = false;
    }
    fake->arm().gripper.reset();
    const qint64 seq = fake->stateSeq();
    fake->setStateRate(50);
    // More than five disabled frames pass, so the fence gets a real chance to drop before it is
    // checked.
    ASSERT_TRUE(waitUntil([&] { return fake->stateSeq() > seq + 5; }));
    fake->setStateRate(0);
    EXPECT_TRUE(coordinator->isQuiescing());
    EXPECT_EQ(failureOfTask(coordinator->send(jointMove(), ArmCommandOwners::manualJoint())).code(), "arm_quiescing");
}

namespace {

// How a stop loses the ground it stands on just as its proof frame is read.
struct LostGroundRow {
    const char *name;
    bool maintenance; // reserve the controller first
    // The error code the interrupted disable must report for this kind of loss.
    const char *code;
};

class StopLosingItsGroundTest : public ArmStopTest, public ::testing::WithParamInterface<LostGroundRow> {
protected:
    // Runs `lose` right after the coordinator read the first frame that shows the arm disabled, in the
    // same turn, before any waiting step resumes.
    void loseGroundAtTheDisabledFrame(const std::function<void()> &lose)
    {
        // Qt runs the slots of a signal in the order they were connected, so this handler comes
        // after those connected earlier. With the coordinator as context, the connection ends when
        // it is destroyed.
        QObject::connect(link.get(), &RobotCommunicator::stateReceived, coordinator.get(),
                         [lose, done = false](const QJsonObject &frame) mutable {
                             const QString enabled =
                                 frame.value("execution").toObject().value("enabled_state").toString();
                             // Acts once only; later disabled frames would otherwise repeat the
                             // loss.
                             if (!done && enabled == QLatin1String("DISABLED")) {
                                 done = true;
                                 lose();
                             }
                         });
    }
};

} // namespace

// Proof that has been read but not yet acted on must not save a stop whose runtime or reservation
// has gone since. Even though called with false, the disable then keeps the fence.
TEST_P(StopLosingItsGroundTest, DisableProvenJustBeforeTheLossFailsAndKeepsTheFence)
{
    stopConfirmed();
    fake->arm().gripper.reset();
    if (GetParam().maintenance) {
        awaitTask(coordinator->reserveForMaintenance());
    }
    // Installed before the disable is requested, so that the first disabled frame cannot slip
    // past.
    loseGroundAtTheDisabledFrame([this] {
        if (GetParam().maintenance) {
            emit link->rawStreamFailed(QStringLiteral("link lost"));
            return;
        }
        const QString restarted = QStringLiteral("fedcba9876543210fedcba9876543210");
        // The fake and the coordinator get the same new runtime id, so later frames do belong to
        // the runtime the coordinator now knows.
        fake->setRuntimeId(restarted);
        coordinator->invalidateForRuntimeChange(restarted, QStringLiteral("epoch-2"));
    });
    EXPECT_EQ(failureOfTask(coordinator->stopAndDisable(false)).code(), GetParam().code);
    expectFenceUp();
    // The disabled frame was seen, yet it must not count as a maintenance disable either.
    EXPECT_EQ(failureOfTask(coordinator->confirmMaintenanceDisabled()).code(), "maintenance_disable_unconfirmed");
}

INSTANTIATE_TEST_SUITE_P(Losses, StopLosingItsGroundTest,
                         ::testing::Values(LostGroundRow{"RuntimeRestart", false, "runtime_restarted"},
                                           LostGroundRow{"MaintenanceOwnershipLoss", true,
                                                         "maintenance_ownership_lost"}),
                         [](const ::testing::TestParamInfo<LostGroundRow> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(ArmStopTest, RuntimeRestartDuringAStopFailsItAndKeepsTheFence)
{
    // Keeps the stop waiting, since frames arrive but do not confirm it.
    fake->arm().stopState = QStringLiteral("RUNNING");
    const SharedFuture<bool> stopping = share(coordinator->stopForParking());
    const qint64 seq = fake->stateSeq();
    ASSERT_TRUE(waitUntil([&] { return fake->stateSeq() > seq + 2; }));
    const QString restarted = QStringLiteral("fedcba9876543210fedcba9876543210");
    fake->setRuntimeId(restarted);
    coordinator->invalidateForRuntimeChange(restarted, QStringLiteral("epoch-2"));
    // The stop is confirmed only after the restart. Such frames describe the new runtime and must
    // not complete a stop begun under the old one.
    stopConfirmed();

    EXPECT_EQ(failureOf(stopping).code(), "runtime_restarted");
    expectFenceUp();
}
