/*
 * Drives the joint page's state object without a window and checks what reaches a fake controller.
 * A test calls openPage(), then in most cases enable(), acts on the page, and reads back the
 * recorded JSON requests by method name. Requests pile up for the length of a test, so a check
 * either asks for the n-th one or compares counts taken before and after an action. Where nothing
 * may be sent, the test first waits a fixed time so that a stray request could still arrive. The
 * parameterized suite at the end drops the link in three control situations and expects the same
 * starting state after each.
 */
#include "joints/joint_page_fixture.h"

#include "kestrix_gui_core/providers/highlight_provider.h"

using namespace kestrix;
using namespace kestrix::testing;

namespace {

using JointControlScreenTest = JointPageTest;

// The helper enable() already asserts the hold and the unlocking, so the part after it covers what
// the helper leaves out: the request itself, the sliders, the vanished hint and the button's new
// text.
TEST_F(JointControlScreenTest, EnableSendsEnableHoldAndUnlocksTheControls)
{
    openPage();
    EXPECT_FALSE(page->holdEnabled());
    EXPECT_FALSE(page->controlsUnlocked());
    EXPECT_EQ(page->hintText(), QStringLiteral("请先点击使能，其他控制随后解锁"));
    EXPECT_EQ(page->enableReleaseText(), QStringLiteral("使能"));
    EXPECT_TRUE(page->enableReleaseEnabled());

    enable();
    awaitRequest("enable_hold");
    EXPECT_TRUE(page->slidersEnabled());
    EXPECT_TRUE(page->hintText().isEmpty());
    EXPECT_EQ(page->enableReleaseText(), QStringLiteral("释放"));
}

TEST_F(JointControlScreenTest, SliderTargetsCarryTheJointPathTheSpeedScaleAndTheModeCode)
{
    struct Row {
        QString speedMode;
        ArmControlMode mode;
        double scale;
        int code;
    };
    // The code follows the control mode and the scale follows the speed mode: both dynamic rows
    // expect code 1 although their scales are 0.5 and 1.0.
    const QList<Row> rows{{kSpeedModeSafe, ArmControlMode::precise, 0.15, 4},
                          {kSpeedModeNormal, ArmControlMode::dynamic, 0.5, 1},
                          {kSpeedModeSport, ArmControlMode::dynamic, 1.0, 1}};
    openPage();
    enable();
    // Counts over all rows, because the fake keeps the earlier requests: the rows wait for
    // move_once number 1, 2 and 3. A second request within one row would shift the numbering of
    // the next.
    qsizetype sent = 0;
    double value = 0.1;
    for (const Row &row : rows) {
        container->set(speedModeProvider, row.speedMode);
        container->set(requestedArmControlModeProvider, row.mode);
        page->changeJoint(1, value);
        const QJsonObject request = awaitRequest("move_once", ++sent);
        const QJsonObject requirements = paramsOf(request).value("requirements").toObject();
        EXPECT_EQ(paramsOf(request).value("target").toObject().value("type").toString(), "JOINT");
        EXPECT_DOUBLE_EQ(qOf(request).at(0).toDouble(), value);
        EXPECT_EQ(requirements.value("path").toString(), "JOINT");
        EXPECT_DOUBLE_EQ(requirements.value("speed_scale").toDouble(), row.scale) << row.speedMode.toStdString();
        EXPECT_EQ(requirements.value("mode").toInt(), row.code);
        // Finishes this row's targets before the next row changes speed and mode, so that none is
        // left to go out under the new settings.
        awaitTask(page->endJointTargets());
        value += 0.1;
    }
}

TEST_F(JointControlScreenTest, TheNewestTargetWinsAndTheDragEndSendsTheFinalOne)
{
    openPage();
    enable();
    page->beginJointDrag(2);
    EXPECT_EQ(container->read(currentHighlightedJointProvider), std::optional<int>(2));
    // With the gate held, the first target stays in its write while the others arrive behind it.
    // With an open gate each step could go out on its own, and the limit of two requests below
    // would not hold.
    gated->hold();
    for (int step = 1; step <= 10; ++step) {
        page->changeJoint(2, 0.05 * step);
    }
    gated->release();
    awaitTask(page->endJointTargets());
    // Joint 2 sits at index 1 of the zero-based array, and the last step gives 0.05 * 10 = 0.5.
    // The empty check has to come first, since last() needs an element.
    ASSERT_TRUE(waitUntil([&] {
        const QList<QJsonObject> moves = requestsFor("move_once");
        return !moves.isEmpty() && qOf(moves.last()).at(1).toDouble() == 0.5;
    }));
    // The first target was being written; of the nine queued behind it only the newest went out.
    EXPECT_LE(requestsFor("move_once").size(), 2);
    // Ending the targets and ending the drag are separate calls; the highlight set by
    // beginJointDrag(2) is checked as cleared after this one.
    page->endJointDrag(2);
    EXPECT_EQ(container->read(currentHighlightedJointProvider), std::nullopt);
}

TEST_F(JointControlScreenTest, ARejectedTargetLatchesSliderInputOffUntilARelease)
{
    openPage();
    enable();
    fake->rejectMethod("move_once", "LIMIT_VIOLATION");
    page->changeJoint(1, 0.2);
    ASSERT_TRUE(waitUntil([&] { return page->jointInputRejected(); }));
    // Taken once the latch is set, so the refused request is already counted and only later ones
    // could raise the number.
    const qsizetype before = requestsFor("move_once").size();
    page->changeJoint(1, 0.3);
    page->changeJoint(1, 0.4);
    // The condition is never true, so this is a plain wait of 200 ms in which a wrongly sent
    // target would show up.
    waitUntil([] { return false; }, 200ms);
    EXPECT_EQ(requestsFor("move_once").size(), before);

    // The release clears both the latch and the hold, so the arm has to be enabled again before
    // the sliders work.
    awaitTask(page->disableArmControls(), 8000ms);
    EXPECT_FALSE(page->jointInputRejected());
    EXPECT_FALSE(page->holdEnabled());
    EXPECT_EQ(awaitRequest("disable").value("method").toString(), "disable");
}

TEST_F(JointControlScreenTest, AJointMeasuredOutsideItsLimitKeepsItsMeasuredTargetUntilItsOwnSliderMoves)
{
    // Index 4 is joint 5. The position is set before openPage() because the page takes its first
    // slider values from the states fed there.
    fake->arm().joints[4].position = 1.7;
    openPage();
    enable();
    page->changeJoint(1, 0.2);
    // Moving joint 1 sends a target for the whole arm, so joint 5's entry has to repeat the
    // measured 1.7; a value pulled to the limit would move a joint nobody touched.
    EXPECT_DOUBLE_EQ(qOf(awaitRequest("move_once", 1)).at(4).toDouble(), 1.7);
    awaitTask(page->endJointTargets());

    page->changeJoint(5, 1.0);
    ASSERT_TRUE(waitUntil([&] { return qOf(requestsFor("move_once").last()).at(4).toDouble() == 1.0; }));
}

TEST_F(JointControlScreenTest, AZeroGravityStartWithoutAnOperationIdIsShownAndLeavesTheArmInNormalMode)
{
    // Accepted without an id, the start could never be cancelled by the page: it must not count as running.
    fake->setReplyEditor("start_gravity_compensation", [](QJsonObject &reply) { reply.remove("operation_id"); });
    openPage();
    enable();
    awaitTask(page->startGravityCompensation());
    EXPECT_EQ(page->controlMode(), JointControlScreenState::kNormal);
    EXPECT_FALSE(page->enabling());
    EXPECT_TRUE(page->poseButtonsEnabled());
    // The expected text is built from the error code, so rewording the message does not break the
    // test.
    EXPECT_EQ(page->messenger()->currentLines().join(""),
              describeArmCommandException(ArmCommandException(QStringLiteral("operation_id_unknown"))));
}

TEST_F(JointControlScreenTest, ZeroGravityStartsCancelsByOperationIdAndLocksThePoseButtons)
{
    // Keeps the started operation running for the length of the test, so that there is still
    // something to cancel at the end.
    fake->setOperationScript(1000, "SUCCEEDED", true);
    openPage();
    enable();
    awaitTask(page->startGravityCompensation());
    ASSERT_EQ(page->controlMode(), JointControlScreenState::kZeroGravity);
    EXPECT_FALSE(page->poseButtonsEnabled());
    EXPECT_FALSE(page->initialEnabled());
    EXPECT_FALSE(page->slidersEnabled());
    const qsizetype moves = requestsFor("move_once").size();
    // Neither call returns a task to await, hence the timed wait before the count is compared.
    page->pressZero();
    page->changeJoint(1, 0.4);
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(requestsFor("move_once").size(), moves);

    EXPECT_EQ(requestsFor("start_gravity_compensation").size(), 1);
    // Taking the hold again is the way out of zero gravity: the page cancels the running operation
    // and returns to normal mode.
    awaitTask(page->enableArmHoldCurrent(), 8000ms);
    const QJsonObject cancel = awaitRequest("cancel_operation");
    // A missing id would fail here too, because value() then yields an undefined value, which is
    // not an object.
    EXPECT_TRUE(paramsOf(cancel).value("operation_id").isObject());
    EXPECT_EQ(page->controlMode(), JointControlScreenState::kNormal);
    EXPECT_TRUE(page->poseButtonsEnabled());
}

TEST_F(JointControlScreenTest, ARefusedZeroPoseIsShownToTheOperator)
{
    openPage();
    enable();
    fake->rejectMethod("move_once", "LIMIT_VIOLATION");
    // Awaiting the pose means the refusal has been handled by the time the messenger is read.
    awaitTask(page->sendPose(QList<double>(6, 0.0)));
    ASSERT_TRUE(page->messenger()->hasCurrent());
    EXPECT_TRUE(page->messenger()->currentKey().startsWith(JointControlScreenState::kNoticeFamily));
    EXPECT_FALSE(page->messenger()->currentLines().join("").isEmpty());
}

TEST_F(JointControlScreenTest, WhilePausedNoMotionOrToolCommandIsSent)
{
    DeviceConfig::Fields fields;
    // A gripper has to be configured, or the absence of set_gripper below would say nothing about
    // the pause.
    fields.endEffectorType = EndEffectorType::gripper;
    fields.gripperModel = GripperModel::standardParallel;
    openPage(DeviceConfig(fields));
    enable();
    // Paused after enabling, so the hold is in place and it is the pause, not the locked page,
    // that keeps the commands back.
    page->togglePause();
    EXPECT_FALSE(page->sendingEnabled());
    page->changeJoint(1, 0.3);
    page->changeGripper(0.8);
    page->pressZero();
    waitUntil([] { return false; }, 150ms);
    EXPECT_TRUE(requestsFor("move_once").isEmpty());
    EXPECT_TRUE(requestsFor("set_gripper").isEmpty());
}

TEST_F(JointControlScreenTest, GripperDragSendsOneConvertedCommandPerChange)
{
    DeviceConfig::Fields fields;
    fields.endEffectorType = EndEffectorType::gripper;
    fields.gripperModel = GripperModel::standardParallel;
    const DeviceConfig config(fields);
    openPage(config);
    EXPECT_EQ(page->endEffectorKind(), "gripper");
    enable();
    const QList<double> drag{0.2, 0.4, 0.6};
    for (double fraction : drag) {
        page->changeGripper(fraction);
    }
    // Waits for the third command, then reads the full list, so that both a missing and an extra
    // one are noticed. Unlike joint targets, gripper changes are not merged here.
    awaitRequest("set_gripper", drag.size());
    const QList<QJsonObject> sent = requestsFor("set_gripper");
    ASSERT_EQ(sent.size(), drag.size());
    for (qsizetype i = 0; i < drag.size(); ++i) {
        // The conversion takes the same fraction as the slider, 0.2 and not 20, despite the word
        // percent in its name.
        EXPECT_DOUBLE_EQ(paramsOf(sent[i]).value("target_pos").toDouble(), config.gripperPercentToPosition(drag[i]));
    }
}

TEST_F(JointControlScreenTest, ScrewdriverRunsBothWaysAndItsStopReachesTheControllerWhileTheArmHolds)
{
    fake->setOperationScript(1000, "SUCCEEDED", true);
    openPage(configFor(EndEffectorType::screwdriver));
    EXPECT_EQ(page->screwdriverSteps(), 59);
    enable();

    awaitTask(page->sendScrewdriverVelocity(page->screwdriverVelocity(), true));
    EXPECT_DOUBLE_EQ(paramsOf(awaitRequest("set_screwdriver", 1)).value("target_vel").toDouble(), 2.0);
    page->changeScrewdriverVelocity(3.5);
    // Reverse negates the chosen speed, 3.5 to -3.5, and stays enabled. It is request number 2, so
    // changing the speed before it sent nothing by itself.
    page->screwdriverReverse();
    const QJsonObject reverse = paramsOf(awaitRequest("set_screwdriver", 2));
    EXPECT_DOUBLE_EQ(reverse.value("target_vel").toDouble(), -3.5);
    EXPECT_TRUE(reverse.value("enable").toBool());

    // The hold operation is still running: the stop must not be refused as a busy motion, and it
    // ends only once the stop's own operation has been seen to end.
    fake->setSwitchOffScript(3);
    const qsizetype polls = requestsFor("get_operation").size();
    awaitTask(page->sendScrewdriverVelocity(0.0, false));
    const QJsonObject stop = paramsOf(awaitRequest("set_screwdriver", 3));
    EXPECT_DOUBLE_EQ(stop.value("target_vel").toDouble(), 0.0);
    EXPECT_FALSE(stop.value("enable").toBool());
    // A script of 3 asks for at least four polls: three that find the stop still running and one
    // that sees it end. The lower bound leaves room for polls of other operations.
    EXPECT_GE(requestsFor("get_operation").size() - polls, 4);
    EXPECT_FALSE(page->messenger()->hasCurrent());
}

TEST_F(JointControlScreenTest, AScrewdriverStopThatDoesNotEndOrIsRefusedIsShown)
{
    struct Row {
        const char *name;
        std::function<void(FakeController &)> fault;
    };
    const QList<Row> rows{
        {"stop never ends", [](FakeController &f) { f.setSwitchOffScript(100000); }},
        {"stop ends failed", [](FakeController &f) { f.setSwitchOffScript(0, QStringLiteral("FAILED")); }},
        {"stop refused", [](FakeController &f) { f.rejectMethod("set_screwdriver", "DRIVER_FAULT"); }},
    };
    JointControlScreenState::Timings timings;
    // Short enough for the stop that never ends to time out well within the 4000 ms allowed below.
    timings.screwdriverStopTimeout = 300ms;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Keeps the previous row's script from reaching this one; acceptMethod() at the end of the
        // loop does the same for a refusal.
        fake->setSwitchOffScript(-1);
        openPage(configFor(EndEffectorType::screwdriver));
        page->setTimings(timings);
        row.fault(*fake);
        awaitTask(page->sendScrewdriverVelocity(0.0, false), 4000ms);
        ASSERT_TRUE(page->messenger()->hasCurrent());
        EXPECT_TRUE(page->messenger()->currentKey().startsWith(JointControlScreenState::kNoticeFamily));
        EXPECT_FALSE(page->messenger()->currentLines().join("").isEmpty());
        // Closing a screwdriver page sends a stop of its own. closePage() waits for it, so it
        // falls into this row and not into the next.
        closePage();
        fake->acceptMethod("set_screwdriver");
    }
}

