/*
 * Drives the interactive page's state against a fake controller and checks both what the page
 * shows and which requests arrive. Page actions finish later on the event loop, so a test presses
 * a button, waits until the page or the request log shows the outcome, and then checks texts,
 * flags and parameters. The fixture brings up the control session and six joint states before it
 * creates the page. Two tests use a container of their own, to start without initial joints or
 * without joint states.
 */
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/interactive/interactive_control_screen.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "support/event_loop_wait.h"
#include "support/fake_controller.h"
#include "support/robot_state_fixture.h"
#include "support/two_arm_fixture.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// The interactive page on one arm on 127.0.0.1 with the application's state fan-out.
class InteractivePage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(arms.start(1));
        arms.publish(container);
        ASSERT_TRUE(arms.waitForControlSessions(container));
        // Read after the control session is up; fake() and the request lookups go by this slot.
        slot = container.read(activeArmSlotProvider);
        // The callback does nothing; the subscription is kept because it holds the listener
        // provider active, and the joint states awaited next come through it.
        stateFanOut = container.listen(robotStateListenerProvider, [](const auto &) {});
        ASSERT_TRUE(waitOnEventLoop([&] { return container.read(activeJointStatesProvider).size() == 6; }, 10s));
        page = std::make_unique<InteractiveControlScreenState>(container, InteractiveControlTimings{10s});
    }

    void TearDown() override
    {
        // The page goes first because it works on the container and the arms.
        page.reset();
        // The condition is never true, so this runs the event loop for the full 100 ms and lets
        // work the page left behind finish while the container still exists.
        waitOnEventLoop([] { return false; }, 100ms);
        stateFanOut = {};
    }

    FakeController &fake() { return arms.fake(slot); }

    // Returns false if the arm is not held within 10 s, so callers assert on the result. Waiting
    // for held() alone could return while the page is still busy.
    bool enable()
    {
        page->pressEnableButton();
        return waitOnEventLoop([&] { return page->held() && !page->busy(); }, 10s);
    }

    // Empties the queue as it reads, so a second call gives only newer notices. The lines of one
    // notice are joined, which makes the size a count of notices, not of lines.
    QStringList notices()
    {
        QStringList texts;
        while (page->messenger()->hasCurrent()) {
            texts.append(page->messenger()->currentLines().join('\n'));
            page->messenger()->removeCurrentSnackBar();
        }
        return texts;
    }

    // Members are destroyed in reverse order, so the container, declared first, outlives the arms,
    // the subscription and the page.
    ProviderContainer container;
    TwoArmFixture arms;
    ArmSlot slot = ArmSlot::left;
    ProviderSubscription stateFanOut;
    std::unique_ptr<InteractiveControlScreenState> page;
};

} // namespace

TEST_F(InteractivePage, EnablingSendsTheSpeedModesHoldLimitsAndUnlocksTheGizmoOnceAccepted)
{
    // Set before enabling, because the limits go out with the enable_hold request.
    container.set(speedModeProvider, kSpeedModeSafe);
    EXPECT_EQ(page->enableButtonText(), "使能");
    EXPECT_EQ(page->statusDetail(), "使能后才会开放运动操作");
    EXPECT_FALSE(page->gizmoEnabled());
    EXPECT_EQ(page->hintText(), "请先使能机械臂");
    ASSERT_TRUE(enable());
    const QList<QJsonObject> holds = arms.requestsFor(slot, "enable_hold");
    ASSERT_EQ(holds.size(), 1);
    const SpeedParams safe = speedParamsTable().value(kSpeedModeSafe);
    const QJsonObject params = holds.first().value("params").toObject();
    EXPECT_EQ(params.value("max_vel").toDouble(), safe.vel);
    EXPECT_EQ(params.value("max_acc").toDouble(), safe.acc);
    EXPECT_EQ(params.value("max_jerk").toDouble(), safe.jerk);
    EXPECT_EQ(page->statusTitle(), "机械臂已使能");
    EXPECT_EQ(page->enableButtonText(), "释放");
    EXPECT_TRUE(page->gizmoEnabled());
    EXPECT_TRUE(page->returnEnabled());
    EXPECT_EQ(page->hintText(), "💡 拖动箭头移动");
    page->chooseMode("rotate");
    EXPECT_EQ(page->hintText(), "💡 拖动圆环旋转");

    // Leaving the page and coming back shows the arm held at once.
    page = std::make_unique<InteractiveControlScreenState>(container);
    // There is no wait before this check: the new page gets the held state from the container, not
    // from the page it replaces.
    EXPECT_EQ(page->statusTitle(), "机械臂已使能");
}

