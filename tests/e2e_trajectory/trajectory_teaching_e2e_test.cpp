#include "e2e_connect/connect_flow_fixture.h"

#include "kestrix_gui_core/communication/robot_communicator.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/trajectory/trajectory_teaching_screen.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"

#include "support/await_task.h"
#include "support/manual_clock.h"
#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace std::chrono_literals;

namespace kestrix::e2e {
namespace {

using test::awaitTask;
using testing::FakeReplyFault;

bool eventually(const std::function<bool()> &condition, int ms = 15000)
{
    return QTest::qWaitFor(condition, ms);
}

// A point whose joint 1 carries `j1` and whose other joints stay well inside their limits.
JointPositions pointAt(double j1)
{
    return JointPositions{j1, 0.2, -0.3, 0.4, -0.5, 0.6};
}

// The teaching page on an arm that the real connect flow reached at a test address, with the application's
// own coordinator and state fan-out; its sampling and replay timers run on a clock the test steps.
class TeachingPageEndToEnd : public ConnectFlowFixture {
protected:
    void TearDown() override
    {
        page.reset();
        releaseConnectedArm(300);
    }

    // A connected arm whose stops confirm and whose new motions end the one before, as a real arm's do.
    bool connectArm(const QHostAddress &address)
    {
        return connectArmWithSession(address) &&
               eventually([&] { return container().read(activeJointStatesProvider).size() == 6; });
    }

    void openPage()
    {
        page = std::make_unique<TrajectoryTeachingScreenState>(container(),
                                                               TrajectoryTeachingScreenState::Environment{&clock, {}});
        QObject::connect(page.get(), &TrajectoryTeachingScreenState::noticeShown,
                         [this](const QString &text) { notices.append(text); });
    }

    // Every command the arm received ("api_request" methods), in order, without the operation polls.
    QStringList commands()
    {
        QStringList methods;
        for (const QJsonObject &request : controller().bridgeRequests(QStringLiteral("api_request"))) {
            const QString method = request.value("method").toString();
            if (method != u"get_operation" && method != u"get_status" && method != u"get_request_outcome") {
                methods.append(method);
            }
        }
        return methods;
    }

    QList<QJsonObject> requestsFor(const QString &method)
    {
        QList<QJsonObject> requests;
        for (const QJsonObject &request : controller().bridgeRequests(QStringLiteral("api_request"))) {
            if (request.value("method").toString() == method) {
                requests.append(request.value("params").toObject());
            }
        }
        return requests;
    }

    qsizetype countOf(const QString &method) { return requestsFor(method).size(); }

    bool reached(const QString &method, qsizetype count = 1)
    {
        return eventually([&] { return countOf(method) >= count; });
    }

    // Joint 1 of every joint target the arm was sent, in order.
    QList<double> sentJ1()
    {
        QList<double> values;
        for (const QJsonObject &move : requestsFor(QStringLiteral("move_once"))) {
            values.append(move.value("target").toObject().value("q_rad").toArray().at(0).toDouble());
        }
        return values;
    }

    // The arm reports these positions; waits until the page's providers hold them.
    void armAt(const JointPositions &point)
    {
        for (int joint = 0; joint < 6; ++joint) {
            controller().arm().joints[joint].position = point[joint];
        }
        ASSERT_TRUE(eventually([&] {
            const JointStates states = container().read(activeJointStatesProvider);
            if (states.size() != 6) {
                return false;
            }
            for (int joint = 1; joint <= 6; ++joint) {
                if (!states.get(joint) || states.get(joint)->position() != point[joint - 1]) {
                    return false;
                }
            }
            return true;
        }));
    }

    // The providers say the arm reports `states`, with the stream from the arm paused so that it stays so.
    void armReports(const JointStates &states)
    {
        controller().setStateRate(0);
        eventually([] { return false; }, 100);
        if (const std::optional<QString> armId = container().read(activeArmIdProvider)) {
            container().set(jointStatesByArmIdProvider,
                            container().read(jointStatesByArmIdProvider).with(*armId, states));
        }
        container().notifier(jointStatesBySlotProvider).updateAll(container().read(activeArmSlotProvider), states);
        ASSERT_EQ(container().read(activeJointStatesProvider), states);
    }

