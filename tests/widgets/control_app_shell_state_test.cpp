/*
 * Checks the state behind the main window's tabs: which are visible, which can be chosen, and
 * where the selection goes when width, camera or arms change. Connection inputs and window width
 * are pushed into the shell, which works out the tab list and the current tab from them. Requests
 * from elsewhere arrive through a provider and are carried out later on the event loop. Changes of
 * connection also leave entries in the shared log.
 */
#include "kestrix_gui_core/shell/control_app_shell_state.h"

#include "kestrix_gui_core/providers/app_shell_command_provider.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/widgets/connection_page_state.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

using Tab = ControlAppTab;

// One occupied slot with matching arm id and status text. Without a robot record there is no
// camera.
ShellConnectionInputs oneArm(QVariantMap selectedRobot = {})
{
    ShellConnectionInputs inputs;
    inputs.connectedSlots = {QStringLiteral("left")};
    inputs.connectedArmIds = {QStringLiteral("arm-1")};
    inputs.activeArmStatus = QStringLiteral("已连接");
    inputs.selectedRobot = std::move(selectedRobot);
    return inputs;
}

QVariantMap robotWithCamera(const QString &mode = QStringLiteral("auto_detect"))
{
    return {{QStringLiteral("camera_connection_mode"), mode}, {QStringLiteral("camera_id"), QStringLiteral("cam-0")}};
}

// The scope is declared before the shell, so the container exists when the shell is built and is
// still there when the shell is destroyed.
class ShellStateTest : public ::testing::Test {
protected:
    ProviderScope scope;
    ControlAppShellState shell;

    // Looks up the index in the current layout, because the same tab has different positions. The
    // tab must be visible, since indexOf gives -1 for a missing one.
    void select(Tab tab) { shell.selectTab(int(shell.tabs().indexOf(tab))); }
    QString current() const { return shell.currentTab(); }
};

// Stands in for the page and counts the calls that reach it.
class CountingConnectionPage : public ConnectionPageState {
public:
    void refreshDiscovery() override { ++refreshes; }
    int refreshes = 0;
};

} // namespace

TEST(ControlAppTabs, VisibleTabsFollowWidthAndCamera)
{
    using L = QList<Tab>;
    // A compact layout leaves out joints and pose; a camera adds its tab just before apps. The two
    // conditions work independently, so all four combinations are listed.
    EXPECT_EQ(controlAppTabsForLayout(false, false),
              (L{Tab::connection, Tab::joints, Tab::pose, Tab::interaction, Tab::apps, Tab::logs}));
    EXPECT_EQ(controlAppTabsForLayout(false, true),
              (L{Tab::connection, Tab::joints, Tab::pose, Tab::interaction, Tab::camera, Tab::apps, Tab::logs}));
    EXPECT_EQ(controlAppTabsForLayout(true, false), (L{Tab::connection, Tab::interaction, Tab::apps, Tab::logs}));
    EXPECT_EQ(controlAppTabsForLayout(true, true),
              (L{Tab::connection, Tab::interaction, Tab::camera, Tab::apps, Tab::logs}));
}

TEST(ShellConnectionInputs, CameraIsAvailableOnlyWithAConnectedArmAndACameraId)
{
    struct Row {
        const char *name;
        ShellConnectionInputs inputs;
        bool connected;
        bool camera;
    };
    // These two inputs have a camera but no occupied slot, so the status text alone decides. It
    // must match in full: the same words followed by a fault note don't count as connected.
    ShellConnectionInputs statusOnly;
    statusOnly.activeArmStatus = QStringLiteral("已连接");
    statusOnly.selectedRobot = robotWithCamera();
    ShellConnectionInputs staleStatus;
    staleStatus.activeArmStatus = QStringLiteral("已连接 · 故障未清除");
    staleStatus.selectedRobot = robotWithCamera();
    // A camera needs a connection, a camera id that isn't empty and a mode other than
    // "disconnected". The mode "auto_detect" is enough; the camera need not be reported as
    // connected.
    const Row rows[] = {
        {"nothing connected", ShellConnectionInputs{}, false, false},
        {"arm without record", oneArm(), true, false},
        {"auto-detect with camera id", oneArm(robotWithCamera()), true, true},
        {"connected camera", oneArm(robotWithCamera(QStringLiteral("connected"))), true, true},
        {"camera disconnected", oneArm(robotWithCamera(QStringLiteral("disconnected"))), true, false},
        {"empty camera id", oneArm({{QStringLiteral("camera_id"), QString()}}), true, false},
        {"status text alone counts", statusOnly, true, true},
        {"only the exact status text counts", staleStatus, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.inputs.connected(), row.connected);
        EXPECT_EQ(row.inputs.cameraAvailable(), row.camera);
    }
}

