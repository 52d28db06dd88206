/*
 * Drives the hand-eye calibration controller through preparation, sessions, results, heartbeats,
 * shutdown and disposal, and checks its view state as well as the order of what reaches the arm
 * and the runtime. A test scripts replies on the rig, builds a controller, runs initialize and
 * then triggers the step under test. Steps that a test can await go through run; those that go on
 * in the background, such as a disposal, are awaited by polling the journal or the state on the
 * event loop. The last tests put the controller behind its provider and swap the active
 * coordinator.
 */
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include "calibration_workflow_peers.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

namespace kestrix::test {
namespace {

using kestrix::testing::waitOnEventLoop;
using Phase = CalibrationUiPhase;
using Reply = LoopbackHttpServer::Reply;
using Controller = std::shared_ptr<HandEyeCalibrationController>;

// The body is well-formed JSON, so a test that uses this exercises the error status and not a
// parse failure.
Reply failing(int status = 500)
{
    Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = "{}";
    return reply;
}

// The assertion leaves only this helper, so a caller goes on after a failure. Controller
// operations that fail in the runtime still pass here, because they report the failure through the
// view state and not through the task.
void run(QCoro::Task<void> task)
{
    ASSERT_TRUE(runToOutcome(std::move(task)).value.has_value());
}

class HandEyeCalibrationControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Syncing ahead of each arm call puts a session close or runtime stop that has already
        // arrived in front of that call's entry; without it both would end up at the tail of the
        // journal.
        arm.beforeEachCall = [this] { rig.syncJournal(*arm.journal); };
    }

    // Returns when initialize has ended, in whatever phase that is: tests with a failing
    // preparation use it as well.
    Controller ready()
    {
        Controller controller = rig.makeController(arm);
        run(controller->initialize());
        return controller;
    }

    // Everything that reached the arm, the runtime's session close and the gateway's stop, in order.
    QStringList journal()
    {
        // The hook runs only before arm calls, so what came after the last one has to be fetched
        // here.
        rig.syncJournal(*arm.journal);
        return *arm.journal;
    }

    // The arm ends held: after the last zero-gravity start came its cancel, then an answered "enable_hold", and
    // the owner was released only after that answer (and nothing reached the arm after it).
    void expectArmLeftHeld()
    {
        // Leaves only the arm's own entries, so a close or a stop between the steps does not
        // count. For start, cancel, wait stopped, enable_hold, enable_hold answered, release this
        // gives start 0 and hold 3, and the cancel at 1 lies between them.
        const QStringList calls = journal().filter(QRegularExpression("^(?!close_session|stop_calibration)"));
        const qsizetype start = calls.lastIndexOf("start_gravity_compensation");
        // Compares whole entries, so "enable_hold answered" is not taken for the command. Callers
        // wait for "release" first, because the cancel and the hold each take a timer's time to
        // finish.
        const qsizetype hold = calls.lastIndexOf("enable_hold");
        ASSERT_GE(hold, 0) << calls.join(", ").toStdString();
        EXPECT_GT(calls.indexOf("cancel", start), start) << calls.join(", ").toStdString();
        EXPECT_LT(calls.indexOf("cancel", start), hold);
        QStringList after = calls.mid(hold + 1);
        // A shutdown followed by a disposal releases twice; dropping the repeat lets one expected
        // list cover both cases. A release ahead of the answer still fails, since the first
        // occurrences keep their order.
        after.removeDuplicates();
        EXPECT_EQ(after, (QStringList{"enable_hold answered", "release"})) << calls.join(", ").toStdString();
    }

    bool settled(const Controller &controller, Phase phase)
    {
        return waitOnEventLoop([&] { return controller->state().phase == phase; }, 5s);
    }

    // Declared before the recorder and therefore destroyed after it: the recorder's destructor
    // clears the hook that points into the rig.
    CalibrationRig rig;
    CalibrationArmRecorder arm;
};