    void startRecording()
    {
        page->pressTeaching();
        ASSERT_TRUE(eventually([&] { return page->isTeaching(); })) << notices.join('\n').toStdString();
        ASSERT_TRUE(page->isSampling());
    }

    void sampleAt(const JointPositions &point)
    {
        ASSERT_NO_FATAL_FAILURE(armAt(point));
        clock.advance(TrajectoryTeachingScreenState::kSamplingPeriod);
    }

    // Saves a trajectory of these joint-1 values into the store and selects it.
    void selectSaved(const QList<double> &j1Values)
    {
        JointTrajectoryPoints points;
        for (double j1 : j1Values) {
            points.append(pointAt(j1));
        }
        container().notifier(savedTrajectoriesProvider).addTrajectory(QStringLiteral("已存轨迹"), points);
        page->selectTrajectory(int(container().read(savedTrajectoriesProvider).size() - 1));
    }

    // Lets one replay period pass (or `step`) and waits until the tick's publish is written and settled.
    void replayTick(std::chrono::milliseconds step, qsizetype expectedMoves)
    {
        clock.advance(step);
        ASSERT_TRUE(eventually([&] { return countOf("move_once") >= expectedMoves; }))
            << "moves " << countOf("move_once") << " of " << expectedMoves;
    }

    void waitForPublishSettled()
    {
        ASSERT_TRUE(eventually([&] { return !page->isPublishingReplayPoint() || !page->isReplaying(); }));
    }

    bool noticed(const QString &text)
    {
        return eventually([&] { return notices.contains(text); });
    }

    testing::ManualClock clock;
    std::unique_ptr<TrajectoryTeachingScreenState> page;
    QStringList notices;
};

TEST_F(TeachingPageEndToEnd, RecordsEveryReportedPoseThenReturnsAlongItAndOffersToSave)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    ASSERT_NO_FATAL_FAILURE(startRecording());
    EXPECT_EQ(commands(), QStringList{"start_gravity_compensation"});
    EXPECT_EQ(notices.last(), "已进入零重力模式，开始示教录制");
    EXPECT_EQ(page->teachingKey(), "teaching.finish");
    EXPECT_EQ(page->teachingText(), "结束示教");

    ASSERT_NO_FATAL_FAILURE(sampleAt(pointAt(0.1)));
    ASSERT_NO_FATAL_FAILURE(sampleAt(pointAt(0.2)));
    // A drive that stops reporting leaves five joints: nothing is recorded for that tick.
    controller().arm().omittedJoints = {4};
    ASSERT_TRUE(eventually([&] { return container().read(activeJointStatesProvider).size() == 5; }));
    clock.advance(TrajectoryTeachingScreenState::kSamplingPeriod);
    controller().arm().omittedJoints = {};
    ASSERT_NO_FATAL_FAILURE(sampleAt(pointAt(0.3)));
    EXPECT_EQ(page->recordedPoints(), (JointTrajectoryPoints{pointAt(0.1), pointAt(0.2), pointAt(0.3)}));

    // Six entries that are not joints 1 to 6, or a position that is no number, are not what the arm did.
    JointStates sixWithoutJoint3;
    JointStates withNaN;
    for (int joint = 1; joint <= 6; ++joint) {
        sixWithoutJoint3.insert(joint == 3 ? 7 : joint, MotorState(0.9, 0, 0, true, 1));
        withNaN.insert(joint, MotorState(joint == 2 ? std::numeric_limits<double>::quiet_NaN() : 0.9, 0, 0, true, 1));
    }
    for (const JointStates &states : {sixWithoutJoint3, withNaN}) {
        ASSERT_NO_FATAL_FAILURE(armReports(states));
        clock.advance(TrajectoryTeachingScreenState::kSamplingPeriod);
    }
    EXPECT_EQ(page->recordedPoints().size(), 3);
    controller().setStateRate(50);
    ASSERT_NO_FATAL_FAILURE(armAt(pointAt(0.3)));

