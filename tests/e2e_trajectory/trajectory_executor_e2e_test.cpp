/*
 * Steps a trajectory executor through whole runs and checks both what it reports and what the arm
 * received. A test connects an arm, starts a run, which sends the first point at once, and then
 * moves a manual clock so that each tick sends at most the latest due point. Replies still travel
 * over real connections, so every clock step is followed by a wait on the event loop. The run's
 * results come back through the executor's state, two callbacks and the controller's record of
 * requests. That record grows over the whole test, so checks on a single step compare counts taken
 * before and after it.
 */
#include "e2e_connect/connect_flow_fixture.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "kestrix_gui_core/services/trajectory/adaptive_trajectory_executor.h"
#include "kestrix_gui_core/utils/argument_exception.h"
#include "kestrix_gui_core/utils/state_exception.h"

#include "support/await_task.h"
#include "support/manual_clock.h"
#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace std::chrono_literals;

namespace kestrix::e2e {
namespace {

using test::awaitTask;

// Handles events while it waits and returns false when the time runs out. The limit is real time
// and has nothing to do with the manual clock.
bool eventually(const std::function<bool()> &condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

// The orientation of every point; no two components alike, so the wire order shows.
constexpr double kQw = 0.5;
// Together with w the squares add up to 0.25 + 0.01 + 0.49 + 0.25 = 1, so the orientation is a
// unit quaternion.
constexpr double kQx = 0.1;
constexpr double kQy = 0.7;
constexpr double kQz = 0.5;
// The start and the step give every point its own x, from which sentPoints works the index out
// again.
constexpr double kFirstX = 0.35;
constexpr double kStepX = 0.01;

// `count` points due every 0.2 s, point i at x = 0.35 + 0.01 i.
Trajectory everyFifthOfASecond(int count)
{
    QList<TrajectoryPoint> points;
    for (int index = 0; index < count; ++index) {
        const PathPoint pose(kFirstX + kStepX * index, 0.0, 0.25, kQw, kQx, kQy, kQz);
        // Times start at 0, so 25 points end at 0.2 * 24 = 4.8 s, and a single point gives a run
        // of no length. The 0.05 of the later points equals their step of 0.01 divided by 0.2 s.
        points.append(TrajectoryPoint(pose, 0.2 * index, index == 0 ? 0.0 : 0.05, 0.0));
    }
    return Trajectory(QStringLiteral("Line_test"), points, TrajectoryType::line);
}

// The executor on an arm that the real connect flow reached at a test address, with the application's
// own coordinator and state fan-out; its ticks come from a clock the test steps.
class TrajectoryExecutorEndToEnd : public ConnectFlowFixture {
protected:
    void TearDown() override
    {
        // The executor works on the arm's coordinator, so it goes before the arm is released.
        executor.reset();
        releaseConnectedArm();
    }

    // A connected arm whose stops confirm and whose new motions end the one before, as a real arm's do.
    bool connectArm(const QHostAddress &address, const QJsonObject &helloOverrides = {})
    {
        // Null when the connection failed; the caller's ASSERT_TRUE then ends the test before an
        // executor is used.
        coordinator = connectArmWithSession(address, helloOverrides);
        if (!coordinator) {
            return false;
        }
        executor = std::make_unique<AdaptiveTrajectoryExecutor>(coordinator, clock);
        // Both callbacks are set before any run starts, so the counters see the first completion
        // or error.
        executor->setOnComplete([this] { ++completions; });
        executor->setOnError([this](const QString &message) { errors.append(message); });
        return true;
    }

    // The parameters of every move so far, in the order they arrived, including moves from earlier
    // runs in the same test.
    QList<QJsonObject> moves()
    {
        QList<QJsonObject> params;
        for (const QJsonObject &request : controller().bridgeRequests(QStringLiteral("api_request"))) {
            if (request.value("method").toString() == "move_once") {
                params.append(request.value("params").toObject());
            }
        }
        return params;
    }

    qsizetype requestCount(const QString &method)
    {
        qsizetype count = 0;
        for (const QJsonObject &request : controller().bridgeRequests(QStringLiteral("api_request"))) {
            count += request.value("method").toString() == method ? 1 : 0;
        }
        return count;
    }

    // The trajectory points the arm was sent, by index, in order.
    QList<int> sentPoints()
    {
        QList<int> indices;
        for (const QJsonObject &move : moves()) {
            const double x = move.value("target").toObject().value("position_m").toArray().at(0).toDouble();
            // Rounds because the division is not exact: x = 0.38 gives about 3 and must become 3,
            // not 2. A joint move has no position, reads as x = 0 and would come out as -35, so
            // this suits tests whose moves are all trajectory points.
            indices.append(static_cast<int>(std::lround((x - kFirstX) / kStepX)));
        }
        return indices;
    }

    // Runs the first point of a run to the arm.
    void start(const Trajectory &trajectory, double speedScale = 1.0)
    {
        // The task of execute ends once the first point is with the arm, so exactly one more move
        // must be on record when it returns. A failed check returns from this helper alone;
        // callers that must not go on wrap the call in ASSERT_NO_FATAL_FAILURE.
        const qsizetype before = moves().size();
        awaitTask(executor->execute(trajectory, speedScale));
        ASSERT_EQ(executor->state(), TrajectoryExecutorState::running);
        ASSERT_EQ(moves().size(), before + 1);
    }

    // Lets `step` pass on the executor's clock and waits until the tick that fires has been processed:
    // every processed tick tells the listeners, after its send when it sends.
    void tickAfter(std::chrono::milliseconds step, bool stalled = true)
    {
        // The spy is in place before the clock moves, so a signal sent during the step itself is
        // counted too.
        QSignalSpy processed(executor.get(), &AdaptiveTrajectoryExecutor::changed);
        // A stall lets the whole step pass before one late tick fires, which is how 650 ms makes a
        // single tick. The other branch is the ordinary advance that the full run uses in steps of
        // 20 ms.
        stalled ? clock.stall(step) : clock.advance(step);
        ASSERT_TRUE(eventually([&] { return processed.count() > 0; })) << "the tick was never processed";
    }

    void runToCompletion()
    {
        // The bound keeps a run that never ends from hanging the test: 1000 ticks of 20 ms are 20
        // s of clock, against 4.8 s for the longest trajectory used here.
        for (int tick = 0; tick < 1000 && executor->state() == TrajectoryExecutorState::running; ++tick) {
            ASSERT_NO_FATAL_FAILURE(tickAfter(20ms));
        }
        // Completion can follow the last tick by a moment. If the run ended in an error instead,
        // the wait fails and prints the collected messages.
        ASSERT_TRUE(eventually([&] { return executor->state() == TrajectoryExecutorState::completed; }))
            << errors.join('\n').toStdString();
    }

    // Declared before the executor that runs on it, so it is destroyed after it.
    testing::ManualClock clock;
    ArmCommandCoordinator *coordinator = nullptr;
    std::unique_ptr<AdaptiveTrajectoryExecutor> executor;
    int completions = 0;
    QStringList errors;
};

TEST_F(TrajectoryExecutorEndToEnd, StreamsOnlyTheLatestDuePointAsAPoseTargetAtTheCurrentSpeed)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    start(everyFifthOfASecond(6));

    // The first tick credits nothing, however late it comes.
    ASSERT_NO_FATAL_FAILURE(tickAfter(650ms));
    // The 650 ms are not counted: after execute the first tick sets the point from which time is
    // measured. The index is 1 because point 0 went out with the start.
    EXPECT_EQ(executor->elapsedTime(), 0.0);
    EXPECT_EQ(executor->currentIndex(), 1);
    // The next finds 0.65 s passed: the points due at 0.2 and 0.4 s are skipped, the one at 0.6 s is sent.
    ASSERT_NO_FATAL_FAILURE(tickAfter(650ms));
    // Just the second 650 ms count. The result is 0.65, not 1.30.
    EXPECT_DOUBLE_EQ(executor->elapsedTime(), 0.65);
    EXPECT_EQ(sentPoints(), (QList<int>{0, 3}));
    // The index names the next point to send, so after point 3 it is 4; points 1 and 2 will not be
    // sent later.
    EXPECT_EQ(executor->currentIndex(), 4);

    const QJsonObject sent = moves().last();
    const QJsonObject target = sent.value("target").toObject();
    EXPECT_EQ(target.value("type").toString(), "POSE");
    EXPECT_EQ(target.value("frame").toString(), "base");
    EXPECT_EQ(target.value("tool_id").toString(), coordinator->connection().toolId());
    EXPECT_FALSE(coordinator->connection().toolId().isEmpty());
    // Written with the same expression that built the point, so both sides round alike and can be
    // compared exactly.
    EXPECT_EQ(target.value("position_m").toArray(), (QJsonArray{kFirstX + 3 * kStepX, 0.0, 0.25}));
    // PathPoint takes w first, while the wire wants it last: 0.1, 0.7, 0.5, 0.5.
    EXPECT_EQ(target.value("orientation_xyzw").toArray(), (QJsonArray{kQx, kQy, kQz, kQw}));
    EXPECT_EQ(sent.value("requirements").toObject(), (QJsonObject{{"path", "CARTESIAN"}, {"speed_scale", 1.0}}));

    // Half speed from here: 0.3 s of clock brings the trajectory from 0.65 s to exactly 0.8 s.
    executor->setSpeedScale(0.5);
    ASSERT_NO_FATAL_FAILURE(tickAfter(300ms));
    EXPECT_DOUBLE_EQ(executor->elapsedTime(), 0.8);
    // Point 4 is due at 0.8 s and goes out at exactly that time, so a point counts as due when the
    // elapsed time equals its own.
    EXPECT_EQ(sentPoints(), (QList<int>{0, 3, 4}));
    // The new speed scales the executor's own time and is also sent to the arm with the next move.
    EXPECT_EQ(moves().last().value("requirements").toObject().value("speed_scale").toDouble(), 0.5);
}

TEST_F(TrajectoryExecutorEndToEnd, AWholeRunSendsAtMostOneTargetPerTickAndEndsHoldingItsLastPoint)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    const Trajectory trajectory = everyFifthOfASecond(25);
    start(trajectory);