TEST_F(InteractivePage, AnEnableTheControllerRejectsKeepsEnableAndTheGizmoLocked)
{
    fake().rejectMethod("enable_hold", "arm_busy");
    page->pressEnableButton();
    // Checked before the event loop runs again, so the button has to change during the press
    // itself.
    EXPECT_EQ(page->enableButtonText(), "处理中");
    ASSERT_TRUE(waitOnEventLoop([&] { return !page->busy(); }, 10s));
    EXPECT_EQ(arms.requestsFor(slot, "enable_hold").size(), 1) << "the enable was written";
    EXPECT_FALSE(page->held());
    EXPECT_EQ(page->enableButtonText(), "使能");
    EXPECT_EQ(page->statusTitle(), "机械臂未使能");
    EXPECT_FALSE(page->gizmoEnabled());
    // The notice may appear after busy() has turned false, so it gets its own wait.
    ASSERT_TRUE(waitOnEventLoop([&] { return page->messenger()->hasCurrent(); }, 10s));
    EXPECT_EQ(notices().size(), 1);
}

TEST_F(InteractivePage, AReturnRunsUntilTheArmReportsItsEndAndSendsTheInitialJoints)
{
    // One enable serves both rows, since the arm is expected to be still held after each return,
    // even a failed one.
    ASSERT_TRUE(enable());
    struct Row {
        const char *name;
        QString terminal;
        bool failed;
    };
    for (const Row &row : {Row{"succeeded", "SUCCEEDED", false}, Row{"failed", "FAILED", true}}) {
        SCOPED_TRACE(row.name);
        // Throws away notices from earlier steps, so that the count below belongs to this row.
        notices();
        // The request log grows over the rows. Without this count, the second row's wait would be
        // met at once by the first row's move_once.
        const qsizetype before = arms.requestsFor(slot, "move_once").size();
        fake().setOperationScript(3, row.terminal, true);
        page->returnToInitial();
        // returning() must be true as soon as the call comes back, before the event loop has run.
        ASSERT_TRUE(page->returning());
        EXPECT_EQ(page->hintText(), "正在返回初始位");
        EXPECT_EQ(page->statusDetail(), "正在返回初始位，可随时释放停止");
        EXPECT_FALSE(page->gizmoEnabled());
        EXPECT_FALSE(page->returnEnabled());
        EXPECT_TRUE(page->enableButtonEnabled()) << "release stays available";
        ASSERT_TRUE(waitOnEventLoop([&] { return arms.requestsFor(slot, "move_once").size() > before; }, 10s));
        // Sending the request must not end the return; that takes the operation's final state from
        // the controller.
        EXPECT_TRUE(page->returning()) << "the move was written but has not ended";
        ASSERT_TRUE(waitOnEventLoop([&] { return !page->returning(); }, 10s));
        const QJsonObject params = arms.requestsFor(slot, "move_once").last().value("params").toObject();
        const QJsonObject target = params.value("target").toObject();
        EXPECT_EQ(target.value("type").toString(), "JOINT");
        QList<double> goal;
        for (const QJsonValue &value : target.value("q_rad").toArray()) {
            goal.append(value.toDouble());
        }
        // Compared exactly, so the joints must reach the controller unrounded and in the
        // connection's order.
        EXPECT_EQ(goal, arms.connection(slot).initialJointPositionsRad().value());
        EXPECT_EQ(params.value("requirements").toObject(),
                  (QJsonObject{{"path", "JOINT"}, {"mode", 1}, {"speed_scale", 0.5}}));
        if (row.failed) {
            ASSERT_TRUE(waitOnEventLoop([&] { return page->messenger()->hasCurrent(); }, 10s));
            EXPECT_EQ(notices().size(), 1);
        }
        EXPECT_TRUE(page->held());
        EXPECT_TRUE(page->gizmoEnabled());
    }
}