TEST_F(HandEyeCalibrationControllerTest, PreparationWithSessionAndResultEndsReadyToApplyWithEvents)
{
    rig.haveSession(2);
    rig.haveResult("r1");
    rig.runtime.replyJson(FakeCameraRuntime::calibrationPath("samples"),
                          jsonObject(R"({"samples": [{"sampleId": "a", "accepted": true}]})"));
    const Controller controller = ready();
    const HandEyeCalibrationViewState &state = controller->state();
    // The result decides the phase, although a session with two accepted samples is present too.
    EXPECT_EQ(state.phase, Phase::resultReady);
    EXPECT_EQ(state.session->acceptedSamples, 2);
    EXPECT_EQ(state.samples.size(), 1);
    EXPECT_EQ(state.result->resultId, "r1");
    EXPECT_EQ(state.runtimeStatus->status, "ready");
    EXPECT_EQ(state.feedbackMessage, "准备完成，可以开始设置标定（已进入零重力模式）");
    // The camera's default profile wins over the first one.
    EXPECT_EQ(state.selectedCameraId, "wrist-0");
    EXPECT_EQ(state.selectedProfileId, "p-default");
    EXPECT_EQ(state.selectedBoardId, "b1");
    // The event connection may complete after initialize has returned, hence the wait.
    EXPECT_TRUE(waitOnEventLoop([&] { return rig.runtime.calibrationEvents().clientCount() == 1; }, 5s));
    EXPECT_EQ(journal(), QStringList{"start_gravity_compensation"});
}

// This and the wrappers below give the controller's operations one signature, so that a table row
// can hold any of them as a plain function pointer. None is a coroutine itself; each hands on the
// controller's task.
QCoro::Task<void> startSession(HandEyeCalibrationController &c)
{
    return c.startSession();
}
QCoro::Task<void> solve(HandEyeCalibrationController &c)
{
    return c.solve();
}
QCoro::Task<void> apply(HandEyeCalibrationController &c)
{
    return c.applyResult();
}
QCoro::Task<void> rollback(HandEyeCalibrationController &c)
{
    return c.rollbackResult();
}
QCoro::Task<void> restart(HandEyeCalibrationController &c)
{
    return c.restartCalibration();
}
QCoro::Task<void> refresh(HandEyeCalibrationController &c)
{
    return c.refresh();
}

void reply(CalibrationRig &rig, const char *tail, const QJsonObject &body)
{
    rig.runtime.replyJson(FakeCameraRuntime::calibrationPath(tail), body);
}

TEST(HandEyeCalibrationControllerTransitions, EachOperationFromItsPhase)
{
    const QString prepared = QStringLiteral("准备完成，可以开始设置标定（已进入零重力模式）");
    const QString unsupported = QStringLiteral("当前设备暂不支持手眼标定，或标定功能尚未准备好");
    // script runs before initialize and act after it, so a script has to provide both what the
    // preparation loads and the answer to the operation. A row without a scripted answer is how
    // the operation is made to fail.
    struct Row {
        const char *name;
        std::function<void(CalibrationRig &)> script;
        QCoro::Task<void> (*act)(HandEyeCalibrationController &);
        Phase phase;
        QString feedback;
        std::optional<QString> error;
    };
    const QList<Row> rows{
        {"start",
         [](CalibrationRig &rig) {
             reply(rig, "session/start", jsonObject(R"({"sessionId": "s9",
             "status": "active"})"));
         },
         startSession,
         Phase::sessionActive,
         "准备完成，请开始采样",
         {}},
        {"start fails", [](CalibrationRig &) {}, startSession, Phase::runtimeReady, "开始标定失败", unsupported},
        {"solve without accepted samples",
         [](CalibrationRig &rig) { rig.haveSession(0); },
         solve,
         Phase::sessionActive,
         prepared,
         {}},
        {"solve",
         [](CalibrationRig &rig) {
             // One accepted sample is enough for solve to be sent; with 0, in the row above, phase
             // and feedback stay as the preparation left them.
             rig.haveSession(1);
             reply(rig, "solve", {{"resultId", "r2"}});
         },
         solve,
         Phase::resultReady,
         "标定结果已生成",
         {}},
        {"solve fails", [](CalibrationRig &rig) { rig.haveSession(1); }, solve, Phase::sessionActive, "标定计算失败",
         unsupported},
        {"apply",
         [](CalibrationRig &rig) {
             // The runtime has to go on reporting the id that is shown, because apply asks for the
             // current result before it posts.
             rig.haveResult("r1");
             reply(rig, "result/apply", {{"resultId", "r1"}});
         },
         apply,
         Phase::resultReady,
         "新的标定结果已生效",
         {}},
        {"apply fails", [](CalibrationRig &rig) { rig.haveResult("r1"); }, apply, Phase::resultReady,
         "保存标定结果失败", unsupported},
        {"rollback",
         [](CalibrationRig &rig) {
             rig.haveResult("r1");
             reply(rig, "result/rollback", {{"resultId", "r0"}});
         },
         rollback,
         Phase::resultReady,
         "已恢复到上一次标定结果",
         {}},
        {"rollback fails", [](CalibrationRig &rig) { rig.haveResult("r1"); }, rollback, Phase::resultReady,
         "恢复上一次标定结果失败", unsupported},
        {"restart",
         [](CalibrationRig &rig) { rig.haveResult("r1"); },
         restart,
         Phase::runtimeReady,
         "已重置当前标定流程，请重新开始采样",
         {}},
        {"refresh", [](CalibrationRig &) {}, refresh, Phase::runtimeReady, "准备完成，可以开始设置标定", {}},
        {"apply without a result", [](CalibrationRig &) {}, apply, Phase::runtimeReady, prepared, {}},
        {"restart without a result", [](CalibrationRig &) {}, restart, Phase::runtimeReady, prepared, {}},
    };
    // Each row gets a rig, recorder and controller of its own, so no reply or count carries over.
    // The restart row shows that a reset does not load the result again: the rig still reports r1,
    // yet the phase goes back to runtimeReady.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CalibrationRig rig;
        CalibrationArmRecorder arm;
        row.script(rig);
        const Controller controller = rig.makeController(arm);
        run(controller->initialize());
        run(row.act(*controller));
        EXPECT_EQ(controller->state().phase, row.phase);
        EXPECT_EQ(controller->state().feedbackMessage, row.feedback);
        EXPECT_EQ(controller->state().errorMessage, row.error);
        // Matched by the whole row name: "apply" and "rollback" expect one change, "apply fails"
        // and the rest none. Renaming one of the two rows changes what is expected of it.
        const int changes = QString(row.name) == u"apply" || QString(row.name) == u"rollback" ? 1 : 0;
        EXPECT_EQ(rig.resultChanges, changes);
    }
}