    int ticks = 0;
    while (executor->state() == TrajectoryExecutorState::running && ticks < 1000) {
        // Taken anew for every tick, so two sends in one tick fail at once and the message names
        // the tick.
        const qsizetype before = moves().size();
        ASSERT_NO_FATAL_FAILURE(tickAfter(20ms, false));
        ++ticks;
        ASSERT_LE(moves().size(), before + 1) << "tick " << ticks;
    }
    ASSERT_TRUE(eventually([&] { return executor->state() == TrajectoryExecutorState::completed; }))
        << errors.join('\n').toStdString();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
    // Every point is due on a tick of its own at 20 ms ticks, in order, and the run takes its duration.
    QList<int> everyPoint;
    for (int index = 0; index < 25; ++index) {
        everyPoint.append(index);
    }
    EXPECT_EQ(sentPoints(), everyPoint);
    EXPECT_EQ(executor->currentIndex(), 25);
    // The 4.8 s need at least 240 ticks of 20 ms; fewer would mean the run went faster than its
    // schedule.
    EXPECT_GE(ticks * 0.02, trajectory.totalDuration());

    // The arm still holds the end point: the stop confirms at once and unloads the trajectory.
    EXPECT_TRUE(awaitTask(executor->stop()));
    EXPECT_EQ(executor->state(), TrajectoryExecutorState::idle);
    EXPECT_FALSE(executor->trajectory().has_value());
    // The motion had already ended, so this stop is confirmed without sending the arm a cancel.
    EXPECT_EQ(requestCount("cancel_operation"), 0);
}

TEST_F(TrajectoryExecutorEndToEnd, AOnePointRunCompletesAtItsFirstTick)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    start(everyFifthOfASecond(1));
    // The only point went out with the start, so no point is left and the first tick has nothing
    // to do but complete the run.
    EXPECT_EQ(executor->currentIndex(), 1);

