/*
 * Connects the pose page's state to two fake controllers and checks where its moves go when the
 * active arm changes. A slider change passes through the active arm's coordinator and reaches that
 * controller as a "move_once" request, which the fixture records and the test reads back. Setup
 * runs in a fixed order: arms, control sessions, state fan-out, first pose, then the page.
 */
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/pose/pose_control_screen.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "kestrix_gui_core/utils/clock.h"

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

// A missing field anywhere on this path reads as 0.0 in Qt's JSON classes, so the tests use
// non-zero positions.
double sentX(const QJsonObject &request)
{
    return request.value("params").toObject().value("target").toObject().value("position_m").toArray().at(0).toDouble();
}

// Two arms on 127.0.0.1 with the application's state fan-out; the right one is active first.
class PosePageArmSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(arms.start());
        arms.publish(container, [](ArmSlot, ArmConnection::Fields &fields) {
            fields.toolId = QStringLiteral("gripper_standard");
        });
        ASSERT_TRUE(arms.waitForControlSessions(container));
        // The values are ignored; the subscription is held for as long as the arms' states should
        // keep flowing to the providers.
        stateFanOut = container.listen(robotStateListenerProvider, [](const auto &) {});
        ASSERT_TRUE(waitOnEventLoop([&] { return container.read(activeEndEffectorPoseProvider).has_value(); }, 10s));
        page = std::make_unique<PoseControlScreenState>(container, Clock::system());
    }

    void TearDown() override
    {
        page.reset();
        // The condition never holds, so this simply runs the event loop for 100 ms, giving work
        // left by the page time to finish while the arms and the fan-out still exist.
        waitOnEventLoop([] { return false; }, 100ms);
        stateFanOut = {};
    }

    bool armReceivedX(ArmSlot slot, double x)
    {
        return waitOnEventLoop(
            [&] {
                // Looks at the latest move only, and allows for rounding of the number on its way
                // through JSON.
                const QList<QJsonObject> moves = arms.requestsFor(slot, "move_once");
                return !moves.isEmpty() && std::abs(sentX(moves.last()) - x) < 1e-9;
            },
            10s);
    }

    ProviderContainer container;
    TwoArmFixture arms;
    ProviderSubscription stateFanOut;
    std::unique_ptr<PoseControlScreenState> page;
};

TEST_F(PosePageArmSwitch, AfterAnArmSwitchTheNextMoveGoesToTheNewArmThroughANewSession)
{
    ArmCommandCoordinator *right = container.read(activeArmCommandCoordinatorProvider);
    // Set before the first move, because that operation is the one the arm switch has to cancel.
    arms.fake(ArmSlot::right).setOperationScript(100000, QStringLiteral("SUCCEEDED"), true);
    page->changeAxis(0, 0.21);
    ASSERT_TRUE(armReceivedX(ArmSlot::right, 0.21));

    activateArm(container, arms.connection(ArmSlot::left), arms.link(ArmSlot::left));
    ArmCommandCoordinator *left = container.read(activeArmCommandCoordinatorProvider);
    ASSERT_NE(left, right);
    page->changeAxis(0, 0.22);
    ASSERT_TRUE(armReceivedX(ArmSlot::left, 0.22));
    // Checked after the left arm has its move, so a stray copy to the right arm had the same time
    // to arrive.
    EXPECT_EQ(arms.requestsFor(ArmSlot::right, "move_once").size(), 1) << "the old arm hears nothing more";
    EXPECT_TRUE(waitOnEventLoop([&] { return !arms.requestsFor(ArmSlot::right, "cancel_operation").isEmpty(); }, 10s))
        << "the old arm's session was cancelled, stopping the motion it drove";
}

} // namespace