TEST_F(HandEyeCalibrationControllerTest, APreparationThatFailsNamesItsReason)
{
    // The reply is ok but not "ready", so the preparation goes on waiting until the rig's 1000 ms
    // readiness time-out.
    rig.runtime.replyJson(FakeCameraRuntime::calibrationPath("runtime/health"),
                          jsonObject(R"({"status": "starting", "ok": true})"));
    const Controller controller = ready();
    EXPECT_EQ(controller->state().phase, Phase::runtimeUnavailable);
    EXPECT_EQ(controller->state().errorMessage, "等待标定准备完成超时");
    EXPECT_EQ(controller->state().feedbackMessage, "暂时还不能开始标定");
    EXPECT_EQ(controller->state().runtimeStatus->reason, "runtime_unavailable");
    // The scripted reply holds no serial, so this one can only be the serial the controller was
    // built for.
    EXPECT_EQ(controller->state().runtimeStatus->serial, kSerial);
    // Never made hand-movable, so nothing to hold again.
    EXPECT_TRUE(journal().isEmpty());
    EXPECT_EQ(rig.clock.runningTimers(), 0);

    // Without a ready runtime, a refresh prepares again.
    rig.runtime.replyJson(FakeCameraRuntime::calibrationPath("runtime/health"),
                          jsonObject(R"({"status": "ready", "ok": true})"));
    run(controller->refresh());
    EXPECT_EQ(controller->state().phase, Phase::runtimeReady);
    EXPECT_EQ(journal(), QStringList{"start_gravity_compensation"});
    // This one timer drives the heartbeat; it was absent after the failed attempt, where the
    // runtime never became ready.
    EXPECT_EQ(rig.clock.runningTimers(), 1);
}

TEST_F(HandEyeCalibrationControllerTest, ARefreshThatPreparesAgainEndsTheEarlierZeroGravityFirst)
{
    const QByteArray health = FakeCameraRuntime::calibrationPath("runtime/health");
    const Controller controller = ready();
    rig.runtime.replyJson(health, jsonObject(R"({"status": "starting", "ok": true})"));
    // This refresh starts from a ready runtime and only reloads, so it takes over the "starting"
    // status but leaves the arm in zero gravity. The next one starts from a status that is not
    // ready and prepares from the beginning.
    run(controller->refresh());
    EXPECT_FALSE(controller->state().runtimeStatus->isReady());
    rig.runtime.replyJson(health, jsonObject(R"({"status": "ready", "ok": true})"));
    run(controller->refresh());
    EXPECT_EQ(controller->state().phase, Phase::runtimeReady);
    // There is no "enable_hold" between the two starts: the earlier operation is cancelled and
    // waited for, and the new one follows directly.
    EXPECT_EQ(journal(),
              (QStringList{"start_gravity_compensation", "cancel", "wait stopped", "start_gravity_compensation"}));

    // Once the arm was held again (here: it was lost), a refresh makes it hand-movable again instead of only
    // reloading behind a page that says it is.
    controller->handlePrimaryConnectionLost();
    ASSERT_TRUE(waitOnEventLoop([&] { return journal().contains("release"); }, 5s));
    // The rig's counters are not reset, so closes and stops noted earlier do not come back into
    // the emptied list.
    arm.journal->clear();
    run(controller->refresh());
    EXPECT_EQ(controller->state().phase, Phase::runtimeReady);
    // No cancel stands in front, because the hold has already ended the earlier operation.
    EXPECT_EQ(journal(), QStringList{"start_gravity_compensation"});
}