    ASSERT_NO_FATAL_FAILURE(tickAfter(20ms));
    ASSERT_TRUE(eventually([&] { return executor->state() == TrajectoryExecutorState::completed; }))
        << errors.join('\n').toStdString();
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(sentPoints(), (QList<int>{0}));
    EXPECT_EQ(clock.runningTimers(), 0);
    // Completed runs keep their trajectory for the playback bar.
    EXPECT_TRUE(executor->trajectory().has_value());
}

TEST_F(TrajectoryExecutorEndToEnd, StopAfterAnotherOwnerMovedTheArmIsNotConfirmed)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    start(everyFifthOfASecond(1));
    ASSERT_NO_FATAL_FAILURE(runToCompletion());

    // A second session on the same coordinator, under another owner, moves the arm away from the
    // end point that the completed run was holding.
    ArmTargetSession joints(coordinator, ArmCommandOwners::manualJoint(), QJsonObject{{"path", "JOINT"}});
    awaitTask(joints.publish(QJsonObject{{"type", "JOINT"}, {"q_rad", QJsonArray{0.1, 0.2, 0.3, 0.0, 0.0, 0.0}}}));

    // Stop cannot vouch for an end point that has since changed, so it returns false, goes to the
    // error state with the reason in the text, and keeps the trajectory loaded.
    EXPECT_FALSE(awaitTask(executor->stop()));
    EXPECT_EQ(executor->state(), TrajectoryExecutorState::error);
    EXPECT_EQ(errors, QStringList{"停止未得到设备确认: completed_endpoint_changed"});
    EXPECT_TRUE(executor->trajectory().has_value());
}

