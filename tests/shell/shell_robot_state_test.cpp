/*
 * Drives the shell state object through the providers it follows and checks connection, tabs, live
 * joint states and log entries. No window or real link is involved: publishArm() puts an arm into
 * the providers, a scripted link pushes state frames, and a manual clock moves the timeouts. A
 * test changes providers or pushes a frame, then reads the outcome at once from the shell or the
 * container, without an event loop in between. All of it shares the fixture's one provider scope,
 * whose timings have to be set before the shell exists.
 */
#include "kestrix_gui_core/shell/control_app_shell_state.h"

#include "kestrix_gui_core/providers/arm_command_error_providers.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include "support/manual_clock.h"
#include "support/robot_state_fixture.h"
#include "support/scripted_link.h"
#include "support/state_frames.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// The shell as the application builds it: inside the one provider scope, following the robot
// state the connect flow publishes and the fan-out keeps live.
class ShellRobotStateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manual clock goes in before the shell is built, because the shell keeps the fan-out
        // alive and its timers would otherwise be set up without it.
        RobotStateFanOutTimings timings;
        timings.clock = &clock;
        container().set(robotStateFanOutTimingsProvider, timings);
        shell = std::make_unique<ControlAppShellState>();
    }

    ProviderContainer &container() { return scope.container(); }

    // Clears both views of the arms, by slot and by arm id, along with the communicators, the
    // selected robot and the status text. The shell also counts as connected by the status text
    // alone, so emptying the maps would not be enough.
    void disconnectAll()
    {
        container().set(connectedArmsProvider, BySlot<ArmConnection>{});
        container().set(connectedArmInstancesProvider, ByArmId<ArmConnection>{});
        container().set(communicatorBySlotProvider, BySlot<RobotCommunicator *>{});
        container().set(communicatorByArmIdProvider, ByArmId<RobotCommunicator *>{});
        container().set(communicatorProvider, static_cast<RobotCommunicator *>(nullptr));
        container().set(selectedRobotProvider, std::optional<OrderedTextMap>());
        container().set(connectionStatusProvider, QStringLiteral("未连接"));
    }

    // Scans the name and value pairs in order and returns the first match; a missing key gives a
    // null string, so comparing with an expected text simply fails.
    static QString detail(const AppLogEntry &entry, const QString &key)
    {
        for (const auto &[name, value] : entry.details()) {
            if (name == key) {
                return value;
            }
        }
        return {};
    }

    QList<AppLogEntry> entriesOf(const QString &category)
    {
        QList<AppLogEntry> found;
        for (const AppLogEntry &entry : container().read(appLogServiceProvider)->entries()) {
            if (entry.category() == category) {
                found << entry;
            }
        }
        return found;
    }

    ManualClock clock;
    ScriptedLink link;
    ProviderScope scope;
    // Declared after the scope, link and clock, so it is destroyed before the things it uses.
    std::unique_ptr<ControlAppShellState> shell;
    const ArmConnection left = makeArmConnection(ArmSlot::left, QStringLiteral("arm-left"), QStringLiteral("SN-L"));
};

} // namespace

TEST_F(ShellRobotStateTest, APublishedArmConnectsTheShellAndItsRemovalDisconnectsIt)
{
    EXPECT_FALSE(shell->connected());
    publishArm(container(), left, &link);
    EXPECT_TRUE(shell->connected());
    shell->enterControl();
    EXPECT_EQ(shell->currentTab(), QStringLiteral("joints"));
    disconnectAll();
    EXPECT_FALSE(shell->connected());
    EXPECT_EQ(shell->currentTab(), QStringLiteral("joints")) << "the placeholder shows where the selection stands";
    // selectTab() takes a position in the current tab list, so the index is looked up rather than
    // fixed; the refused choice leaves joints selected.
    shell->selectTab(int(shell->tabs().indexOf(ControlAppTab::pose)));
    EXPECT_EQ(shell->currentTab(), QStringLiteral("joints")) << "arm tabs cannot be chosen without an arm";
}

TEST_F(ShellRobotStateTest, ConnectedAlsoByTheActiveStatusTextAlone)
{
    container().set(connectionStatusProvider, QStringLiteral("已连接"));
    EXPECT_TRUE(shell->connected());
    container().set(connectionStatusProvider, QStringLiteral("连接中"));
    EXPECT_FALSE(shell->connected());
}

