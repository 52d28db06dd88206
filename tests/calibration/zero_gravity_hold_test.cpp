/*
 * Checks how HandEyeCalibrationService moves the arm into and out of zero gravity, through three
 * callbacks that stand in for the real arm. RecordingArm writes down each call in order, and its
 * flags and gates make a step fail or wait. The tests start an entry, a stop, a hold or a
 * disposal, let the tasks finish, and compare the recorded sequence and the failure text. What
 * links the calls is the operation id: a successful entry yields it, a cancel needs it, and a stop
 * clears it only once the cancel has succeeded.
 */
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_service.h"

#include "calibration_test_peers.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

namespace kestrix::test {
namespace {

// The id is an object compared as a whole. Its sequence is a string, so the number 41 in its place
// would not be equal.
const QJsonObject kOperationId{{"runtime_id", "0123456789abcdef0123456789abcdef"}, {"sequence", "41"}};

// The arm side of a calibration as the workflow wires it: commands and cancels through the coordinator,
// recorded in order. Gates hold a start or a cancel until the test opens them.
class RecordingArm {
public:
    QStringList calls;
    // When false, the start still succeeds but returns the bare string "41" instead of the id
    // object.
    bool startNamesOperation = true;
    bool commandsFail = false;
    bool holdFails = false;
    bool cancelFails = false;
    // An empty gate means no waiting. A test fills the gate before the call that should stop at
    // it.
    std::optional<SharedPromise<void>> startGate;
    std::optional<SharedPromise<void>> cancelGate;

    // The callbacks keep a pointer to this object, so the arm must outlive the service; the tests
    // declare it first for that reason.
    HandEyeCalibrationService::ArmActions actions()
    {
        return {[this](QJsonObject command) { return _command(std::move(command)); },
                [this](QJsonObject operationId) { return _cancel(std::move(operationId)); },
                [this] { return _release(); }};
    }

private:
    QCoro::Task<ArmCommandResult> _command(QJsonObject command)
    {
        const QString type = command.value("type").toString();
        // Recorded before any failure is thrown, so a refused command still shows up in the
        // sequence.
        calls.append(type);
        if (commandsFail || (type == u"enable_hold" && holdFails)) {
            throw ArmCommandException(QStringLiteral("transport_closed"));
        }
        if (type == u"start_gravity_compensation") {
            if (startGate) {
                co_await startGate->future();
            }
            co_return ArmCommandResult("r-start", ArmCommandResultType::completed, 1, 1, std::nullopt,
                                       startNamesOperation ? QJsonValue(kOperationId) : QJsonValue("41"));
        }
        co_return ArmCommandResult("r-hold", ArmCommandResultType::completed);
    }

    QCoro::Task<void> _cancel(QJsonObject operationId)
    {
        // A cancel with any other id is recorded as "cancel ?", which makes the comparison of
        // sequences fail without a check of its own.
        calls.append(operationId == kOperationId ? QStringLiteral("cancel") : QStringLiteral("cancel ?"));
        if (cancelGate) {
            co_await cancelGate->future();
        }
        // A failing cancel leaves "cancel" without the "wait stopped" that follows a good one,
        // which is how the tests tell them apart.
        if (cancelFails) {
            throw ArmCommandException(QStringLiteral("motion_completion_timeout"));
        }
        calls.append(QStringLiteral("wait stopped"));
    }

    QCoro::Task<void> _release()
    {
        calls.append(QStringLiteral("release"));
        co_return;
    }
};

class ZeroGravityHoldTest : public ::testing::Test {
protected:
    std::unique_ptr<HandEyeCalibrationService> makeService(RecordingArm &arm)
    {
        return calibrationService(_runtime, 0, arm.actions());
    }

