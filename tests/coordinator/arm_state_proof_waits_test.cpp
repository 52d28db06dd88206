/*
 * Exercises the waits on their own, with no link or coordinator. wait() takes a test and a limit
 * and returns a task, offer() shows a frame to the pending waits, and failAll() or the owner's
 * destruction ends them with a code. A QCoro::Task runs as soon as it is created, so a wait is in
 * place before the next offer().
 */
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/services/arm_state_proof_waits.h"
#include "support/task_outcome.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::test;
using namespace std::chrono_literals;

namespace {

QJsonObject frameWithSeq(int seq)
{
    return {{"state_seq", seq}};
}

// A frame without the number reads as 0 and so fails for any positive seq.
bool seqAtLeast(const QJsonObject &frame, int seq)
{
    return frame.value(QLatin1String("state_seq")).toInt() >= seq;
}

// The bracketed results make a success or a foreign exception show up as a readable mismatch
// against the expected code.
QString failureCode(const TaskOutcome<QJsonObject> &outcome)
{
    try {
        outcome.rethrow();
    } catch (const ArmCommandException &error) {
        return error.code();
    } catch (...) {
        return QStringLiteral("<other failure>");
    }
    return QStringLiteral("<no failure>");
}

} // namespace

TEST(ArmStateProofWaitsTest, EachWaitEndsWithTheFirstFrameItsOwnTestAccepts)
{
    ArmStateProofWaits waits;
    QCoro::Task<QJsonObject> early = waits.wait([](const QJsonObject &frame) { return seqAtLeast(frame, 2); }, 10s);
    QCoro::Task<QJsonObject> late = waits.wait([](const QJsonObject &frame) { return seqAtLeast(frame, 3); }, 10s);
    // Frame 1 satisfies neither wait, frame 2 ends the early one, frame 3 the late one, and frame
    // 4 finds none pending and must not alter the results.
    for (int seq = 1; seq <= 4; ++seq) {
        waits.offer(frameWithSeq(seq));
    }

    const TaskOutcome<QJsonObject> earlyOutcome = runToOutcome(std::move(early));
    const TaskOutcome<QJsonObject> lateOutcome = runToOutcome(std::move(late));

    ASSERT_TRUE(earlyOutcome.value.has_value());
    ASSERT_TRUE(lateOutcome.value.has_value());
    EXPECT_EQ(*earlyOutcome.value, frameWithSeq(2));
    EXPECT_EQ(*lateOutcome.value, frameWithSeq(3));
    EXPECT_TRUE(waits.isEmpty());
}

TEST(ArmStateProofWaitsTest, AWaitFailsWithWhatItsTestThrowsAtItsLimitOrWhenAllAreFailed)
{
    ArmStateProofWaits waits;
    QCoro::Task<QJsonObject> refused = waits.wait(
        [](const QJsonObject &) -> bool { throw ArmCommandException(QStringLiteral("runtime_restarted")); }, 10s);
    waits.offer(frameWithSeq(1));
    EXPECT_EQ(failureCode(runToOutcome(std::move(refused))), QStringLiteral("runtime_restarted"));

    // The offered frame is refused but does not end the wait, so only the 1 ms limit can. The 10 s
    // limits of the other two waits rule that cause out.
    QCoro::Task<QJsonObject> unproven = waits.wait([](const QJsonObject &) { return false; }, 1ms);
    waits.offer(frameWithSeq(2));
    EXPECT_EQ(failureCode(runToOutcome(std::move(unproven))), QStringLiteral("shutdown_feedback_unconfirmed"));

    QCoro::Task<QJsonObject> abandoned = waits.wait([](const QJsonObject &) { return false; }, 10s);
    waits.failAll(QStringLiteral("coordinator_disposed"));
    EXPECT_EQ(failureCode(runToOutcome(std::move(abandoned))), QStringLiteral("coordinator_disposed"));
    EXPECT_TRUE(waits.isEmpty());
}

TEST(ArmStateProofWaitsTest, AWaitOutlivingItsOwnerFailsWithoutTouchingIt)
{
    auto waits = std::make_unique<ArmStateProofWaits>();
    QCoro::Task<QJsonObject> pending = waits->wait([](const QJsonObject &) { return false; }, 10s);
    // The coroutine is still suspended here and resumes with its owner already gone.
    waits.reset();

    EXPECT_EQ(failureCode(runToOutcome(std::move(pending))), QStringLiteral("coordinator_disposed"));
}