    // The stop cancels the gravity operation by its id; the arm then goes back from 0.3 to 0.1.
    page->pressTeaching();
    ASSERT_TRUE(reached("cancel_operation"));
    EXPECT_EQ(requestsFor("cancel_operation").first().value("operation_id").toObject().value("sequence").toString(),
              "1");
    ASSERT_TRUE(eventually([&] { return page->isReplaying(); })) << notices.join('\n').toStdString();
    EXPECT_TRUE(notices.contains("示教结束，正在沿记录轨迹返回起点"));
    EXPECT_EQ(notices.last(), "沿记录轨迹自动返回起点");
    EXPECT_TRUE(page->isReturning());
    EXPECT_FALSE(page->isSampling());
    EXPECT_EQ(sentJ1(), (QList<double>{0.3}));
    const QJsonObject firstMove = requestsFor("move_once").first();
    EXPECT_EQ(firstMove.value("requirements").toObject(), (QJsonObject{{"path", "JOINT"}, {"speed_scale", 1.0}}));
    EXPECT_EQ(firstMove.value("target").toObject().value("type").toString(), "JOINT");

    ASSERT_NO_FATAL_FAILURE(replayTick(50ms, 2));
    ASSERT_NO_FATAL_FAILURE(waitForPublishSettled());
    ASSERT_NO_FATAL_FAILURE(replayTick(50ms, 3));
    EXPECT_EQ(sentJ1(), (QList<double>{0.3, 0.2, 0.1}));
    // A teaching return ends at its start: held there, then the recording is offered for saving.
    ASSERT_TRUE(eventually([&] { return page->saveDialogOpen(); })) << notices.join('\n').toStdString();
    EXPECT_EQ(commands().last(), "enable_hold");
    EXPECT_EQ(notices.last(), "示教结束，已自动返回起点");
    EXPECT_FALSE(page->isReplayBusy());
    EXPECT_EQ(page->saveDialogSummary(), "共记录 3 个点");
    EXPECT_EQ(page->saveDialogName(), "轨迹 1");

    // A blank name keeps the dialog open with the store's reason; a padded one is stored trimmed.
    page->saveRecording("   ");
    EXPECT_TRUE(page->saveDialogOpen());
    EXPECT_EQ(page->saveDialogError(), "无法保存：轨迹名称不能为空");
    EXPECT_TRUE(container().read(savedTrajectoriesProvider).isEmpty());
    page->saveRecording("  示教 A ");
    EXPECT_FALSE(page->saveDialogOpen());
    EXPECT_EQ(notices.last(), "轨迹已保存：示教 A");
    ASSERT_EQ(container().read(savedTrajectoriesProvider).size(), 1);
    EXPECT_EQ(container().read(savedTrajectoriesProvider).first().points, page->recordedPoints());
    EXPECT_EQ(page->selectedIndex(), -1);
}

TEST_F(TeachingPageEndToEnd, ALongRecordingStopsSamplingAtTheLimitAndStaysUsable)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    ASSERT_NO_FATAL_FAILURE(startRecording());
    ASSERT_NO_FATAL_FAILURE(armAt(pointAt(0.1)));

    // One sampling period more than a trajectory may hold: the last tick adds nothing and sampling ends.
    clock.advance(TrajectoryTeachingScreenState::kSamplingPeriod * (JointTrajectoryDocument::kMaxPoints + 1));
    EXPECT_EQ(page->recordedPoints().size(), JointTrajectoryDocument::kMaxPoints);
    EXPECT_FALSE(page->isSampling());
    EXPECT_TRUE(page->isTeaching());
    EXPECT_EQ(notices.count("已录满 200000 个轨迹点，录制已停止，请结束示教"), 1);