TEST_F(HandEyeCalibrationControllerTest, APreparationAgainThatFailsBeforeItsEntryStillEndsTheEarlierZeroGravity)
{
    const QByteArray health = FakeCameraRuntime::calibrationPath("runtime/health");
    const Controller controller = ready();
    rig.runtime.replyJson(health, jsonObject(R"({"status": "starting", "ok": true})"));
    run(controller->refresh());
    ASSERT_FALSE(controller->state().runtimeStatus->isReady());
    // The next refresh prepares again and never sees the runtime ready: the arm must not stay hand-movable.
    run(controller->refresh());
    EXPECT_EQ(controller->state().phase, Phase::runtimeUnavailable);
    // The hold may still be running when the refresh returns, so the release is awaited before the
    // order is checked.
    ASSERT_TRUE(waitOnEventLoop([&] { return journal().contains("release"); }, 5s));
    expectArmLeftHeld();
}

TEST_F(HandEyeCalibrationControllerTest, EventsUpdateSamplesHintsMetricsAndResult)
{
    rig.haveSession(0);
    const Controller controller = ready();
    // The connection has to stand before the first push, otherwise the event could go out with no
    // client to receive it.
    ASSERT_TRUE(waitOnEventLoop([&] { return rig.runtime.calibrationEvents().clientCount() == 1; }, 5s));
    FakeCalibrationEventServer &events = rig.runtime.calibrationEvents();
    const auto push = [&](const char *text, const std::function<bool()> &until) {
        events.push(QString::fromUtf8(text));
        EXPECT_TRUE(waitOnEventLoop(until, 5s)) << text;
    };
    // Kept as a reference, so that the conditions below see each later change.
    const HandEyeCalibrationViewState &state = controller->state();
    push(R"({"type": "sample_accepted", "sampleId": "a", "accepted": true, "score": 0.9})",
         [&] { return state.samples.size() == 1; });
    push(R"({"type": "sample_rejected", "sampleId": "b", "accepted": false, "reasons": ["模糊"]})",
         [&] { return state.samples.size() == 2; });
    // The newest sample comes first.
    EXPECT_EQ(state.samples.constFirst().sampleId, "b");
    EXPECT_EQ(state.feedbackMessage, "样本被拒绝");
    // The same id turns the earlier rejection into an acceptance: the counts end at 2 accepted and
    // 0 rejected, where adding up the three events would give 2 and 1.
    push(R"({"type": "sample_accepted", "sampleId": "b", "accepted": true})",
         [&] { return state.session->acceptedSamples == 2; });
    EXPECT_EQ(state.samples.constFirst().sampleId, "b"); // replaced in place
    EXPECT_EQ(state.session->rejectedSamples, 0);
    EXPECT_EQ(state.feedbackMessage, "样本已采纳");
    // The condition holds at once; what shows that malformed text is skipped is that the hint
    // pushed next still arrives.
    push("not json", [] { return true; });
    push(R"({"type": "coverage_hint"})", [&] { return state.feedbackMessage == u"请调整采样姿态"; });
    push(R"({"type": "coverage_hint", "hint": "向左倾斜"})", [&] { return state.feedbackMessage == u"向左倾斜"; });
    push(R"({"type": "preview_metrics", "sharpness": 12.5})", [&] { return state.metrics.has_value(); });
    EXPECT_EQ(state.feedbackMessage, "向左倾斜"); // metrics without a message keep the feedback
    push(R"({"type": "preview_metrics", "message": "请靠近一些"})",
         [&] { return state.feedbackMessage == u"请靠近一些"; });
    // The event names no result, so the controller fetches the current one, and the reply has to
    // be in place before the push.
    rig.haveResult("r5");
    push(R"({"type": "result_ready"})", [&] { return state.phase == Phase::resultReady; });
    EXPECT_EQ(state.result->resultId, "r5");
    push(R"({"type": "session_error"})", [&] { return state.phase == Phase::error; });
    EXPECT_EQ(state.errorMessage, "标定过程中出现异常");

    // In the error phase a result still shown can be rolled back but not applied.
    run(controller->applyResult());
    EXPECT_EQ(rig.requestCount("result/apply"), 0);
    // The rollback's answer, r4, replaces the shown r5.
    reply(rig, "result/rollback", {{"resultId", "r4"}});
    run(controller->rollbackResult());
    EXPECT_EQ(state.result->resultId, "r4");
    EXPECT_EQ(rig.requestCount("result/rollback"), 1);
}