TEST_F(TrajectoryExecutorEndToEnd, SeekMovesToTheNearestPointAndWinsOverTheSendInFlight)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    const Trajectory trajectory = everyFifthOfASecond(25);
    start(trajectory);
    // Sets the time base, so that the 200 ms below count in full and make point 1 due.
    ASSERT_NO_FATAL_FAILURE(tickAfter(20ms));

    // The arm has not answered the point due at 0.2 s when the operator seeks to the middle.
    QSignalSpy notified(executor.get(), &AdaptiveTrajectoryExecutor::changed);
    // The clock is moved directly because tickAfter would wait until the arm has answered, and the
    // seek has to come before that.
    clock.stall(200ms);
    // The index moves on when the arm accepts a point, so a value of 1 shows that point 1 is still
    // on its way.
    ASSERT_EQ(executor->currentIndex(), 1) << "the send was not in flight";
    executor->seek(0.5);
    // Half of the 4.8 s is 2.4 s, which is point 12. The elapsed time is set to that point's own
    // time.
    EXPECT_EQ(executor->currentIndex(), 12);
    EXPECT_DOUBLE_EQ(executor->elapsedTime(), trajectory.points().at(12).timeFromStart());
    // One notification comes from the seek and one from the tick it overtook. After both, the
    // index must still be 12: the late answer may not set it to 2.
    ASSERT_TRUE(eventually([&] { return notified.count() >= 2; })) << "the tick never ended";
    EXPECT_EQ(sentPoints(), (QList<int>{0, 1}));
    EXPECT_EQ(executor->currentIndex(), 12);

    // The chosen point goes out with the next tick.
    ASSERT_NO_FATAL_FAILURE(tickAfter(20ms));
    EXPECT_EQ(sentPoints(), (QList<int>{0, 1, 12}));
    EXPECT_EQ(executor->currentIndex(), 13);

    executor->seek(1.5);
    // A position beyond the end is held to the last point, index 24 of 25, whereas NaN is refused
    // and leaves the position as it was.
    EXPECT_EQ(executor->currentIndex(), 24);
    EXPECT_DOUBLE_EQ(executor->elapsedTime(), trajectory.totalDuration());
    EXPECT_THROW(executor->seek(std::numeric_limits<double>::quiet_NaN()), ArgumentException);
    EXPECT_EQ(executor->currentIndex(), 24);
}

TEST_F(TrajectoryExecutorEndToEnd, SpeedScalesOutsideTheRangeAreRefusedAndItsEdgesAccepted)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    // Values just outside either edge, and NaN, for which every range comparison is false and
    // which therefore needs a check of its own.
    for (const double refused : {0.0999, 1.0000001, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(refused);
        try {
            awaitTask(executor->execute(everyFifthOfASecond(3), refused));
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentException &error) {
            EXPECT_EQ(error.name(), "initialSpeedScale");
            EXPECT_EQ(error.rule(), "must be finite and in the range 0.1 to 1.0");
        }
    }
    struct Row {
        double scale;
        const char *rule;
    };
    // The setter tells a value that is not finite from one out of range, where execute gives one
    // rule for both.
    for (const Row &row : {Row{0.05, "must be in the range 0.1 to 1.0"}, Row{1.01, "must be in the range 0.1 to 1.0"},
                           Row{std::numeric_limits<double>::quiet_NaN(), "must be finite"}}) {
        SCOPED_TRACE(row.scale);
        try {
            executor->setSpeedScale(row.scale);
            ADD_FAILURE() << "accepted";
        } catch (const ArgumentException &error) {
            EXPECT_EQ(error.name(), "scale");
            EXPECT_EQ(error.rule(), row.rule);
        }
    }
    // None of the refusals left a trace: the speed, the state and the arm are as they were before.
    EXPECT_EQ(executor->speedScale(), 1.0);
    EXPECT_EQ(executor->state(), TrajectoryExecutorState::idle);
    EXPECT_TRUE(moves().isEmpty());

    start(everyFifthOfASecond(3), 0.1);
    EXPECT_EQ(moves().last().value("requirements").toObject().value("speed_scale").toDouble(), 0.1);
    // A running executor refuses a second run even at a valid speed, so it is stopped first and
    // the upper edge tried afterwards.
    EXPECT_THROW(awaitTask(executor->execute(everyFifthOfASecond(3), 1.0)), StateException);
    EXPECT_TRUE(awaitTask(executor->stop()));
    start(everyFifthOfASecond(3), 1.0);
}