    // The recording can still be returned along.
    page->pressTeaching();
    ASSERT_TRUE(eventually([&] { return page->isReplaying(); })) << notices.join('\n').toStdString();
    EXPECT_TRUE(notices.contains("示教结束，正在沿记录轨迹返回起点"));
}

TEST_F(TeachingPageEndToEnd, AStopBeforeTheOperationIsKnownStopsAndHoldsTheArmAndStartsNoSampling)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    controller().setReplyFault("start_gravity_compensation", FakeReplyFault{false, 1500ms});
    page->pressTeaching();
    ASSERT_TRUE(reached("start_gravity_compensation"));
    ASSERT_TRUE(page->isStartingTeaching());
    EXPECT_EQ(page->teachingText(), "进入零重力中...");

    // Stopping the arm cancels whatever its frames show running (under the stop's own owner), then the page
    // holds it.
    page->pressTeaching();
    ASSERT_TRUE(noticed("本次示教未记录到任何轨迹点")) << notices.join('\n').toStdString();
    EXPECT_EQ(commands(), (QStringList{"start_gravity_compensation", "cancel_operation", "enable_hold"}));
    EXPECT_FALSE(page->isRecordingBusy());
    // The late answer to the start finds a stop has taken over: no operation kept, no sampling.
    eventually([] { return false; }, 1800);
    EXPECT_FALSE(page->isTeaching());
    EXPECT_FALSE(page->isSampling());
    EXPECT_EQ(clock.runningTimers(), 0);
    EXPECT_FALSE(page->saveDialogOpen());
}

TEST_F(TeachingPageEndToEnd, AnEmptyRecordingRestoresTheHoldAndOffersNothingToSave)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    ASSERT_NO_FATAL_FAILURE(startRecording());
    page->pressTeaching();
    ASSERT_TRUE(noticed("本次示教未记录到任何轨迹点")) << notices.join('\n').toStdString();
    EXPECT_EQ(commands(), (QStringList{"start_gravity_compensation", "cancel_operation", "enable_hold"}));
    EXPECT_FALSE(page->saveDialogOpen());
    EXPECT_EQ(page->teachingText(), "开始示教");
}

TEST_F(TeachingPageEndToEnd, AnInterruptedOperationEndsWithTheFaultNoticeAndTheSaveDialogWithoutReturning)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    ASSERT_NO_FATAL_FAILURE(startRecording());
    ASSERT_NO_FATAL_FAILURE(sampleAt(pointAt(0.1)));
    ASSERT_NO_FATAL_FAILURE(sampleAt(pointAt(0.2)));
    controller().endRunningOperations(QStringLiteral("INTERRUPTED"));

    page->pressTeaching();
    ASSERT_TRUE(noticed("示教已结束，机械臂已停止。控制器操作异常，请检查故障后再使能"))
        << notices.join('\n').toStdString();
    EXPECT_TRUE(page->saveDialogOpen());
    EXPECT_EQ(commands(), (QStringList{"start_gravity_compensation", "cancel_operation"}));
    EXPECT_FALSE(page->isRecordingBusy());
    EXPECT_FALSE(page->isReplayBusy());
}

TEST_F(TeachingPageEndToEnd, AStopWhoseConfirmationTimesOutIsRetriedWithoutASecondCancel)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    ASSERT_NO_FATAL_FAILURE(startRecording());

    // The controller takes the cancel but no snapshot of the operation comes back: the stop is never confirmed.
    controller().setReplyFault("get_operation", FakeReplyFault{true});
    page->pressTeaching();
    ASSERT_TRUE(reached("cancel_operation"));
    ASSERT_TRUE(eventually([&] { return !page->isStoppingTeaching(); }, 30000));
    EXPECT_TRUE(page->isTeaching());
    EXPECT_EQ(page->teachingText(), "结束示教");
    EXPECT_FALSE(page->isSampling());
    EXPECT_FALSE(notices.contains("本次示教未记录到任何轨迹点"));

    // Pressing again only waits for the confirmation again.
    controller().setReplyFault("get_operation", FakeReplyFault{});
    page->pressTeaching();
    ASSERT_TRUE(noticed("本次示教未记录到任何轨迹点")) << notices.join('\n').toStdString();
    EXPECT_EQ(countOf("cancel_operation"), 1);
    EXPECT_FALSE(page->isTeaching());
}

