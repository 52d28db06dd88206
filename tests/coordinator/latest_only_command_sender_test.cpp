/*
 * Plays a latest-only command sender against a scripted send operation, so that each test decides
 * when a send ends and with which error code. A submitted command reaches the fixture's send
 * callback, which notes its number and suspends until the test answers it. Codes passed to the
 * error callback are collected in a list. The tests then compare what was sent, what was reported
 * and whether the sender still accepts commands.
 */
#include "coordinator_test_support.h"

#include "kestrix_gui_core/services/latest_only_command_sender.h"

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// A send operation whose calls the test answers one by one.
class ScriptedSends {
public:
    QCoro::Task<> send(QJsonObject command)
    {
        // Number and promise are both appended before the coroutine suspends, so one index
        // addresses the same send in both lists.
        sent.append(command.value("n").toInt());
        // The awaited future comes from this promise while the test completes the copy in the
        // list, so the two have to share their state.
        const SharedPromise<> answer;
        answers.append(answer);
        const SharedFuture<> outcome = answer.future();
        co_await outcome;
    }

    void succeed(qsizetype index) { answers.at(index).complete(); }
    void fail(qsizetype index, const QString &code) { answers.at(index).completeError(ArmCommandException(code)); }

    QList<int> sent;
    QList<SharedPromise<>> answers;
};

class LatestOnlyCommandSenderTest : public ::testing::Test {
protected:
    LatestOnlyCommandSender sender{[this](QJsonObject command) { return sends.send(std::move(command)); },
                                   [this](std::exception_ptr error) {
                                       try {
                                           // Rethrowing gives access to the type behind the
                                           // pointer. An error of another type is not caught here
                                           // and leaves the callback.
                                           std::rethrow_exception(error);
                                       } catch (const ArmCommandException &exception) {
                                           reported.append(exception.code());
                                       }
                                   }};

    static QJsonObject command(int n) { return {{"n", n}}; }

    // Sends a command and answers it with a failure of `code` (or a success when empty).
    void roundTrip(int n, const QString &code = {})
    {
        ASSERT_TRUE(sender.submit(command(n)));
        // Answers the newest send, so the sender must be idle on entry and start the send within
        // submit().
        const qsizetype index = sends.sent.size() - 1;
        code.isEmpty() ? sends.succeed(index) : sends.fail(index, code);
        awaitWithin(sender.idle());
    }

    ScriptedSends sends;
    QStringList reported;
};

} // namespace

TEST_F(LatestOnlyCommandSenderTest, SubmitsDuringOneSendLeadToExactlyOneMoreSendOfTheNewest)
{
    ASSERT_TRUE(sender.submit(command(0)));
    // Command 0 is already running, so 1 to 10 replace one another as the pending command and only
    // 10 follows it.
    for (int n = 1; n <= 10; ++n) {
        EXPECT_TRUE(sender.submit(command(n)));
    }
    EXPECT_EQ(sends.sent, QList<int>{0});
    sends.succeed(0);
    ASSERT_TRUE(waitUntil([&] { return sends.sent.size() == 2; }));
    EXPECT_EQ(sends.sent, (QList<int>{0, 10}));
    sends.succeed(1);
    awaitWithin(sender.idle());
    EXPECT_EQ(sends.sent.size(), 2);
    EXPECT_TRUE(reported.isEmpty());
}

TEST_F(LatestOnlyCommandSenderTest, RepeatedControlPreservingFailureIsReportedOnceUntilASuccess)
{
    roundTrip(1, "transport_busy");
    roundTrip(2, "transport_busy");
    EXPECT_EQ(reported, QStringList{"transport_busy"});
    // The success ends the suppression: failure 1 is reported, 2 repeats its code and is not, and
    // 4 is reported again.
    roundTrip(3);
    roundTrip(4, "transport_busy");
    EXPECT_EQ(reported, (QStringList{"transport_busy", "transport_busy"}));
    EXPECT_TRUE(sender.isActive());
}

TEST_F(LatestOnlyCommandSenderTest, CandidateReplacedByANewerOneIsNotReportedButAnExpiredOneIs)
{
    roundTrip(1, "superseded_by_joint_intent");
    EXPECT_TRUE(reported.isEmpty());
    roundTrip(2, "candidate_expired");
    EXPECT_EQ(reported, QStringList{"candidate_expired"});
}

TEST_F(LatestOnlyCommandSenderTest, FailureThatLosesControlEndsTheSender)
{
    roundTrip(1, "motion_command_cancelled");
    EXPECT_EQ(reported, QStringList{"motion_command_cancelled"});
    EXPECT_FALSE(sender.isActive());
    EXPECT_FALSE(sender.submit(command(2)));
    EXPECT_EQ(sends.sent, QList<int>{1});
}

TEST_F(LatestOnlyCommandSenderTest, StopDropsThePendingCommandAndWaitsForTheRunningSend)
{
    ASSERT_TRUE(sender.submit(command(1)));
    ASSERT_TRUE(sender.submit(command(2)));
    const SharedFuture<> stopped = share(sender.stop());
    // Command 1 is still unanswered here, which keeps stop() from finishing. Command 2 was only
    // pending and never reaches sent.
    EXPECT_FALSE(stopped.isFinished());
    EXPECT_FALSE(sender.submit(command(3)));
    sends.succeed(0);
    awaitWithin(stopped);
    EXPECT_EQ(sends.sent, QList<int>{1});
}