TEST_F(JointControlScreenTest, ClosingThePageStopsTheScrewdriverEvenWhilePaused)
{
    openPage(configFor(EndEffectorType::screwdriver));
    enable();
    page->togglePause();
    // Destroying the page is what sends the stop. No set_screwdriver went out earlier in this
    // test, so the first one found is the closing one, and the pause did not hold it back.
    page.reset();
    const QJsonObject stop = paramsOf(awaitRequest("set_screwdriver"));
    EXPECT_FALSE(stop.value("enable").toBool());
}

TEST_F(JointControlScreenTest, ClosingThePageInZeroGravityCancelsTheGravityOperation)
{
    fake->setOperationScript(1000, "SUCCEEDED", true);
    openPage();
    enable();
    awaitTask(page->startGravityCompensation());
    ASSERT_EQ(page->controlMode(), JointControlScreenState::kZeroGravity);
    page.reset();
    EXPECT_TRUE(paramsOf(awaitRequest("cancel_operation")).value("operation_id").isObject());
}

} // namespace

// How the arm is being controlled when its link drops.
struct LinkLossCase {
    // Becomes the suffix of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char *name;
    bool paused;
    bool zeroGravity;
};

class JointControlLinkLossTest : public JointPageTest, public ::testing::WithParamInterface<LinkLossCase> {};