TEST_F(TeachingPageEndToEnd, AReplayPicksPointsByElapsedPeriodsForthAndBackAndNeverSkipsTheLast)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    page->setReplaySpeed(0.5);
    selectSaved({0.0, 0.1, 0.2, 0.3, 0.4});
    page->pressReplay();
    ASSERT_TRUE(eventually([&] { return page->isReplaying(); })) << notices.join('\n').toStdString();
    EXPECT_EQ(notices.last(), "开始重播轨迹，完成后自动返回起点");
    EXPECT_EQ(sentJ1(), (QList<double>{0.0}));
    EXPECT_FALSE(page->replaySettingsEnabled());

    // 100 ms periods at half speed: nothing before the first one ends.
    clock.advance(99ms);
    EXPECT_EQ(countOf("move_once"), 1);
    ASSERT_NO_FATAL_FAILURE(replayTick(1ms, 2));
    ASSERT_NO_FATAL_FAILURE(waitForPublishSettled());
    // A busy loop lets 2.5 periods pass at once: the point whose time has gone is skipped.
    clock.stall(250ms);
    ASSERT_TRUE(eventually([&] { return countOf("move_once") >= 3; }));
    ASSERT_NO_FATAL_FAILURE(waitForPublishSettled());
    // However late, the last point is sent; the pass then waits for the arm to get there.
    clock.stall(900ms);
    ASSERT_TRUE(eventually([&] { return noticed("正向重播完成，正在沿原轨迹返回起点"); }));
    EXPECT_EQ(sentJ1(), (QList<double>{0.0, 0.1, 0.3, 0.4}));
    EXPECT_TRUE(page->isReturning());
    EXPECT_EQ(requestsFor("move_once").last().value("requirements").toObject().value("speed_scale").toDouble(), 0.5);

    for (qsizetype moves = 5; moves <= 8; ++moves) {
        ASSERT_NO_FATAL_FAILURE(replayTick(100ms, moves));
        ASSERT_NO_FATAL_FAILURE(waitForPublishSettled());
    }
    ASSERT_TRUE(noticed("重播完成")) << notices.join('\n').toStdString();
    EXPECT_EQ(sentJ1(), (QList<double>{0.0, 0.1, 0.3, 0.4, 0.3, 0.2, 0.1, 0.0}));
    EXPECT_EQ(commands().last(), "enable_hold");
    EXPECT_FALSE(page->isReplayBusy());
    EXPECT_EQ(page->replayText(), "开始重播");
}

TEST_F(TeachingPageEndToEnd, ALoopOfTwoPointsSendsOnlyTheOtherEndEachPassUntilStopped)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    page->setLoopReplay(true);
    selectSaved({0.0, 0.5});
    page->pressReplay();
    ASSERT_TRUE(eventually([&] { return page->isReplaying(); })) << notices.join('\n').toStdString();

    ASSERT_NO_FATAL_FAILURE(replayTick(50ms, 2));
    ASSERT_TRUE(noticed("正向重播完成，正在沿原轨迹返回起点"));
    ASSERT_NO_FATAL_FAILURE(replayTick(50ms, 3));
    ASSERT_TRUE(noticed("已返回起点，开始下一轮重播"));
    ASSERT_NO_FATAL_FAILURE(replayTick(50ms, 4));
    ASSERT_TRUE(eventually([&] { return notices.count("正向重播完成，正在沿原轨迹返回起点") == 2; }));
    EXPECT_EQ(sentJ1(), (QList<double>{0.0, 0.5, 0.0, 0.5}));
    EXPECT_EQ(page->replayKey(), "teaching.stop");
    EXPECT_EQ(page->replayText(), "停止重播");

    const qsizetype holdsBefore = countOf("enable_hold");
    page->pressReplay();
    EXPECT_EQ(page->replayText(), "停止中...");
    ASSERT_TRUE(noticed("重播已停止")) << notices.join('\n').toStdString();
    EXPECT_EQ(countOf("enable_hold"), holdsBefore + 1);
    EXPECT_FALSE(page->isReplayBusy());
}