TEST_F(InteractivePage, ReleasingDuringAReturnStopsItAndLeavesTheArmNotHeld)
{
    ASSERT_TRUE(enable());
    fake().setOperationScript(100000, "SUCCEEDED", true);
    page->returnToInitial();
    // Wait until the move has been written, so that the release meets a return the controller
    // knows about and not one still to be sent.
    ASSERT_TRUE(waitOnEventLoop([&] { return !arms.requestsFor(slot, "move_once").isEmpty(); }, 10s));
    page->pressEnableButton();
    // Both flags have to clear: the release must complete and the return must give up, although
    // its scripted end has not been awaited.
    ASSERT_TRUE(waitOnEventLoop([&] { return !page->busy() && !page->returning(); }, 15s));
    EXPECT_FALSE(page->held());
    EXPECT_EQ(page->enableButtonText(), "使能");
    // Shows that the release reached the controller and did not just reset the page.
    EXPECT_FALSE(arms.requestsFor(slot, "disable").isEmpty());
}

TEST_F(InteractivePage, LosingTheLinkResetsHeld)
{
    ASSERT_TRUE(enable());
    fake().dropLinks();
    ASSERT_TRUE(waitOnEventLoop([&] { return container.read(activeCommunicatorProvider) == nullptr; }, 10s));
    // Checked without a further wait, so held() must already be false when the communicator is
    // gone.
    EXPECT_FALSE(page->held());
    EXPECT_EQ(page->statusTitle(), "机械臂未使能");
}

TEST_F(InteractivePage, AConnectionWithoutInitialJointsDisablesTheReturn)
{
    ProviderContainer other;
    TwoArmFixture arm;
    ASSERT_TRUE(arm.start(1));
    // The callback clears the initial joints in the connection's fields, while the rest of the
    // setup stays as usual.
    arm.publish(other, [](ArmSlot, ArmConnection::Fields &fields) { fields.initialJointPositionsRad.reset(); });
    // This container has no state listener and nobody presses enable, so the joint states and the
    // manual control state are written into the providers by hand.
    other.notifier(jointStatesProvider).updateAll(container.read(activeJointStatesProvider));
    other.notifier(armManualControlStatesProvider).update(other.read(activeArmResourceKeyProvider).value(), [](auto &s) {
        return s.copyWith(true);
    });
    InteractiveControlScreenState without(other);
    // An enabled gizmo proves that the page is otherwise ready, which leaves the absent initial
    // pose as the reason for the disabled return.
    EXPECT_TRUE(without.gizmoEnabled());
    EXPECT_FALSE(without.hasInitialPose());
    EXPECT_FALSE(without.returnEnabled());
}

TEST(InteractivePageJoints, FiveJointStatesKeepTheEnableButtonDisabled)
{
    ProviderContainer container;
    TwoArmFixture arm;
    ASSERT_TRUE(arm.start(1));
    arm.publish(container);
    InteractiveControlScreenState page(container);
    // The same page sees five joints and then six, so it has to react to the update and not just
    // read the count when it is created.
    for (const int count : {5, 6}) {
        SCOPED_TRACE(count);
        JointStates joints;
        // Joint keys start at 1, so a full arm has the keys 1 to 6.
        for (int axis = 1; axis <= count; ++axis) {
            joints.insert(axis, MotorState());
        }
        container.notifier(jointStatesProvider).updateAll(joints);
        // There is no wait after the update, so the page must reflect the new joint count at once.
        EXPECT_EQ(page.jointsReady(), count == 6);
        EXPECT_EQ(page.enableButtonEnabled(), count == 6);
        EXPECT_EQ(page.statusDetail(), count == 6 ? "使能后才会开放运动操作" : "正在等待 6 个关节状态");
    }
}