// The controller aborts the link while the arm is held, paused or hand-guided in zero gravity: the page
// no longer counts the arm as held, so the sliders lock, and starts over from the normal mode with
// sending on. The joints' last states stay as the fan-out left them.
TEST_P(JointControlLinkLossTest, LosingTheLinkClearsHoldAndControlModeAndLocksTheSliders)
{
    fake->setOperationScript(1000, "SUCCEEDED", true);
    openPage();
    enable();
    if (GetParam().zeroGravity) {
        awaitTask(page->startGravityCompensation());
        ASSERT_EQ(page->controlMode(), JointControlScreenState::kZeroGravity);
    }
    if (GetParam().paused) {
        page->togglePause();
        ASSERT_FALSE(page->sendingEnabled());
    }
    // Only the held case starts with usable sliders; paused and zero gravity already have them
    // locked, so for those two the later checks of mode and sending carry the weight.
    ASSERT_EQ(page->slidersEnabled(), !GetParam().paused && !GetParam().zeroGravity);

    fake->dropLinks();
    // The page is read right after this without further waiting, so it has to have reacted by the
    // time the link reports its end.
    ASSERT_TRUE(waitUntil([&] { return link->hasRawStreamEnded(); }));
    EXPECT_EQ(container->read(activeCommunicatorProvider), nullptr);
    EXPECT_FALSE(page->holdEnabled());
    EXPECT_FALSE(page->slidersEnabled());
    EXPECT_FALSE(page->controlsUnlocked());
    EXPECT_EQ(page->controlMode(), JointControlScreenState::kNormal);
    // In the paused case this turns from false to true: a pause does not outlive the link.
    EXPECT_TRUE(page->sendingEnabled());
    EXPECT_FALSE(page->enabling());
    EXPECT_FALSE(page->hintText().isEmpty()) << "the enable hint is back";
}

INSTANTIATE_TEST_SUITE_P(WhileControlled, JointControlLinkLossTest,
                         ::testing::Values(LinkLossCase{"held", false, false}, LinkLossCase{"paused", true, false},
                                           LinkLossCase{"zeroGravity", false, true}),
                         [](const auto &info) { return std::string(info.param.name); });