TEST_F(TrajectoryExecutorEndToEnd, AnArmWithoutAToolFrameIsRefusedBeforeAnythingMoves)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    // The empty name in the hello leaves the connection without a tool id, which a pose target
    // needs.
    ASSERT_TRUE(connectArm(address, QJsonObject{{"eef_name", ""}}));
    ASSERT_TRUE(coordinator->connection().toolId().isEmpty());

    try {
        awaitTask(executor->execute(everyFifthOfASecond(3), 1.0));
        ADD_FAILURE() << "accepted";
    } catch (const ArmCommandException &error) {
        EXPECT_EQ(error.code(), "cartesian_tool_id_unadvertised");
        EXPECT_FALSE(error.preservesControl());
    }
    EXPECT_EQ(executor->state(), TrajectoryExecutorState::idle);
    EXPECT_TRUE(executor->trajectory().has_value());
    EXPECT_EQ(clock.runningTimers(), 0);
    EXPECT_TRUE(moves().isEmpty());
    // The refusal reaches the caller as an exception, so the error callback must not report it a
    // second time.
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(TrajectoryExecutorEndToEnd, PauseAndStopReportWhatTheArmDidNotConfirm)
{
    struct Row {
        const char *name;
        bool pause;
        QString refusal;
        bool confirmed;
        TrajectoryExecutorState state;
        QString text;
    };
    const QList<Row> rows{
        {"pause confirmed", true, {}, true, TrajectoryExecutorState::paused, {}},
        {"pause refused", true, "CANCEL_REFUSED", false, TrajectoryExecutorState::error,
         "暂停未得到设备确认: CANCEL_REFUSED"},
        {"stop confirmed", false, {}, true, TrajectoryExecutorState::idle, {}},
        {"stop refused", false, "CANCEL_REFUSED", false, TrajectoryExecutorState::error,
         "停止未得到设备确认: CANCEL_REFUSED"},
    };
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    // All rows run on one connection. Each therefore clears the errors, accepts cancels again and
    // compares counts with those taken at its own start.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        errors.clear();
        controller().acceptMethod("cancel_operation");
        const qsizetype movesBefore = moves().size();
        ASSERT_NO_FATAL_FAILURE(start(everyFifthOfASecond(25)));
        ASSERT_NO_FATAL_FAILURE(tickAfter(20ms));
        ASSERT_NO_FATAL_FAILURE(tickAfter(200ms));
        // One move from the start and one for point 1, due at 0.2 s; the 20 ms tick before it set
        // the time base and sent nothing.
        ASSERT_EQ(moves().size(), movesBefore + 2);
        if (!row.refusal.isEmpty()) {
            // Set once the run is moving, so the refusal meets the cancel of this pause or stop.
            controller().rejectMethod("cancel_operation", row.refusal);
        }
        const qsizetype cancels = requestCount("cancel_operation");

        const bool confirmed = awaitTask(row.pause ? executor->pause() : executor->stop());
        EXPECT_EQ(confirmed, row.confirmed);
        EXPECT_EQ(executor->state(), row.state);
        EXPECT_EQ(errors, row.text.isEmpty() ? QStringList{} : QStringList{row.text});
        EXPECT_EQ(requestCount("cancel_operation"), cancels + 1) << "the arm was asked to stop its motion";
        EXPECT_EQ(clock.runningTimers(), 0);
        // Whatever happened, a stop that the arm confirms ends the run; an unconfirmed stop is tried again.
        controller().acceptMethod("cancel_operation");
        EXPECT_TRUE(awaitTask(executor->stop()));
        ASSERT_EQ(executor->state(), TrajectoryExecutorState::idle);
        // After a confirmed pause or stop the second stop needs no further cancel, so the total
        // rises by 1. After a refusal it asks the arm again, so the total rises by 2.
        EXPECT_EQ(requestCount("cancel_operation"), cancels + (row.confirmed ? 1 : 2));
    }
}