TEST_F(HandEyeCalibrationControllerTest, TwoFailedHeartbeatsInARowStopTheWorkflowAndHoldTheArm)
{
    rig.haveSession(0);
    const Controller controller = ready();
    ASSERT_TRUE(waitOnEventLoop([&] { return rig.runtime.calibrationEvents().clientCount() == 1; }, 5s));
    const QByteArray beat = FakeCameraRuntime::calibrationPath("runtime/heartbeat");
    // expected is the running total of heartbeat requests. The total rises when a request arrives,
    // before the controller has handled its answer; the pass over the event loop gives that answer
    // a chance to get through.
    const auto beatOnce = [&](int expected) {
        rig.clock.advance(20s);
        ASSERT_TRUE(waitOnEventLoop([&] { return rig.requestCount("runtime/heartbeat") == expected; }, 5s));
        QCoreApplication::processEvents();
    };
    // One failure followed by a success is forgiven.
    rig.runtime.server().setReply(beat, failing());
    beatOnce(1);
    rig.runtime.replyJson(beat, {});
    beatOnce(2);
    rig.runtime.server().setReply(beat, failing());
    beatOnce(3);
    // Beats 1 and 3 failed with a success between them, so the workflow must still be running
    // here. Only beat 4 makes two failures in a row.
    ASSERT_TRUE(waitOnEventLoop([&] { return controller->state().phase == Phase::sessionActive; }, 1s));
    beatOnce(4);
    ASSERT_TRUE(settled(controller, Phase::runtimeUnavailable));
    EXPECT_EQ(controller->state().errorMessage, "设备暂时无法继续标定，请稍后重试");
    EXPECT_EQ(controller->state().feedbackMessage, "设备暂时没有响应");
    // The stop also ends the event connection and the heartbeat timer, so advancing the clock
    // further would send no third failing beat.
    EXPECT_TRUE(waitOnEventLoop([&] { return rig.runtime.calibrationEvents().clientCount() == 0; }, 5s));
    EXPECT_EQ(rig.clock.runningTimers(), 0);
    ASSERT_TRUE(waitOnEventLoop([&] { return journal().contains("release"); }, 5s));
    expectArmLeftHeld();
}

TEST_F(HandEyeCalibrationControllerTest, ChoosingACameraPicksItsProfile)
{
    // Only wrist-1 names a default, and it is the second of its two profiles, so taking the first
    // one would give q. wrist-0 names none and falls back to its first profile, p.
    rig.runtime.replyJson(FakeCameraRuntime::calibrationPath("cameras"), jsonObject(R"({"cameras": [
                              {"cameraId": "wrist-0", "backend": "v4l2", "displayName": "A", "status": "ok"},
                              {"cameraId": "wrist-1", "backend": "v4l2", "displayName": "B", "status": "ok",
                               "defaultProfileId": "q-default"},
                              {"cameraId": "wrist-2", "backend": "v4l2", "displayName": "C", "status": "ok"}]})"));
    rig.runtime.replyJson(FakeCameraRuntime::calibrationPath("profiles"),
                          CalibrationRig::profiles({{"p", "wrist-0"}, {"q", "wrist-1"}, {"q-default", "wrist-1"}}));
    const Controller controller = ready();
    EXPECT_EQ(controller->state().selectedProfileId, "p");
    controller->selectCamera("wrist-1");
    EXPECT_EQ(controller->state().selectedProfileId, "q-default");
    EXPECT_EQ(controller->state().visibleProfiles().size(), 2);
    controller->selectCamera("wrist-2"); // no profiles: the earlier choice stays
    EXPECT_EQ(controller->state().selectedCameraId, "wrist-2");
    EXPECT_EQ(controller->state().selectedProfileId, "q-default");
    EXPECT_TRUE(controller->state().visibleProfiles().isEmpty());
}