TEST_F(ShellStateTest, StartsOnTheConnectionTabAndOnlyConnectionAndLogsCanBeChosenWithoutAnArm)
{
    EXPECT_EQ(shell.tabNames(), (QStringList{"connection", "joints", "pose", "interaction", "apps", "logs"}));
    EXPECT_EQ(current(), QStringLiteral("connection"));
    // These tabs are visible without an arm, but choosing one leaves the selection where it was.
    for (Tab tab : {Tab::joints, Tab::pose, Tab::interaction, Tab::apps}) {
        select(tab);
        EXPECT_EQ(current(), QStringLiteral("connection"));
    }
    select(Tab::logs);
    EXPECT_EQ(current(), QStringLiteral("logs"));
    select(Tab::connection);
    EXPECT_EQ(current(), QStringLiteral("connection"));
}

TEST_F(ShellStateTest, NavigationItemsCarryLabelsAndKeys)
{
    const QVariantList items = shell.navigationItems();
    ASSERT_EQ(items.size(), 6);
    QStringList labels;
    for (const QVariant &item : items) {
        labels << item.toMap().value(QStringLiteral("label")).toString();
    }
    EXPECT_EQ(labels, (QStringList{"连接", "关节", "姿态", "交互", "应用", "日志"}));
    EXPECT_EQ(items.first().toMap().value(QStringLiteral("key")).toString(), QStringLiteral("shell.tab.connection"));
}

TEST_F(ShellStateTest, CompactBelow1024DropsJointsAndPose)
{
    // The limit itself belongs to the wide layout: 1023 is compact and 1024 is not.
    shell.setWindowWidth(1023);
    EXPECT_TRUE(shell.compact());
    EXPECT_EQ(shell.tabNames(), (QStringList{"connection", "interaction", "apps", "logs"}));
    shell.setWindowWidth(1024);
    EXPECT_FALSE(shell.compact());
    EXPECT_EQ(shell.tabNames(), (QStringList{"connection", "joints", "pose", "interaction", "apps", "logs"}));
}

TEST_F(ShellStateTest, SelectionFollowsLayoutChanges)
{
    shell.setConnectionInputs(oneArm(robotWithCamera()));

    // The selection is kept by tab, not by index. With a camera, apps is at index 5 in the wide
    // layout and at 3 in the compact one.
    select(Tab::apps);
    shell.setWindowWidth(800);
    EXPECT_EQ(current(), QStringLiteral("apps"));
    EXPECT_EQ(shell.selectedIndex(), 3);
    shell.setWindowWidth(1200);
    EXPECT_EQ(current(), QStringLiteral("apps"));

    // Pose has no place in the compact layout, so interaction takes over. Widening the window
    // again doesn't bring pose back, because the earlier choice isn't remembered.
    select(Tab::pose);
    shell.setWindowWidth(900);
    EXPECT_EQ(current(), QStringLiteral("interaction"));
    shell.setWindowWidth(1200);
    EXPECT_EQ(current(), QStringLiteral("interaction"));

    select(Tab::camera);
    // Losing the camera removes the selected tab itself, and the selection moves to apps, which
    // takes over its position.
    shell.setConnectionInputs(oneArm(robotWithCamera(QStringLiteral("disconnected"))));
    EXPECT_EQ(current(), QStringLiteral("apps"));
}

TEST_F(ShellStateTest, TheArmPageStaysSelectedWhenTheLastArmGoesAway)
{
    shell.setConnectionInputs(oneArm());
    select(Tab::joints);
    // Joints couldn't be chosen now, but a selection already made isn't taken away. Losing an arm
    // therefore doesn't move the operator to another page.
    shell.setConnectionInputs({});
    EXPECT_EQ(current(), QStringLiteral("joints"));
    EXPECT_FALSE(shell.connected());
}

TEST_F(ShellStateTest, EnteringControlSelectsJointsOrInteractionWhenCompact)
{
    shell.setConnectionInputs(oneArm());
    shell.enterControl();
    EXPECT_EQ(current(), QStringLiteral("joints"));
    // Back to the connection tab first, so that the second enterControl has a real change to make.
    shell.selectTab(0);
    shell.setWindowWidth(1000);
    shell.enterControl();
    EXPECT_EQ(current(), QStringLiteral("interaction"));
}

