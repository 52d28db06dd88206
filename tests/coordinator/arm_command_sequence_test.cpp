/*
 * These tests check sendSequenceAndWait(), which sends a list of commands one at a time, waits for
 * each operation to finish and ends with the last command's result. The refusal rows show that the
 * commands, the completion target and the timeout are all validated before the first command
 * leaves. The remaining tests let the fake controller run the operations for a scripted number of
 * polls and then interrupt the sequence by timeout, owner release or the parking fence. They judge
 * the outcome by the requests that reached the fake as well as by the error code.
 */
#include "coordinator_test_support.h"

#include <cmath>
#include <limits>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

const QString kOwner = ArmCommandOwners::forFeature(QStringLiteral("block_program"));
constexpr ArmStateCompletionTarget::Tolerances kTolerances = ArmStateCompletionTarget::kJointMoveTolerances;

ArmStateCompletionTarget jointCompletion(QMap<int, double> joints)
{
    return ArmStateCompletionTarget(std::move(joints), std::nullopt, std::nullopt, kTolerances);
}

// The vector part is zero, so the quaternion's length equals the absolute value of qw: 1.06 gives
// a length of 1.06, and 0.0 gives a zero quaternion that has no direction.
ArmStateCompletionTarget poseCompletion(double qw)
{
    return ArmStateCompletionTarget({}, ArmStateCompletionPose{qw, 0.0, 0.0, 0.0, 0.3, 0.0, 0.4}, std::nullopt,
                                    kTolerances);
}

// Sets no joints, pose or value, so the altered tolerance is the only thing left in the target
// that can be refused.
ArmStateCompletionTarget withTolerance(double tolerance)
{
    ArmStateCompletionTarget::Tolerances tolerances = kTolerances;
    tolerances[2] = tolerance;
    return ArmStateCompletionTarget({}, std::nullopt, std::nullopt, tolerances);
}

// One refused call and its expected error code. The name becomes the test's suffix, so it must be
// unique and made of letters, digits or underscores.
struct RefusedRow {
    const char *name;
    QList<QJsonObject> commands;
    ArmStateCompletionTarget target;
    std::chrono::milliseconds timeout;
    const char *code;
};

class ArmSequenceTest : public CoordinatorTest {
protected:
    void SetUp() override
    {
        CoordinatorTest::SetUp();
        openSession();
    }

    // Polls also travel as api_request frames. They are left out, so the count covers only
    // requests that could make the arm act.
    qsizetype commandsSent() const
    {
        qsizetype sent = 0;
        for (const QJsonObject &request : fake->bridgeRequests(QStringLiteral("api_request"))) {
            sent += request.value("method").toString() != QLatin1String("get_operation") ? 1 : 0;
        }
        return sent;
    }
};

class RefusedSequenceTest : public ArmSequenceTest, public ::testing::WithParamInterface<RefusedRow> {};

const QJsonObject kGripper{{"type", "set_gripper"}, {"target_pos", 0.02}};

} // namespace

TEST_P(RefusedSequenceTest, NothingIsSentWhenAnyPartOfTheSequenceIsInvalid)
{
    const RefusedRow &row = GetParam();
    EXPECT_EQ(failureOfTask(coordinator->sendSequenceAndWait(row.commands, kOwner, row.target, row.timeout)).code(),
              row.code);
    EXPECT_EQ(commandsSent(), 0);
}

// Each row spoils one part of an otherwise acceptable call. InvalidSecondCommand puts a valid move
// first, so a count of zero proves that the whole list is checked before anything is sent. The
// limits are bracketed together with the next test: 3.2 on joint 1 is refused and 3.14 passes,
// length 1.06 is refused and 1.04 passes. An empty joint map is not an error in itself, as later
// tests run with one.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RefusedSequenceTest,
    ::testing::Values(
        RefusedRow{"Empty", {}, jointCompletion({}), 10s, "empty_command_sequence"},
        RefusedRow{"InvalidSecondCommand",
                   {jointMove(), QJsonObject{{"type", "teleport"}}},
                   jointCompletion({}),
                   10s,
                   "invalid_command_type"},
        RefusedRow{"JointBeyondItsLimit", {jointMove()}, jointCompletion({{1, 3.2}}), 10s, "invalid_completion_target"},
        RefusedRow{"AxisZero", {jointMove()}, jointCompletion({{0, 0.1}}), 10s, "invalid_completion_target"},
        RefusedRow{"AxisSeven", {jointMove()}, jointCompletion({{7, 0.1}}), 10s, "invalid_completion_target"},
        RefusedRow{"QuaternionTooLong", {jointMove()}, poseCompletion(1.06), 10s, "invalid_completion_target"},
        RefusedRow{"QuaternionZero", {jointMove()}, poseCompletion(0.0), 10s, "invalid_completion_target"},
        RefusedRow{"ToleranceZero", {jointMove()}, withTolerance(0.0), 10s, "invalid_completion_target"},
        RefusedRow{"ToleranceNaN",
                   {jointMove()},
                   withTolerance(std::numeric_limits<double>::quiet_NaN()),
                   10s,
                   "invalid_completion_target"},
        RefusedRow{"ValueInfinite",
                   {kGripper},
                   ArmStateCompletionTarget({}, std::nullopt, std::numeric_limits<double>::infinity(), kTolerances),
                   10s,
                   "invalid_completion_target"},
        RefusedRow{"ZeroTimeout", {jointMove()}, jointCompletion({}), 0s, "invalid_completion_timeout"}),
    [](const ::testing::TestParamInfo<RefusedRow> &info) { return std::string(info.param.name); });