TEST_F(HandEyeCalibrationControllerTest, ShutdownClosesCancelsHoldsReleasesThenStopsTheRuntime)
{
    const Controller controller = ready();
    run(controller->shutdown());
    // The close stands before the cancel because the hook synced it in ahead of that call. The
    // stop stands behind the release: it had not reached the gateway when the release was called,
    // or that call's sync would have put it in front.
    EXPECT_EQ(journal(), (QStringList{"start_gravity_compensation", "close_session", "cancel", "wait stopped",
                                      "enable_hold", "enable_hold answered", "release", "stop_calibration_runtime"}));
    EXPECT_EQ(rig.clock.runningTimers(), 0);
    // Disposal after a finished shutdown has only the release left.
    controller->dispose();
    ASSERT_TRUE(waitOnEventLoop([&] { return journal().count("release") == 2; }, 5s));
    EXPECT_EQ(journal().count("enable_hold"), 1);
}

// Every way out of the page, one row each: the arm is held, and released only after the hold was answered.
TEST(HandEyeCalibrationSafety, EveryWayOutLeavesTheArmHeld)
{
    // leave runs after a finished initialize, so each way out starts with the arm in zero gravity.
    struct Row {
        const char *name;
        std::function<void(CalibrationRig &, Controller &)> leave;
    };
    const QList<Row> rows{
        {"confirmed exit",
         [](CalibrationRig &, Controller &c) {
             run(c->shutdown());
             c->dispose();
         }},
        {"back navigation",
         [](CalibrationRig &, Controller &c) {
             run(c->shutdown());
             c->dispose();
         }},
        {"page disposal",
         [](CalibrationRig &, Controller &c) {
             // The shutdown is started but not awaited, so the disposal falls into its middle; the
             // hold must still be answered before the release.
             startGuarded(c->shutdown());
             c->dispose();
         }},
        {"disposal alone", [](CalibrationRig &, Controller &c) { c->dispose(); }},
        {"two failed heartbeats",
         [](CalibrationRig &rig, Controller &) {
             // Two failing beats end the workflow by themselves, with no call to shutdown or
             // dispose from the page.
             rig.runtime.server().setReply(FakeCameraRuntime::calibrationPath("runtime/heartbeat"), failing());
             for (int beat = 1; beat <= 2; ++beat) {
                 rig.clock.advance(20s);
                 ASSERT_TRUE(waitOnEventLoop([&] { return rig.requestCount("runtime/heartbeat") == beat; }, 5s));
             }
         }},
        {"arm lost", [](CalibrationRig &, Controller &c) { c->handlePrimaryConnectionLost(); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Destruction runs in reverse: the controller goes first, then the recorder with its hook,
        // then the rig that both point into.
        CalibrationRig rig;
        CalibrationArmRecorder arm;
        arm.beforeEachCall = [&] { rig.syncJournal(*arm.journal); };
        Controller controller = rig.makeController(arm);
        run(controller->initialize());
        row.leave(rig, controller);
        ASSERT_TRUE(waitOnEventLoop([&] { return arm.journal->contains("release"); }, 5s));
        // Gives steps still queued a chance to reach the arm before the journal is copied, so that
        // a late zero-gravity start would be caught below.
        QCoreApplication::processEvents();
        QStringList calls = *arm.journal;
        const qsizetype hold = calls.lastIndexOf("enable_hold");
        ASSERT_GE(hold, 1) << calls.join(", ").toStdString();
        EXPECT_EQ(calls.mid(0, 1), QStringList{"start_gravity_compensation"});
        EXPECT_LT(calls.indexOf("cancel"), hold);
        // The answer and the release must follow the hold directly. Closes and stops share this
        // list, so a stop noted before the release would fail the row as well.
        EXPECT_EQ(calls.value(hold + 1), "enable_hold answered") << calls.join(", ").toStdString();
        EXPECT_EQ(calls.value(hold + 2), "release");
        EXPECT_FALSE(calls.mid(hold).contains("start_gravity_compensation"));
    }
}

TEST_F(HandEyeCalibrationControllerTest, AFailedPreparationAfterZeroGravityHoldsAtOnce)
{
    // The board list is loaded after zero gravity was entered, so its failure hits an arm that is
    // already hand-movable and has to be held again.
    rig.runtime.server().setReply(FakeCameraRuntime::calibrationPath("boards"), failing());
    const Controller controller = ready();
    EXPECT_EQ(controller->state().phase, Phase::runtimeUnavailable);
    ASSERT_TRUE(waitOnEventLoop([&] { return journal().contains("release"); }, 5s));
    expectArmLeftHeld();
    // Unlike a shutdown, a failed preparation does not stop the runtime.
    EXPECT_FALSE(journal().contains("stop_calibration_runtime"));
}

TEST_F(HandEyeCalibrationControllerTest, AFailedHoldStillReleasesOnlyAfterItsAnswer)
{
    const Controller controller = ready();
    arm.holdFails = true;
    controller->dispose();
    ASSERT_TRUE(waitOnEventLoop([&] { return journal().contains("release"); }, 5s));
    // After a failed hold there is a single release and it comes behind the stop; after an
    // answered hold, the shutdown steps release ahead of the stop.
    EXPECT_EQ(journal(), (QStringList{"start_gravity_compensation", "close_session", "cancel", "wait stopped",
                                      "enable_hold", "enable_hold failed", "stop_calibration_runtime", "release"}));
}

TEST_F(HandEyeCalibrationControllerTest, ResultActionsSendOnePostAndOnlyForTheShownResult)
{
    rig.haveResult("r1");
    const Controller controller = ready();
    Reply slow = FakeCameraRuntime::jsonReply({{"resultId", "r0"}});
    // Keeps the first rollback in flight while the other four calls are made; QCoro tasks start
    // running as soon as they are called.
    slow.headDelay = 200ms;
    rig.runtime.server().setReply(FakeCameraRuntime::calibrationPath("result/rollback"), slow);
    QCoro::Task<void> first = controller->rollbackResult();
    QCoro::Task<void> second = controller->rollbackResult();
    QCoro::Task<void> apply = controller->applyResult();
    QCoro::Task<void> refresh = controller->refresh();
    QCoro::Task<void> restart = controller->restartCalibration();
    run(std::move(first));
    run(std::move(second));
    run(std::move(apply));
    run(std::move(refresh));
    run(std::move(restart));
    EXPECT_EQ(rig.requestCount("result/rollback"), 1);
    // The calls made during the rollback are dropped, not queued. The one health request comes
    // from the preparation; a refresh that had run would have asked for health again.
    EXPECT_EQ(rig.requestCount("result/apply"), 0);
    EXPECT_EQ(rig.requestCount("session/close"), 0);
    EXPECT_EQ(rig.requestCount("runtime/health"), 1);
    EXPECT_EQ(controller->state().result->resultId, "r0");
    const QJsonObject bodyOf =
        QJsonDocument::fromJson(
            rig.runtime.server().requestsFor(FakeCameraRuntime::calibrationPath("result/rollback")).constFirst().body)
            .object();
    EXPECT_TRUE(bodyOf.isEmpty());

    // The runtime's current result is no longer the one shown: nothing is applied.
    rig.haveResult("r9");
    // Apply asks the runtime for its current result first; it gets r9 while r0 is shown, so it
    // refuses and leaves the shown result alone.
    run(controller->applyResult());
    EXPECT_EQ(rig.requestCount("result/apply"), 0);
    EXPECT_EQ(controller->state().errorMessage, "标定结果已变化，请刷新后重试");
    EXPECT_EQ(controller->state().result->resultId, "r0");
}

TEST_F(HandEyeCalibrationControllerTest, ALoadSupersededByARestartIsDropped)
{
    rig.haveResult("r1");
    const Controller controller = ready();
    Reply slow = FakeCameraRuntime::jsonReply({{"resultId", "r1"}, {"sampleCount", 9}});
    slow.headDelay = 200ms;
    rig.runtime.server().setReply(FakeCameraRuntime::calibrationPath("result/current"), slow);
    // The refresh waits 200 ms for its result while the restart overtakes it. Unlike a rollback in
    // flight, a refresh does not block the restart.
    QCoro::Task<void> refreshing = controller->refresh();
    run(controller->restartCalibration());
    // The late r1 has arrived by now, so the checks below cover the moment at which it could have
    // brought the old result back.
    run(std::move(refreshing));
    EXPECT_EQ(controller->state().phase, Phase::runtimeReady);
    EXPECT_FALSE(controller->state().result.has_value());
}

TEST(HandEyeCalibrationProviders, ANewCoordinatorReplacesTheControllerAndHoldsTheArm)
{
    CalibrationRig rig;
    CalibrationArmRecorder first;
    // Both recorders write to one list, so calls of the old and the new controller appear in a
    // single order.
    CalibrationArmRecorder second(first.journal);
    const ArmConnection calibrated({.serial = kSerial});
    ArmCommandCoordinator coordinatorA(nullptr, calibrated, [] { return true; });
    ArmCommandCoordinator coordinatorB(nullptr, calibrated, [] { return true; });
    const StateProvider<ArmCommandCoordinator *> chosen{"chosen", [&](Ref &) { return &coordinatorA; }};
    HandEyeCalibrationController::Environment environment = rig.environment();
    // Captures the recorders and a coordinator by reference, so they have to be declared before
    // the container, which is then destroyed first.
    environment.armActions = [&](ArmCommandCoordinator *coordinator) {
        return coordinator == &coordinatorA ? first.actions() : second.actions();
    };
    ProviderContainer container({
        ProviderOverride::withCreate<ArmCommandCoordinator *>(activeArmCommandCoordinatorProvider,
                                                              [&](Ref &ref) { return ref.watch(chosen); }),
        ProviderOverride::withValue(handEyeCalibrationEnvironmentProvider, environment),
    });
    const CalibrationTarget target{FakeCameraRuntime::host(), kSerial, 8889};
    const Controller controller = container.read(handEyeCalibrationControllerProvider(target));
    EXPECT_EQ(container.read(handEyeCalibrationControllerProvider(target)), controller);
    run(controller->initialize());
    Controller replacement;
    ProviderSubscription watching = container.listen(handEyeCalibrationControllerProvider(target),
                                                     [&](const Controller &next) { replacement = next; });
    container.set(chosen, &coordinatorB);
    // The listener has already run when container.set returns, so no pass over the event loop is
    // needed here.
    ASSERT_TRUE(replacement);
    EXPECT_NE(replacement, controller);
    EXPECT_TRUE(controller->isDisposed());
    // Nobody has called initialize on the replacement: a swap alone does not put an arm into zero
    // gravity.
    EXPECT_EQ(replacement->state().phase, Phase::idle);
    ASSERT_TRUE(waitOnEventLoop([&] { return first.journal->count("release") == 2; }, 5s));
    // The shutdown steps release the owner after the hold, and the disposal once more.
    EXPECT_EQ(first.journal->mid(first.journal->indexOf("enable_hold")),
              (QStringList{"enable_hold", "enable_hold answered", "release", "release"}));

    // A controller disposed by its page drops its entry: the next read makes a fresh one.
    watching.reset();
    replacement->dispose();
    EXPECT_FALSE(container.exists(handEyeCalibrationControllerProvider(target)));
    // The replacement was never initialized, yet it releases twice as well, through second into
    // the shared list: 2 from before plus 2.
    ASSERT_TRUE(waitOnEventLoop([&] { return first.journal->count("release") == 4; }, 5s));
}

TEST(HandEyeCalibrationProviders, AnotherArmMadeActiveGetsNoCalibrationCommands)
{
    CalibrationRig rig;
    ArmCommandCoordinator calibrated(nullptr, ArmConnection({.serial = kSerial}), [] { return true; });
    ArmCommandCoordinator other(nullptr, ArmConnection({.serial = QStringLiteral("OTHER-ARM")}), [] { return true; });
    const StateProvider<ArmCommandCoordinator *> chosen{"chosen", [&](Ref &) { return &calibrated; }};
    // Collects the coordinator, or null, that each build of the controller asks actions for.
    QList<ArmCommandCoordinator *> handedOver;
    HandEyeCalibrationController::Environment environment = rig.environment();
    environment.armActions = [&](ArmCommandCoordinator *coordinator) {
        handedOver.append(coordinator);
        // The recorder dies at once; its actions go on working because they hold the Core
        // themselves.
        return CalibrationArmRecorder().actions();
    };
    ProviderContainer container({
        ProviderOverride::withCreate<ArmCommandCoordinator *>(activeArmCommandCoordinatorProvider,
                                                              [&](Ref &ref) { return ref.watch(chosen); }),
        ProviderOverride::withValue(handEyeCalibrationEnvironmentProvider, environment),
    });
    const CalibrationTarget target{FakeCameraRuntime::host(), kSerial, 8889};
    ProviderSubscription watching =
        container.listen(handEyeCalibrationControllerProvider(target), [](const Controller &) {});
    container.set(chosen, &other);
    // Makes sure the controller has been rebuilt for the new choice before the comparison.
    container.read(handEyeCalibrationControllerProvider(target));
    // The first build gets the calibrated coordinator. The second finds OTHER-ARM where the target
    // names kSerial and passes null, for which armActionsFor yields actions that send nothing.
    EXPECT_EQ(handedOver, (QList<ArmCommandCoordinator *>{&calibrated, nullptr}))
        << "the arm made active meanwhile must not receive the calibration's zero gravity";
}

} // namespace
} // namespace kestrix::test