TEST_F(TrajectoryExecutorEndToEnd, PausedRunsResumeWhereTheyStoodWithoutCountingThePause)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    start(everyFifthOfASecond(25));
    ASSERT_NO_FATAL_FAILURE(tickAfter(20ms));
    ASSERT_NO_FATAL_FAILURE(tickAfter(300ms));
    // The 0.3 s make point 1 due but not point 2, due at 0.4 s, so the next index is 2.
    ASSERT_EQ(executor->currentIndex(), 2);
    ASSERT_TRUE(awaitTask(executor->pause()));
    const double pausedAt = executor->elapsedTime();
    EXPECT_FALSE(awaitTask(executor->pause())) << "only a running run pauses";

    // While paused the operator moves the resume point; nothing is sent and no time counts.
    executor->seek(0.5);
    // Five seconds would cover the rest of the run if they counted; no point may go out and the
    // index must stay where the seek put it.
    clock.stall(5s);
    EXPECT_EQ(sentPoints(), (QList<int>{0, 1}));
    EXPECT_EQ(executor->currentIndex(), 12);
    EXPECT_DOUBLE_EQ(pausedAt, 0.3);

    executor->resume();
    EXPECT_EQ(executor->state(), TrajectoryExecutorState::running);
    ASSERT_NO_FATAL_FAILURE(tickAfter(20ms));
    EXPECT_EQ(sentPoints(), (QList<int>{0, 1, 12}));
    // The seek set the time to 2.4 s, the time of point 12. Unlike the first tick after execute,
    // the first one after a resume counts its own 20 ms.
    EXPECT_DOUBLE_EQ(executor->elapsedTime(), 2.4 + 0.02);
}

TEST_F(TrajectoryExecutorEndToEnd, APointTheArmRefusesEndsTheRunWithTheDevicesReason)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    start(everyFifthOfASecond(25));
    ASSERT_NO_FATAL_FAILURE(tickAfter(20ms));
    // Installed after the first point was accepted, so the refusal hits point 1 in the middle of a
    // run.
    controller().rejectMethod("move_once", "LIMIT_VIOLATION");
    ASSERT_NO_FATAL_FAILURE(tickAfter(200ms));

    ASSERT_TRUE(eventually([&] { return errors.size() == 1; }));
    // The message begins with the description of the device's code and may carry more text, so
    // just its start is compared.
    EXPECT_TRUE(errors.first().startsWith(describeArmCommandError("LIMIT_VIOLATION"))) << errors.first().toStdString();
    EXPECT_EQ(executor->state(), TrajectoryExecutorState::error);
    EXPECT_EQ(clock.runningTimers(), 0);
    // A run that the arm ended must not be reported as completed as well.
    EXPECT_EQ(completions, 0);
    // The trajectory stays loaded at the refused point, so the bar still shows where the run stopped.
    EXPECT_EQ(executor->currentIndex(), 1);
    EXPECT_TRUE(executor->trajectory().has_value());
}

TEST_F(TrajectoryExecutorEndToEnd, DisposeStopsTheArmAndGivesItBackWithoutCallingAnyoneBack)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    start(everyFifthOfASecond(25));
    ASSERT_NO_FATAL_FAILURE(tickAfter(20ms));
    ASSERT_NO_FATAL_FAILURE(tickAfter(200ms));
    // Attached after the ticks, so the count of 0 below covers what happens from the disposal on.
    QSignalSpy notified(executor.get(), &AdaptiveTrajectoryExecutor::changed);

    executor->dispose();
    // The timer is gone as soon as dispose returns, while the cancel goes out later and has to be
    // waited for.
    EXPECT_EQ(clock.runningTimers(), 0);
    ASSERT_TRUE(eventually([&] { return requestCount("cancel_operation") == 1; }));
    ASSERT_TRUE(eventually([&] { return requestCount("get_operation") > 0; })) << "the stop was not awaited";
    clock.advance(1s);
    // A plain wait of 200 ms: the condition is never true, so late events get their chance to
    // break the checks below.
    eventually([] { return false; }, 200);
    EXPECT_EQ(sentPoints(), (QList<int>{0, 1}));
    // The state is left as it was, since nobody is told about the run any more: no completion, no
    // error and no change signal.
    EXPECT_EQ(executor->state(), TrajectoryExecutorState::running);
    EXPECT_EQ(completions, 0);
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_EQ(notified.count(), 0);
}

} // namespace
} // namespace kestrix::e2e