    FakeCameraRuntime _runtime;
};

TEST_F(ZeroGravityHoldTest, StopsWhileOneRunsShareOneCancel)
{
    RecordingArm arm;
    const auto service = makeService(arm);
    ASSERT_TRUE(runToOutcome(service->enterZeroGravityMode()).value.has_value());
    // The gate holds the first cancel open, so the second stop arrives while the first still runs.
    // Both must finish on that single cancel.
    arm.cancelGate.emplace();
    QCoro::Task<void> first = service->stopZeroGravityMode();
    QCoro::Task<void> second = service->stopZeroGravityMode();
    arm.cancelGate->complete();
    EXPECT_TRUE(runToOutcome(std::move(first)).value.has_value());
    EXPECT_TRUE(runToOutcome(std::move(second)).value.has_value());
    EXPECT_EQ(arm.calls, (QStringList{"start_gravity_compensation", "cancel", "wait stopped"}));

    // The operation is forgotten once stopped: a later stop has nothing to do.
    EXPECT_TRUE(runToOutcome(service->stopZeroGravityMode()).value.has_value());
    EXPECT_EQ(arm.calls.size(), 3);
}

TEST_F(ZeroGravityHoldTest, AStopWithNothingEnteredSendsNothing)
{
    RecordingArm arm;
    const auto service = makeService(arm);
    // The stop succeeds without an id, so callers may stop without knowing whether an entry took
    // place.
    EXPECT_TRUE(runToOutcome(service->stopZeroGravityMode()).value.has_value());
    EXPECT_TRUE(arm.calls.isEmpty());
}

TEST_F(ZeroGravityHoldTest, NoEntryAfterDisposal)
{
    RecordingArm arm;
    const auto service = makeService(arm);
    EXPECT_TRUE(runToOutcome(service->dispose()).value.has_value());
    EXPECT_EQ(calibrationFailure(service->enterZeroGravityMode()), "标定控制器已关闭");
    EXPECT_TRUE(arm.calls.isEmpty());
}

TEST_F(ZeroGravityHoldTest, AnEntryWithoutOperationIdHoldsTheArmAgain)
{
    RecordingArm arm;
    // The arm is already hand-movable when the missing id is noticed, and nothing could cancel it
    // later. The entry therefore fails, but first sends enable_hold.
    arm.startNamesOperation = false;
    const auto service = makeService(arm);
    EXPECT_EQ(calibrationFailure(service->enterZeroGravityMode()), "无法确认零重力操作编号");
    EXPECT_EQ(arm.calls, (QStringList{"start_gravity_compensation", "enable_hold"}));
    EXPECT_TRUE(runToOutcome(service->stopZeroGravityMode()).value.has_value());
    // Still two calls: the failed entry left no operation behind for the stop to cancel.
    EXPECT_EQ(arm.calls.size(), 2);

    // Now the fallback hold fails as well, and the text changes to ask the operator to switch back
    // by hand.
    arm.holdFails = true;
    EXPECT_EQ(calibrationFailure(service->enterZeroGravityMode()), "恢复普通保持模式失败，请手动切回普通模式");
}

TEST_F(ZeroGravityHoldTest, HoldingAgainCancelsWaitsHoldsAndReleasesInOrder)
{
    RecordingArm arm;
    const auto service = makeService(arm);
    ASSERT_TRUE(runToOutcome(service->enterZeroGravityMode()).value.has_value());
    EXPECT_TRUE(runToOutcome(service->enableHoldCurrent()).value.has_value());
    // The hold is sent only after the cancel has been confirmed, and the release comes last.
    EXPECT_EQ(arm.calls,
              (QStringList{"start_gravity_compensation", "cancel", "wait stopped", "enable_hold", "release"}));

    arm.calls.clear();
    arm.holdFails = true;
    EXPECT_EQ(calibrationFailure(service->enableHoldCurrent()), "恢复普通保持模式失败，请手动切回普通模式");
    // No operation is left, so no cancel is sent. The failed hold also keeps the release from
    // being sent.
    EXPECT_EQ(arm.calls, QStringList{"enable_hold"});
}

TEST_F(ZeroGravityHoldTest, DisposalDuringAnEntryStopsRightAfterIt)
{
    RecordingArm arm;
    arm.startGate.emplace();
    const auto service = makeService(arm);
    QCoro::Task<void> entry = service->enterZeroGravityMode();
    // The entry waits at its gate and no id is known yet, so the disposal has to wait for it. The
    // second disposal joins the first.
    QCoro::Task<void> disposal = service->dispose();
    QCoro::Task<void> secondDisposal = service->dispose();
    EXPECT_EQ(arm.calls, QStringList{"start_gravity_compensation"});
    arm.startGate->complete();
    // The entry still completes normally, and the single cancel follows it. Three recorded calls
    // show that two disposals did not cancel twice.
    EXPECT_TRUE(runToOutcome(std::move(entry)).value.has_value());
    EXPECT_TRUE(runToOutcome(std::move(disposal)).value.has_value());
    EXPECT_TRUE(runToOutcome(std::move(secondDisposal)).value.has_value());
    EXPECT_EQ(arm.calls, (QStringList{"start_gravity_compensation", "cancel", "wait stopped"}));
}

TEST_F(ZeroGravityHoldTest, AFailedCancelKeepsTheOperationForTheNextStop)
{
    RecordingArm arm;
    const auto service = makeService(arm);
    ASSERT_TRUE(runToOutcome(service->enterZeroGravityMode()).value.has_value());
    arm.cancelFails = true;
    EXPECT_EQ(calibrationFailure(service->stopZeroGravityMode()), "停止零重力操作失败，普通保持模式未切换");
    // With the operation still running, the hold stops at the failed cancel; enable_hold is not
    // sent, as the sequence below confirms.
    EXPECT_EQ(calibrationFailure(service->enableHoldCurrent()), "停止零重力操作失败，普通保持模式未切换");
    arm.cancelFails = false;
    EXPECT_TRUE(runToOutcome(service->stopZeroGravityMode()).value.has_value());
    // Three cancels for three attempts, all with the same id, and only the last one reaches "wait
    // stopped".
    EXPECT_EQ(arm.calls, (QStringList{"start_gravity_compensation", "cancel", "cancel", "cancel", "wait stopped"}));
}

TEST_F(ZeroGravityHoldTest, MissingOrFailingActionsNameWhatFailed)
{
    const auto bare = calibrationService(_runtime);
    EXPECT_EQ(calibrationFailure(bare->enterZeroGravityMode()), "切换零重力模式失败，请确认设备连接正常");
    EXPECT_EQ(calibrationFailure(bare->enableHoldCurrent()), "恢复普通保持模式失败，请手动切回普通模式");

    RecordingArm failing;
    failing.commandsFail = true;
    const auto service = makeService(failing);
    EXPECT_EQ(calibrationFailure(service->enterZeroGravityMode()), "切换零重力模式失败，请确认设备连接正常");

    RecordingArm arm;
    HandEyeCalibrationService::ArmActions withoutCancel = arm.actions();
    // Entry works without a cancel callback; its absence is named only when a stop needs it.
    withoutCancel.actuatorCancel = nullptr;
    const auto uncancellable = calibrationService(_runtime, 0, withoutCancel);
    ASSERT_TRUE(runToOutcome(uncancellable->enterZeroGravityMode()).value.has_value());
    EXPECT_EQ(calibrationFailure(uncancellable->stopZeroGravityMode()), "停止零重力操作未配置");
}

} // namespace
} // namespace kestrix::test