TEST_F(TeachingPageEndToEnd, AOnePointTrajectoryFinishesRightAfterTheMoveToIt)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    selectSaved({0.25});
    page->pressReplay();
    ASSERT_TRUE(noticed("重播完成")) << notices.join('\n').toStdString();
    EXPECT_EQ(sentJ1(), (QList<double>{0.25}));
    EXPECT_EQ(commands(), (QStringList{"move_once", "enable_hold"}));
    EXPECT_EQ(clock.runningTimers(), 0);
}

TEST_F(TeachingPageEndToEnd, StoppingOnTheWayToTheFirstPointCancelsTheMoveAndHolds)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    openPage();
    controller().setSupersedeArmMotions(false);
    controller().setOperationScript(100000, "SUCCEEDED", true);
    selectSaved({0.0, 0.1, 0.2});
    page->pressReplay();
    ASSERT_TRUE(reached("move_once"));
    ASSERT_TRUE(page->isPreparingReplay());
    EXPECT_EQ(page->replayText(), "前往起点中...");

    page->pressReplay();
    ASSERT_TRUE(noticed("已取消前往起点")) << notices.join('\n').toStdString();
    EXPECT_EQ(commands(), (QStringList{"move_once", "cancel_operation", "enable_hold"}));
    EXPECT_FALSE(page->isReplayBusy());
}

// What closing the page leaves on the arm, by what it was doing: the commands sent after it closed.
TEST_F(TeachingPageEndToEnd, ClosingThePageStopsWhatItStartedOnTheArm)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    ASSERT_TRUE(connectArm(address));
    const auto closeAndCollect = [&](const QStringList &expected) {
        const qsizetype before = commands().size();
        page.reset();
        EXPECT_TRUE(eventually([&] { return commands().size() >= before + expected.size(); }))
            << commands().join(',').toStdString();
        eventually([] { return false; }, 500);
        EXPECT_EQ(commands().mid(before), expected);
    };

    // Recording: the gravity operation is cancelled; nothing holds a weightless arm but its stop.
    openPage();
    ASSERT_NO_FATAL_FAILURE(startRecording());
    ASSERT_NO_FATAL_FAILURE(sampleAt(pointAt(0.1)));
    closeAndCollect({"cancel_operation"});

    // A replay pass: its motion is cancelled and the arm held where it stopped.
    openPage();
    selectSaved({0.0, 0.1, 0.2, 0.3});
    page->pressReplay();
    ASSERT_TRUE(eventually([&] { return page->isReplaying(); }));
    ASSERT_NO_FATAL_FAILURE(replayTick(50ms, countOf("move_once") + 1));
    ASSERT_NO_FATAL_FAILURE(waitForPublishSettled());
    closeAndCollect({"cancel_operation", "enable_hold"});

    // On the way to the first point: the move is cancelled as well, then held.
    controller().setSupersedeArmMotions(false);
    controller().setOperationScript(100000, "SUCCEEDED", true);
    openPage();
    page->selectTrajectory(0);
    const qsizetype moves = countOf("move_once");
    page->pressReplay();
    ASSERT_TRUE(reached("move_once", moves + 1));
    ASSERT_TRUE(page->isPreparingReplay());
    closeAndCollect({"cancel_operation", "enable_hold"});

    // Idle: nothing is sent.
    openPage();
    closeAndCollect({});
}

} // namespace
} // namespace kestrix::e2e