TEST_F(ShellStateTest, GoConnectionPageClosesPagesSelectsConnectionAndClearsTheRequest)
{
    shell.setConnectionInputs(oneArm());
    select(Tab::pose);
    // The spy is attached before the request, so that it can't miss the signal.
    QSignalSpy closed(&shell, &ControlAppShellState::closeRoutesRequested);

    scope.container().set(appShellCommandProvider, std::optional{AppShellCommand::goConnectionPage});
    scope.container().set(appShellCommandProvider, std::optional{AppShellCommand::goConnectionPage});
    EXPECT_EQ(current(), QStringLiteral("pose")); // carried out after the notification, not inside it
    ASSERT_TRUE(closed.wait(1000));
    EXPECT_FALSE(closed.wait(50)); // the repeated request was no change, so it is carried out once
    EXPECT_EQ(closed.count(), 1);

    EXPECT_EQ(current(), QStringLiteral("connection"));
    // Clearing the request matters for the next one: setting a value that is already there counts
    // as no change and would do nothing.
    EXPECT_EQ(scope.container().read(appShellCommandProvider), std::nullopt);
}

TEST_F(ShellStateTest, RefreshReachesTheConnectionPageOnlyWhenItHasState)
{
    shell.refreshDiscovery(); // no page yet: nothing happens
    CountingConnectionPage page;
    // The shell reaches the page through this key, so registering the state is what makes the
    // second refresh arrive.
    shell.connectionPageKey()->setCurrentState(&page);
    shell.refreshDiscovery();
    EXPECT_EQ(page.refreshes, 1);
}

TEST_F(ShellStateTest, LogsStatusChangesOfTheActiveArmAndChangesOfTheOccupiedSlots)
{
    // The service is read from the same container the shell uses, so the entries below are the
    // shell's own.
    const auto log = scope.container().read(appLogServiceProvider);
    ShellConnectionInputs connecting;
    connecting.activeArmStatus = QStringLiteral("连接中");
    // The first state seen is the providers' at construction ("未连接"), not logged itself.
    shell.setConnectionInputs(connecting);

    // Status and occupied slots both change here, which gives two entries. The steps before and
    // after change only the status and give one each.
    ShellConnectionInputs connected = oneArm();
    shell.setConnectionInputs(connected);
    ShellConnectionInputs stale = connected;
    stale.activeArmStatus = QStringLiteral("状态超时");
    shell.setConnectionInputs(stale);
    ShellConnectionInputs gone;
    gone.activeArmStatus = QStringLiteral("未连接");
    shell.setConnectionInputs(gone);

    struct Expected {
        AppLogLevel level;
        const char *message;
        AppLogDetails details;
    };
    // Four changes give 1 + 2 + 1 + 2 = 6 entries. When both kinds occur, the status entry comes
    // first. The timeout is logged as a warning, while an ordinary disconnection stays at info
    // level.
    const Expected expected[] = {
        {AppLogLevel::info, "机械臂连接状态：连接中", {{"previous", "未连接"}, {"current", "连接中"}}},
        {AppLogLevel::info, "机械臂连接状态：已连接", {{"previous", "连接中"}, {"current", "已连接"}}},
        {AppLogLevel::info,
         "机械臂连接状态已更新",
         {{"connected_count", "1"}, {"slots", "left"}, {"arm_ids", "arm-1"}}},
        {AppLogLevel::warning, "机械臂连接状态：状态超时", {{"previous", "已连接"}, {"current", "状态超时"}}},
        {AppLogLevel::info, "机械臂连接状态：未连接", {{"previous", "状态超时"}, {"current", "未连接"}}},
        {AppLogLevel::info, "机械臂已断开", {{"connected_count", "0"}, {"slots", ""}, {"arm_ids", ""}}},
    };
    const QList<AppLogEntry> entries = log->entries();
    // Must be fatal: with more entries than expected, the loop would read past the end of the
    // table.
    ASSERT_EQ(entries.size(), qsizetype(std::size(expected)));
    for (qsizetype index = 0; index < entries.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(entries[index].category(), QStringLiteral("connection"));
        EXPECT_EQ(entries[index].level(), expected[index].level);
        EXPECT_EQ(entries[index].message(), QString::fromUtf8(expected[index].message));
        EXPECT_EQ(entries[index].details(), expected[index].details);
    }
}
