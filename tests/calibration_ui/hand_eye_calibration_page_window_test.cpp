/*
 * Runs the calibration page in a real window and checks what the operator sees and what reaches
 * the arm, the runtime and the camera recovery. The fixture overrides the page's environment, then
 * open selects a robot and pushes the page on a StackView. Tests click controls by object name,
 * wait for a controller phase, and read the result from the view map, the items or the arm's
 * journal. Page, controller and fakes share one event loop, so effects are awaited rather than
 * read at once. Leaving the page continues in the background, which is why the window goes before
 * the scope and the fakes.
 */
#include "kestrix_gui_core/models/calibration/hand_eye_calibration_exception.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/calibration/hand_eye_calibration_presentation.h"
#include "kestrix_gui_core/screens/calibration/hand_eye_calibration_screen.h"
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_controller.h"
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_providers.h"

#include "calibration/calibration_workflow_peers.h"
#include "support/dialog_window_fixture.h"
#include "support/qt_test_printers.h"
#include "support/window_reachability.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrix::test {
namespace {

using kestrix::testing::DialogWindow;
using kestrix::testing::waitOnEventLoop;
using Phase = CalibrationUiPhase;
using PageMode = HandEyeCalibrationScreenState::PageMode;

const QByteArray kFramePath = FakeCameraRuntime::calibrationPath("preview/frame.jpg");

// The page in a real window, pushed on a navigator as the home panel pushes it, over a fake calibration runtime and
// gateway on 127.0.0.1; the arm's commands reach a recording arm, the camera's recovery a scripted one.
class CalibrationPageWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        arm.beforeEachCall = [this] { rig.syncJournal(*arm.journal); };
        HandEyeCalibrationController::Environment environment = rig.environment();
        environment.clock = nullptr; // the page runs in real time; its heartbeat is far off
        // The coordinator offered by the environment is ignored; each arm action goes to the
        // recorder, so the journal holds the sequence the tests compare.
        environment.armActions = [this](ArmCommandCoordinator *) { return arm.actions(); };
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(handEyeCalibrationEnvironmentProvider, environment),
            ProviderOverride::withValue<std::function<QCoro::Task<void>()>>(handEyeCalibrationCameraRecoveryProvider,
                                                                            [this] { return recover(); }),
        });
    }

    void TearDown() override
    {
        // The window goes first, since closing the page starts work that still needs the scope and
        // the fakes.
        window.reset();
        // A closed page holds the arm and releases the owner in the background; let it end with the fakes alive.
        waitOnEventLoop(
            [this] { return !arm.journal->contains("start_gravity_compensation") || arm.journal->contains("release"); },
            5s);
        scope.reset();
    }

    QCoro::Task<void> recover()
    {
        // Counted before the failure, so a recovery that throws is counted as an attempt.
        ++recoveries;
        if (recoveryFails) {
            // The prefix is there to be removed: the exit test expects the page to show the text
            // without "Exception: ".
            throw HandEyeCalibrationException(QStringLiteral("Exception: 相机画面未能恢复"));
        }
        co_return;
    }

    ProviderContainer &container() { return scope->container(); }

    // The port is text, as the record stores it, so a test can also supply one that is no number.
    // Passing nullopt leaves the key out altogether instead of storing an empty value.
    static OrderedTextMap record(const QString &cameraMode = QStringLiteral("auto_detect"),
                                 const std::optional<QString> &port = QStringLiteral("8889"))
    {
        OrderedTextMap robot;
        robot.insert(QStringLiteral("ip"), FakeCameraRuntime::host());
        robot.insert(QStringLiteral("serial"), kSerial);
        if (port) {
            robot.insert(QStringLiteral("ws_port"), *port);
        }
        robot.insert(QStringLiteral("camera_connection_mode"), cameraMode);
        return robot;
    }

    // Opens the page on a navigator above a first item, as the home panel does.
    void open(const std::optional<OrderedTextMap> &robot, QSize size = {1200, 800})
    {
        // The robot is chosen before the page is created, so the page finds it from the start.
        container().set(selectedRobotProvider, robot);
        window = std::make_unique<DialogWindow>();
        ASSERT_TRUE(window->load("Binding { target: AppTheme; property: \"windowWidth\"; value: root.width }\n"
                                 "Binding { target: AppTheme; property: \"windowHeight\"; value: root.height }\n"
                                 "StackView { id: stack; anchors.fill: parent; initialItem: Item {} }\n"
                                 "Component { id: pageComponent; HandEyeCalibrationScreen {} }\n"
                                 "property alias stack: stack\n"
                                 "function openPage() { stack.push(pageComponent) }",
                                 {}, size));
        ASSERT_TRUE(QMetaObject::invokeMethod(&window->window(), "openPage"));
        // The push has also ended its transition, so that the operator meets the page at rest.
        QObject *stack = window->object("stack");
        // A page still sliding in could be clicked in the wrong place, so both the page's state
        // and the end of the transition are awaited.
        ASSERT_TRUE(waitOnEventLoop([&] { return state() != nullptr && !stack->property("busy").toBool(); }, 5s));
        window->settle();
    }

    // Presses "退出标定" once the dialog has closed from any earlier press; true once it stands open.
    bool openExitDialog()
    {
        QObject *dialog = page()->findChild<QObject *>(QStringLiteral("calibration.exit-dialog"));
        if (!dialog || !waitOnEventLoop([&] { return !dialog->property("visible").toBool(); }, 5s)) {
            return false;
        }
        window->settle();
        // A dialog's "opened" turns true only after its opening transition, whereas "visible" is
        // already true during it. Waiting for "opened" lets the next click meet a button at rest.
        return window->click("calibration.exit") &&
               waitOnEventLoop([&] { return dialog->property("opened").toBool(); }, 5s);
    }
    // 1 means that only the first item is left, 2 that the page lies on top of it.
    int depth() const { return window->object("stack")->property("depth").toInt(); }
    QQuickItem *page() const { return window->object("stack")->property("currentItem").value<QQuickItem *>(); }
    // Gives null while the first item is on top, because that item has no screenState property.
    // Waits use this to see whether the page has arrived.
    HandEyeCalibrationScreenState *state() const
    {
        QQuickItem *current = page();
        return current ? current->property("screenState").value<HandEyeCalibrationScreenState *>() : nullptr;
    }
    // Needs the page to be the current item, as the state is used without a check.
    QVariantMap view() const { return state()->view(); }
    // The item of that object name in the window's visual tree (pushed pages are not QObject children).
    QQuickItem *named(const char *name) const
    {
        QQuickItem *found = findNamed(window->window().contentItem(), QString::fromUtf8(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Looks at the item itself, then goes depth first through its children, so the first match in
    // that order is returned.
    static QQuickItem *findNamed(QQuickItem *item, const QString &name)
    {
        if (item->objectName() == name) {
            return item;
        }
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = findNamed(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    // The phase is sampled while the event loop runs, and a phase already reached counts at once.
    // A phase that passes quickly could be missed, so the tests that wait for one delay the reply
    // that ends it.
    bool phaseBecomes(Phase phase)
    {
        return waitOnEventLoop([&] { return state()->controller() && state()->controller()->state().phase == phase; },
                               10s);
    }

    // Members are destroyed in reverse order, so the rig and the arm outlive the scope and the
    // window that use them.
    CalibrationRig rig;
    CalibrationArmRecorder arm;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<DialogWindow> window;
    int recoveries = 0;
    bool recoveryFails = false;
};

TEST_F(CalibrationPageWindow, WithoutAUsableArmThePageSaysSoAndSendsNothing)
{
    // Each row lacks something needed to reach the arm: the arm itself, its port, or a port that
    // can be read as a number.
    const QList<std::pair<const char *, std::optional<OrderedTextMap>>> cases{
        {"no arm", std::nullopt},
        {"no port", record(QStringLiteral("auto_detect"), std::nullopt)},
        {"port not a number", record(QStringLiteral("auto_detect"), QStringLiteral("88a9"))},
    };
    for (const auto &[name, robot] : cases) {
        SCOPED_TRACE(name);
        // The assertions inside open only return from open, so the macro is needed to stop the
        // test when one of them fails.
        ASSERT_NO_FATAL_FAILURE(open(robot));
        EXPECT_EQ(state()->pageMode(), PageMode::Disconnected);
        EXPECT_TRUE(window->showing("请先连接机械臂后再进入手眼标定"));
        EXPECT_FALSE(named("calibration.scroller")->isVisible());
        EXPECT_FALSE(window->keyed("calibration.exit")->isVisible());
        // Without a controller nothing can talk to the arm or the runtime; the two checks after
        // the loop confirm it from the other side.
        EXPECT_EQ(state()->controller(), nullptr);
        // Takes down this row's window before the next robot is selected and the next window is
        // loaded.
        window.reset();
    }
    EXPECT_EQ(rig.runtime.server().connectionCount(), 0);
    EXPECT_TRUE(arm.journal->isEmpty());
}

TEST_F(CalibrationPageWindow, ACameraSetAsAbsentShowsItsCardAndNeverMakesTheArmHandMovable)
{
    ASSERT_NO_FATAL_FAILURE(open(record(QStringLiteral("disconnected"))));
    EXPECT_EQ(state()->pageMode(), PageMode::CameraDisabled);
    EXPECT_TRUE(window->showing("当前设备未连接相机"));
    EXPECT_TRUE(window->showing("末端相机已设为未连接"));
    // Unlike a missing arm, a missing camera still gives the page a controller. It stays idle, but
    // it has to be shut down when the page closes.
    ASSERT_NE(state()->controller(), nullptr);
    EXPECT_EQ(window->usabilityProblems([this] { return window->window().contentItem(); }), QStringList{});
    // A check for something that must not happen needs some time to pass; a poll or a picture
    // request would show up in these 300 ms.
    QTest::qWait(300);
    EXPECT_EQ(rig.requestCount("preview/frame.jpg"), 0);
    EXPECT_EQ(rig.requestCount("runtime/health"), 0);
    EXPECT_EQ(state()->controller()->state().phase, Phase::idle);

    // Closing the page still runs the way out for the controller it held.
    ASSERT_TRUE(window->click("calibration.back"));
    ASSERT_TRUE(waitOnEventLoop([&] { return depth() == 1; }, 10s));
    EXPECT_FALSE(arm.journal->contains("start_gravity_compensation"));
    ASSERT_TRUE(waitOnEventLoop([&] { return arm.journal->contains("release"); }, 5s));
    // The camera recovery runs on the way out even though this page never used the camera.
    EXPECT_EQ(recoveries, 1);
}

TEST_F(CalibrationPageWindow, TheWorkflowPanelsFollowTheController)
{
    rig.haveSession(1);
    QJsonArray samples;
    // Only the second sample is refused, and it alone has reasons, so the joined text checked
    // below can come from no other.
    for (int i = 1; i <= 8; ++i) {
        samples.append(QJsonObject{{"sampleId", QStringLiteral("sample-%1").arg(i)},
                                   {"accepted", i != 2},
                                   {"score", 0.25 * i},
                                   {"reasons", i == 2 ? QJsonArray{"模糊", "过暗"} : QJsonArray{}}});
    }
    rig.runtime.replyJson(FakeCameraRuntime::calibrationPath("samples"), {{"samples", samples}});
    rig.runtime.replyJpeg(kFramePath, FakeCameraRuntime::makeJpeg(320, 240));
    ASSERT_NO_FATAL_FAILURE(open(record()));
    ASSERT_TRUE(phaseBecomes(Phase::sessionActive));
    // The phase and the first picture arrive independently of each other, so each is awaited.
    ASSERT_TRUE(waitOnEventLoop([&] { return state()->hasFrame(); }, 5s));
    window->settle();
    EXPECT_EQ(arm.journal->constFirst(), "start_gravity_compensation");

    EXPECT_EQ(view().value("phaseLabel"), "采样中");
    EXPECT_EQ(named("calibration.live-label")->property("text"), "末端相机实时画面");
    EXPECT_EQ(view().value("samples").toList().size(), 6); // eight samples, six cards
    EXPECT_TRUE(window->showing("模糊 / 过暗"));
    EXPECT_TRUE(window->showing("样本已采纳"));
    EXPECT_FALSE(view().value("showSerial").toBool()); // the name is the serial
    EXPECT_EQ(named("calibration.serial-chip")->isVisible(), false);
    // In a running session with accepted samples only the solve is open: there is no result yet to
    // apply or roll back, and a second start is barred.
    EXPECT_TRUE(window->keyed("calibration.solve")->isEnabled());
    EXPECT_FALSE(window->keyed("calibration.apply")->isEnabled());
    EXPECT_FALSE(window->keyed("calibration.rollback")->isEnabled());
    EXPECT_FALSE(window->keyed("calibration.start")->isEnabled());
    // The first profile is labelled as recommended, later ones by their position counted from one,
    // so the entry at index 1 reads "参数方案 2".
    EXPECT_EQ(view().value("profiles").toList().constFirst().toMap().value("text"), "推荐参数");
    EXPECT_EQ(view().value("profiles").toList().at(1).toMap().value("text"), "参数方案 2");
    EXPECT_EQ(view().value("boards").toList().constFirst().toMap().value("text"), "标定板 1 (7x5)");
    // No picture figures have come in yet, and a missing figure is shown as two dashes.
    EXPECT_EQ(view().value("sharpness"), "--");
    EXPECT_EQ(view().value("metricsHint"), "画面预览和采样提示会显示在这里。\n请根据页面提示一步步完成标定。");
    EXPECT_EQ(window->usabilityProblems([this] { return window->window().contentItem(); }), QStringList{});

    // Solving with the mouse: a result with its figures and matrix.
    rig.runtime.replyJson(FakeCameraRuntime::calibrationPath("solve"),
                          jsonObject(R"({"resultId": "r-42", "sampleCount": 7, "reprojectionRmsPx": 0.4321,
                              "gripperToCameraMatrix": [[1, 0, 0, 0.05], [0, 1, 0, -0.012], [0, 0, 1, 0.1],
                                                        [0, 0, 0, 1]]})"));
    ASSERT_TRUE(window->click("calibration.solve"));
    ASSERT_TRUE(phaseBecomes(Phase::resultReady));
    window->settle();
    EXPECT_EQ(view().value("phaseLabel"), "结果已生成");
    // Rounded to three decimals: 0.4321 becomes 0.432. The reply has no position error, so that
    // figure stays at two dashes.
    EXPECT_EQ(view().value("rms"), "0.432 px");
    EXPECT_EQ(view().value("positionError"), "--");
    EXPECT_TRUE(window->keyed("calibration.apply")->isEnabled());
    EXPECT_TRUE(window->keyed("calibration.rollback")->isEnabled());
    EXPECT_TRUE(window->keyed("calibration.restart")->isVisible());
    // Only the first row is taken. Each number has six decimals and is padded to 12 characters,
    // with one space between columns, so 0.05 reads "0.050000" after five spaces.
    EXPECT_EQ(named("calibration.matrix")->property("text").toString().section('\n', 0, 0),
              "    1.000000     0.000000     0.000000     0.050000");
    // Scrolled back to the top, so that the picture shows the page from its beginning.
    named("calibration.scroller")->setProperty("contentY", 0);
    window->settle();
    EXPECT_FALSE(window->saveScreenshot(QStringLiteral("hand_eye_calibration_page.png")).isEmpty());

    // While an apply runs, neither result button can be pressed again.
    LoopbackHttpServer::Reply slow = FakeCameraRuntime::jsonReply({{"resultId", "r-42"}});
    // Without the delay the apply could finish between two looks at the phase, and applyInProgress
    // would not be seen.
    slow.headDelay = 150ms;
    rig.runtime.server().setReply(FakeCameraRuntime::calibrationPath("result/apply"), slow);
    rig.haveResult("r-42");
    ASSERT_TRUE(window->click("calibration.apply"));
    ASSERT_TRUE(phaseBecomes(Phase::applyInProgress));
    window->settle();
    EXPECT_FALSE(window->keyed("calibration.apply")->isEnabled());
    EXPECT_FALSE(window->keyed("calibration.rollback")->isEnabled());
    ASSERT_TRUE(phaseBecomes(Phase::resultReady));
    EXPECT_EQ(view().value("feedback"), "新的标定结果已生效");

    // Restarting goes back to choosing; with everything chosen the start is open.
    ASSERT_TRUE(window->click("calibration.restart"));
    ASSERT_TRUE(phaseBecomes(Phase::runtimeReady));
    window->settle();
    EXPECT_TRUE(window->keyed("calibration.start")->isEnabled());
    EXPECT_EQ(view().value("phaseLabel"), "可开始");
    ASSERT_TRUE(window->choose("calibration.profile", "推荐参数"));
    // The operator chooses by label while the controller keeps the id, so the label must lead back
    // to the right profile.
    EXPECT_EQ(state()->controller()->state().selectedProfileId, "p-first");
}

TEST_F(CalibrationPageWindow, PanelRulesForEachState)
{
    // The panels' rules on states the runtime does not produce in order, one row each.
    ASSERT_NO_FATAL_FAILURE(open(record()));
    // The controller is first left to settle, so its start-up does not run into the refreshes
    // below.
    ASSERT_TRUE(phaseBecomes(Phase::runtimeReady));
    namespace present = HandEyeCalibrationPresentation;
    const CalibrationRuntimeStatus notReady{QStringLiteral("starting"), true};
    const CalibrationRuntimeStatus ready{QStringLiteral("ready"), true};
    // The label depends on the phase and the runtime together: a result is only announced while
    // the runtime is ready.
    EXPECT_EQ(present::_phaseLabel(Phase::resultReady, notReady), "可开始");
    EXPECT_EQ(present::_phaseLabel(Phase::resultReady, ready), "结果已生成");
    // Phases share colours in pairs, so the pairs are compared and no colour value is written down
    // here.
    EXPECT_EQ(present::_phaseColor(Phase::resultReady), present::_phaseColor(Phase::runtimeReady));
    EXPECT_EQ(present::_phaseColor(Phase::error), present::_phaseColor(Phase::runtimeUnavailable));
    // The profile's own name wins over the position, here 3, once the spaces around it are
    // trimmed.
    EXPECT_EQ(present::_formatProfileLabel(3, CalibrationProfile{"p", "c", QStringLiteral("  工厂标定 ")}), "工厂标定");
    EXPECT_EQ(present::_formatMatrix({{1.5, -2}}), "    1.500000    -2.000000");
    // Four rows of five: red, green and blue are scaled by 0.55 at positions 0, 6 and 12, alpha
    // keeps its 1 at position 18, and the last column, the offsets, stays zero.
    EXPECT_EQ(present::_brightnessColorMatrix(0.55),
              (QList<double>{0.55, 0, 0, 0, 0, 0, 0.55, 0, 0, 0, 0, 0, 0.55, 0, 0, 0, 0, 0, 1, 0}));

    // In runtimeUnavailable the drop-downs close and the orange hint goes.
    rig.runtime.server().setReply(FakeCameraRuntime::calibrationPath("cameras"), LoopbackHttpServer::Reply{500});
    ASSERT_TRUE(window->click("calibration.refresh"));
    ASSERT_TRUE(phaseBecomes(Phase::runtimeUnavailable));
    window->settle();
    EXPECT_FALSE(window->keyed("calibration.camera")->isEnabled());
    EXPECT_EQ(view().value("configHint"), "");
    EXPECT_TRUE(window->showing("正在准备标定环境。准备完成后，再选择相机和标定板开始采样。"));
    EXPECT_EQ(view().value("phaseLabel"), "暂不可用");

    // Ready without cameras: the orange hint says so.
    rig.runtime.replyJson(FakeCameraRuntime::calibrationPath("cameras"), jsonObject(R"({"cameras": []})"));
    ASSERT_TRUE(window->click("calibration.refresh"));
    ASSERT_TRUE(phaseBecomes(Phase::runtimeReady));
    window->settle();
    EXPECT_EQ(view().value("configHint"), "当前没有可用相机，请检查后重试。");
    EXPECT_FALSE(window->keyed("calibration.start")->isEnabled());
    EXPECT_FALSE(window->keyed("calibration.camera")->isEnabled());
}

TEST_F(CalibrationPageWindow, StartShowsItsProgressAndSolveWaitsForAnAcceptedSample)
{
    LoopbackHttpServer::Reply slow =
        FakeCameraRuntime::jsonReply(jsonObject(R"({"sessionId": "s2", "status": "active", "acceptedSamples": 0})"));
    // Holds the session reply back long enough for startingSession to be seen, with its busy mark
    // and its closed buttons.
    slow.headDelay = 150ms;
    rig.runtime.server().setReply(FakeCameraRuntime::calibrationPath("session/start"), slow);
    ASSERT_NO_FATAL_FAILURE(open(record()));
    ASSERT_TRUE(phaseBecomes(Phase::runtimeReady));
    window->settle();
    ASSERT_TRUE(window->click("calibration.start"));
    ASSERT_TRUE(phaseBecomes(Phase::startingSession));
    EXPECT_TRUE(view().value("startBusy").toBool());
    EXPECT_FALSE(window->keyed("calibration.start")->isEnabled());
    EXPECT_FALSE(window->keyed("calibration.rollback")->isEnabled());
    ASSERT_TRUE(phaseBecomes(Phase::sessionActive));
    window->settle();
    EXPECT_FALSE(window->keyed("calibration.solve")->isEnabled()); // no accepted sample yet
    EXPECT_FALSE(window->keyed("calibration.apply")->isEnabled());
    EXPECT_EQ(view().value("phaseLabel"), "采样中");

    // A sample accepted over the event socket opens the solve.
    ASSERT_TRUE(waitOnEventLoop([&] { return rig.runtime.calibrationEvents().clientCount() == 1; }, 5s));
    rig.runtime.calibrationEvents().push(R"({"type": "sample_accepted", "sampleId": "a", "accepted": true})");
    ASSERT_TRUE(waitOnEventLoop([&] { return view().value("solveEnabled").toBool(); }, 5s));
    window->settle();
    EXPECT_TRUE(window->keyed("calibration.solve")->isEnabled());
    EXPECT_TRUE(window->showing("样本已采纳"));

    // Picture figures without a message: the chips read them, the hint box keeps the phase's hint.
    rig.runtime.calibrationEvents().push(R"({"type": "preview_metrics", "sharpness": 12.34, "exposureScore": 0.5,
        "boardDetected": true, "detectedCorners": 24, "poseFreshnessMs": 35})");
    // All the figures come in one event, so once the corners show 24 the others can be read as
    // well.
    ASSERT_TRUE(waitOnEventLoop([&] { return view().value("corners").toString() == u"24"; }, 5s));
    window->settle();
    // One decimal is kept: 12.34 becomes 12.3 and 0.5 stays 0.5. Freshness is shown in whole
    // milliseconds.
    EXPECT_EQ(view().value("sharpness"), "12.3");
    EXPECT_EQ(view().value("exposure"), "0.5");
    EXPECT_EQ(view().value("poseFreshness"), "35 ms");
    EXPECT_EQ(view().value("boardDetected"), "已识别");
    EXPECT_TRUE(window->showing("<b>姿态同步</b>: 35 ms"));
    EXPECT_EQ(named("calibration.picture-hint")->property("text"),
              "画面预览和采样提示会显示在这里。\n请根据页面提示一步步完成标定。");
}

TEST_F(CalibrationPageWindow, BrightnessIsForTheDisplayOnly)
{
    rig.runtime.replyJpeg(kFramePath, FakeCameraRuntime::makeJpeg());
    ASSERT_NO_FATAL_FAILURE(open(record()));
    // At the starting brightness of 1.0 there is nothing to reset.
    EXPECT_FALSE(window->keyed("calibration.brightness-reset")->isEnabled());
    // The operator clicks the slider (brought into view), then its left end.
    ASSERT_TRUE(window->click("calibration.brightness"));
    window->settle();
    // This click only has to land somewhere below full brightness; the exact value is checked at
    // the left end.
    EXPECT_LT(state()->brightness(), 1.0);
    QQuickItem *slider = window->keyed("calibration.brightness");
    // Two pixels inside the left edge and halfway down, turned into window coordinates because the
    // mouse event is sent to the window.
    const QPointF leftEnd = slider->mapToScene(QPointF(2, slider->height() / 2));
    QTest::mouseClick(&window->window(), Qt::LeftButton, {}, leftEnd.toPoint(), 300);
    window->settle();
    // The left end of the slider is 0.55 and not zero, so the picture can be dimmed but not
    // blacked out.
    EXPECT_DOUBLE_EQ(state()->brightness(), 0.55);
    EXPECT_EQ(state()->brightnessText(), "55%");
    EXPECT_EQ(state()->brightnessColorMatrix().constFirst().toDouble(), 0.55);
    EXPECT_TRUE(window->showing("55%"));
    EXPECT_TRUE(window->keyed("calibration.brightness-reset")->isEnabled());
    ASSERT_TRUE(window->click("calibration.brightness-reset"));
    // Read before the window settles: the value is back at once, while the button's own state
    // follows after settling.
    EXPECT_DOUBLE_EQ(state()->brightness(), 1.0);
    window->settle();
    EXPECT_FALSE(window->keyed("calibration.brightness-reset")->isEnabled());
    // A small step away from 1.0, set without the slider, is enough to open the reset again.
    state()->setBrightness(0.95);
    window->settle();
    EXPECT_TRUE(window->keyed("calibration.brightness-reset")->isEnabled());
}

TEST_F(CalibrationPageWindow, ExitAsksThenHoldsTheArmAndHandsTheCameraBack)
{
    ASSERT_NO_FATAL_FAILURE(open(record()));
    ASSERT_TRUE(phaseBecomes(Phase::runtimeReady));
    // Taken before the dialog opens, so that the later count shows pictures still being fetched.
    const int framesBefore = rig.requestCount("preview/frame.jpg");

    ASSERT_TRUE(openExitDialog());
    ASSERT_TRUE(window->shown("calibration.exit-cancel"));
    EXPECT_EQ(window->usabilityProblems(), QStringList{});
    ASSERT_TRUE(window->click("calibration.exit-cancel"));
    window->settle();
    EXPECT_FALSE(state()->exiting());
    // At least three more requests than before the dialog: a cancelled exit has not stopped the
    // preview.
    EXPECT_TRUE(waitOnEventLoop([&] { return rig.requestCount("preview/frame.jpg") > framesBefore + 2; }, 5s));
    EXPECT_FALSE(arm.journal->contains("enable_hold"));

    // A failing camera recovery keeps the page, says why, and lets the operator try again.
    recoveryFails = true;
    ASSERT_TRUE(openExitDialog());
    ASSERT_TRUE(window->click("calibration.exit-confirm"));
    // Waiting for the attempt alone would be too early; exiting must also be false again before
    // the page can show the reason.
    ASSERT_TRUE(waitOnEventLoop([&] { return recoveries == 1 && !state()->exiting(); }, 10s));
    window->settle();
    EXPECT_TRUE(window->showing("退出标定失败：相机画面未能恢复"));
    EXPECT_EQ(depth(), 2);
    EXPECT_TRUE(window->keyed("calibration.exit")->isEnabled());
    // The arm was already held before the camera recovery failed, so a failed exit does not leave
    // it hand-movable.
    EXPECT_EQ(arm.journal->count("enable_hold"), 1);

    recoveryFails = false;
    ASSERT_TRUE(openExitDialog());
    ASSERT_TRUE(window->click("calibration.exit-confirm"));
    ASSERT_TRUE(waitOnEventLoop([&] { return depth() == 1; }, 10s));
    EXPECT_EQ(recoveries, 2);
    EXPECT_EQ(arm.journal->count("enable_hold"), 2); // the second exit ran the shutdown again
    // Three releases in all: one from the failed exit, and two after the last hold, as the
    // filtered list below shows.
    ASSERT_TRUE(waitOnEventLoop([&] { return arm.journal->count("release") == 3; }, 5s));
    // The journal is cut at the last exact "enable_hold", which marks the beginning of the second
    // exit's hold. The filter then drops entries of other kinds that lie in between.
    const QStringList calls = arm.journal->mid(arm.journal->lastIndexOf("enable_hold"));
    EXPECT_EQ(calls.filter(QRegularExpression("^(enable_hold|release)")),
              (QStringList{"enable_hold", "enable_hold answered", "release", "release"}));
}

TEST_F(CalibrationPageWindow, BackAndTheLossOfTheArmAlsoLeaveTheArmHeld)
{
    ASSERT_NO_FATAL_FAILURE(open(record()));
    ASSERT_TRUE(phaseBecomes(Phase::runtimeReady));
    // Leaving by this button asks no question: the page closes without the exit dialog, yet the
    // recovery and the hold still run.
    ASSERT_TRUE(window->click("calibration.back"));
    ASSERT_TRUE(waitOnEventLoop([&] { return depth() == 1; }, 10s));
    EXPECT_EQ(recoveries, 1);
    ASSERT_TRUE(waitOnEventLoop([&] { return arm.journal->contains("release"); }, 5s));
    // Three neighbouring entries are compared, so nothing may slip in between the hold, its answer
    // and the release.
    EXPECT_EQ(arm.journal->mid(arm.journal->indexOf("enable_hold"), 3),
              (QStringList{"enable_hold", "enable_hold answered", "release"}));

    // Emptied so that the second visit is judged by its own calls; otherwise the first visit's
    // release would satisfy the wait below.
    arm.journal->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(&window->window(), "openPage"));
    ASSERT_TRUE(waitOnEventLoop(
        [&] { return depth() == 2 && state() != nullptr && !window->object("stack")->property("busy").toBool(); }, 5s));
    ASSERT_TRUE(phaseBecomes(Phase::runtimeReady));
    // The arm is deselected while the page is open. No click follows, so the page has to close by
    // itself.
    container().set(selectedRobotProvider, std::optional<OrderedTextMap>{});
    ASSERT_TRUE(waitOnEventLoop([&] { return depth() == 1; }, 10s));
    ASSERT_TRUE(waitOnEventLoop([&] { return arm.journal->count("release") >= 1; }, 5s));
    const QStringList calls = *arm.journal;
    EXPECT_EQ(calls.mid(calls.indexOf("enable_hold"), 3),
              (QStringList{"enable_hold", "enable_hold answered", "release"}));
    // Once the arm is held, nothing may make it hand-movable again while the page is going away.
    EXPECT_FALSE(calls.mid(calls.indexOf("enable_hold")).contains("start_gravity_compensation"));
}

TEST_F(CalibrationPageWindow, PanelsStandSideBySideFromTheirWidths)
{
    ASSERT_NO_FATAL_FAILURE(open(record()));
    QQuickItem *current = page();
    // Sets the window width at a fixed height and returns the body width the page worked out, with
    // the two layout choices it made from it.
    const auto columnsAt = [&](int windowWidth) {
        EXPECT_TRUE(kestrix::testing::resizeWindowAndSettle(window->window(), QSize(windowWidth, 800)));
        window->settle();
        return std::make_tuple(current->property("bodyWidth").toDouble(),
                               named("calibration.middle-row")->property("columns").toInt(),
                               named("calibration.sampling-section")->property("wide").toBool());
    };
    // The page's padding depends on the window, so each threshold is found by walking the window width.
    for (const auto &[threshold, from] : {std::pair{1040.0, 1060}, std::pair{1180.0, 1200}}) {
        bool below = false;
        bool above = false;
        for (int width = from; width <= from + 80; ++width) {
            const auto [available, columns, wide] = columnsAt(width);
            // Both rules are checked at each width, not just at the edge: two columns from 1040
            // and the wide sampling section from 1180.
            EXPECT_EQ(columns == 2, available >= 1040) << available;
            EXPECT_EQ(wide, available >= 1180) << available;
            // Notes a body width less than one pixel under the threshold, for 1040 one from 1039
            // up to but not including 1040. The next line does the same for the pixel above.
            below = below || (available < threshold && available >= threshold - 1);
            above = above || (available >= threshold && available < threshold + 1);
            if (below && above) {
                break;
            }
        }
        // Fails if the walk missed either side of the edge, since the checks in the loop would
        // then say nothing about the exact threshold.
        EXPECT_TRUE(below && above) << threshold;
    }
}

} // namespace
} // namespace kestrix::test