TEST_F(ArmSequenceTest, TargetsAtTheEdgeOfTheirLimitsAreAccepted)
{
    fake->setOperationScript(1, "SUCCEEDED", true);
    // The accepted side of the limits: a joint at 3.14, and a quaternion of length 1.04 that is
    // not exactly normalised but still close enough.
    const ArmStateCompletionTarget edge({{1, 3.14}, {5, -1.5}}, ArmStateCompletionPose{1.04, 0, 0, 0, 0.3, 0, 0.4},
                                        0.02, kTolerances);
    const ArmCommandResult last = awaitTask(coordinator->sendSequenceAndWait({jointMove()}, kOwner, edge));
    EXPECT_EQ(last.type(), ArmCommandResultType::completed);
}

TEST_F(ArmSequenceTest, CommandsRunOneAfterAnotherAndTheLastOperationMustSucceed)
{
    fake->setOperationScript(2, "SUCCEEDED", true);
    const ArmCommandResult last = awaitTask(coordinator->sendSequenceAndWait(
        {jointMove(), kGripper}, kOwner,
        ArmStateCompletionTarget({}, std::nullopt, 0.02, ArmStateCompletionTarget::kGripperMoveTolerances)));
    // The returned result belongs to the last command, so its request id must be the gripper's and
    // not the move's.
    EXPECT_EQ(last.requestId(), requestsFor("set_gripper").first().value("request_id").toString());
    QStringList order;
    for (const QJsonObject &request : fake->bridgeRequests(QStringLiteral("api_request"))) {
        const QString method = request.value("method").toString();
        // Repeated polls are collapsed into one entry. The list then shows the order of phases and
        // does not depend on how many polls each operation took.
        if (order.isEmpty() || order.last() != method) {
            order.append(method);
        }
    }
    // The gripper command leaves only after the move has finished; its own operation is then awaited.
    EXPECT_EQ(order, (QStringList{"move_once", "get_operation", "set_gripper", "get_operation"}));
}

TEST_F(ArmSequenceTest, StepThatDoesNotFinishInTimeEndsTheSequence)
{
    // Checked at compile time, since waiting out the default in a test would take ten seconds. The
    // call below passes 300 ms instead.
    static_assert(ArmCommandCoordinator::kSequenceTimeout == std::chrono::seconds(10));
    fake->setOperationScript(100000, "SUCCEEDED", true);
    EXPECT_EQ(
        failureOfTask(coordinator->sendSequenceAndWait({jointMove(), jointMove()}, kOwner, jointCompletion({}), 300ms))
            .code(),
        "motion_completion_timeout");
    // Both commands are moves, so a count of one shows that the second was never sent after the
    // first ran out of time.
    EXPECT_EQ(requestsFor("move_once").size(), 1);
}

TEST_F(ArmSequenceTest, ReleasingTheOwnerMidSequenceStopsBeforeTheNextCommand)
{
    fake->setOperationScript(5, "SUCCEEDED", true);
    const SharedFuture<ArmCommandResult> running =
        share(coordinator->sendSequenceAndWait({jointMove(), kGripper}, kOwner, jointCompletion({})));
    // The first poll shows that the move was accepted and is being waited for, so the release
    // falls between the two commands.
    awaitRequest("get_operation");
    awaitTask(coordinator->releaseOwner(kOwner));
    EXPECT_EQ(failureOf(running).code(), "motion_command_cancelled");
    EXPECT_TRUE(requestsFor("set_gripper").isEmpty());
    // The release is reported to the caller through the future only. The failure listener stays
    // silent, because the owner ended the work itself.
    EXPECT_TRUE(failures.empty());
}

TEST_F(ArmSequenceTest, FenceRefusesASequence)
{
    // The fake has to report a confirmed stop and stream its state while stopForParking() is
    // awaited. The stream is then switched off, and the fence still refuses the sequence.
    fake->arm().stopState = QStringLiteral("CONFIRMED");
    fake->setStateRate(50);
    awaitTask(coordinator->stopForParking());
    fake->setStateRate(0);
    EXPECT_EQ(failureOfTask(coordinator->sendSequenceAndWait({jointMove()}, kOwner, jointCompletion({}))).code(),
              "arm_quiescing");
    EXPECT_TRUE(requestsFor("move_once").isEmpty());
}

TEST_F(ArmSequenceTest, ReleasingTheOwnerDuringTheLastMoveFailsTheSequence)
{
    fake->setOperationScript(5, "SUCCEEDED", true);
    // The answer to the move is held back for 200 ms, so the release arrives after the request was
    // sent but before its acceptance. With no further command to hold back, the sequence must
    // still fail and not report completion.
    fake->setReplyFault("move_once", FakeReplyFault{false, std::chrono::milliseconds(200)});
    const SharedFuture<ArmCommandResult> running =
        share(coordinator->sendSequenceAndWait({jointMove()}, kOwner, jointCompletion({})));
    awaitRequest("move_once");
    awaitTask(coordinator->releaseOwner(kOwner));
    EXPECT_EQ(failureOf(running).code(), "motion_command_cancelled");
    EXPECT_TRUE(failures.empty());
}