TEST_F(ShellRobotStateTest, CameraTabFollowsTheSelectedRobotRecord)
{
    ArmConnection::Fields fields = left.fields();
    fields.cameraId = QStringLiteral("cam-0");
    publishArm(container(), ArmConnection(fields), &link);
    EXPECT_TRUE(shell->cameraAvailable());
    EXPECT_TRUE(shell->tabs().contains(ControlAppTab::camera));

    // Works on a copy of the record and puts the whole map back with set(); editing the copy alone
    // would change nothing for the shell.
    OrderedTextMap record = *container().read(selectedRobotProvider);
    record.set(QStringLiteral("camera_connection_mode"), QStringLiteral("disconnected"));
    container().set(selectedRobotProvider, std::optional<OrderedTextMap>(record));
    EXPECT_FALSE(shell->tabs().contains(ControlAppTab::camera));
    record.set(QStringLiteral("camera_connection_mode"), QStringLiteral("connected"));
    // The mode is back to connected here, so the empty id alone takes the tab away.
    record.set(QStringLiteral("camera_id"), QString());
    container().set(selectedRobotProvider, std::optional<OrderedTextMap>(record));
    EXPECT_FALSE(shell->tabs().contains(ControlAppTab::camera)) << "an empty camera id";
}

TEST_F(ShellRobotStateTest, StateFramesFlowOnlyWhileAnArmIsConnected)
{
    publishArm(container(), left, &link);
    link.pushState(fullArmState(left, 11));
    EXPECT_EQ(container().read(activeJointStatesProvider).size(), 6) << "the shell keeps the fan-out alive";
    EXPECT_EQ(clock.runningTimers(), 1);
    // The link stays silent for 800 ms of manual time, which is long enough for the one running
    // watchdog to report a state timeout.
    clock.advance(800ms);
    EXPECT_EQ(container().read(activeArmConnectionStatusProvider), QStringLiteral("状态超时"));

    disconnectAll();
    EXPECT_EQ(clock.runningTimers(), 0) << "no watchdog outlives the arms";
    // The snapshot is taken after disconnecting, so a frame that still got through would show up
    // as a difference.
    const BySlot<JointStates> before = container().read(jointStatesBySlotProvider);
    link.pushState(fullArmState(left, 12));
    EXPECT_EQ(container().read(jointStatesBySlotProvider), before);
}

TEST_F(ShellRobotStateTest, ConnectionChangesAndCommandErrorsAreLoggedOnce)
{
    publishArm(container(), left, &link);
    link.pushState(fullArmState(left, 11));
    clock.advance(800ms);
    const QList<AppLogEntry> connection = entriesOf(QStringLiteral("connection"));
    ASSERT_FALSE(connection.isEmpty());
    EXPECT_EQ(connection.last().message(), QStringLiteral("机械臂连接状态：状态超时"));
    EXPECT_EQ(connection.last().level(), AppLogLevel::warning);

    ArmCommandFailureDetails details;
    details.requestId = QStringLiteral("req-1");
    details.deviceReason = QStringLiteral("joint_limit");
    const ArmCommandException error(QStringLiteral("out_of_workspace"), details);
    // The same error is set twice in a row: two updates, one entry.
    container().set(armCommandErrorBySlotProvider, BySlot<ArmCommandException>{{ArmSlot::left, error}});
    container().set(armCommandErrorBySlotProvider, BySlot<ArmCommandException>{{ArmSlot::left, error}});
    const QList<AppLogEntry> errors = entriesOf(QStringLiteral("arm_command"));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.first().message(), QStringLiteral("机械臂指令执行失败"));
    EXPECT_EQ(errors.first().level(), AppLogLevel::error);
    EXPECT_EQ(detail(errors.first(), QStringLiteral("slot")), QStringLiteral("left"));
    // The reason is the code the exception was made with, operation_reason is the one the device
    // gave.
    EXPECT_EQ(detail(errors.first(), QStringLiteral("reason")), QStringLiteral("out_of_workspace"));
    EXPECT_EQ(detail(errors.first(), QStringLiteral("operation_reason")), QStringLiteral("joint_limit"));
    EXPECT_EQ(detail(errors.first(), QStringLiteral("request_id")), QStringLiteral("req-1"));

    container().set(armCommandErrorBySlotProvider, BySlot<ArmCommandException>{});
    EXPECT_EQ(entriesOf(QStringLiteral("arm_command")).size(), 1) << "a cleared error is not logged";
}
