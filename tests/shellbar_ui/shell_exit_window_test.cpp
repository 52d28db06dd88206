/*
 * Tests leaving the application in its real window with two fake arms connected, plus the status
 * bar from which the operator acts. A close request is refused at first and opens a confirmation;
 * the confirmed flow parks and disables the arms, closes their links and the diagnostics recorder,
 * and hides the window last. The tests follow this through the texts on screen, the requests the
 * fake arms received and the state of links and recorder. If parking fails, everything stays open
 * until the operator forces the exit.
 */
#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/platform/window_manager.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "kestrix_gui_core/diagnostics/diag.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"
#include "pelbay_gui/main/run_control_app.h"
#include "support/application_surroundings.h"
#include "support/started_application.h"
#include "support/event_loop_wait.h"
#include "support/keyed_controls.h"
#include "support/two_arm_fixture.h"
#include "support/visible_texts.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Runs the event loop while it waits, so the window, the links and the flows go on working. The
// exit itself needs the longer limit below.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 30000ms)
{
    return waitOnEventLoop(condition, limit);
}

constexpr double kStateRate = 10;
// The exit flow parks and disables both arms one after the other; on a busy machine it takes tens of seconds.
constexpr std::chrono::milliseconds kExitFlowLimit = 60000ms;

// The real window as the host opens it, with the diagnostics recorder on, two fake arms published
// into its providers and the joints tab selected, so the status bar stands above the page.
class ShellExitWindowTest : public ::testing::Test {
protected:
    // The application starts first because the arms are published into the provider container it
    // creates. The control sessions must stand before a test asks the arms to park or disable, and
    // the joints tab is selected last, with the arms already known.
    void SetUp() override
    {
        ASSERT_TRUE(surroundings.isValid());
        shell = startApplication(view);
        ASSERT_NE(shell, nullptr);
        ASSERT_NE(GuiDiagnostics::current(), nullptr);
        // Every state frame redraws the joints page's 3D arm in software; ten a second keep the parking and
        // disabling as they are while leaving a busy machine the time to run the exit flow.
        ASSERT_TRUE(arms.start(2, kStateRate));
        arms.publish(ProviderScope::current()->container());
        ASSERT_TRUE(arms.waitForControlSessions(ProviderScope::current()->container()));
        shell->selectTab(1);
        ASSERT_EQ(shell->currentTab(), "joints");
    }

    QQuickItem *keyed(const QString &key) { return keyedItem(view, key); }
    bool click(const QString &key) { return clickKeyed(view, key); }

    bool showing(const QString &text) { return visibleTexts(view.rootObject()).contains(text); }

    // A link that no longer exists counts as closed, so the check also holds after the exit has
    // let the link go.
    bool linkOpen(ArmSlot slot) const { return arms.link(slot) && !arms.link(slot)->hasRawStreamEnded(); }

    // The surroundings take the view in their constructor, so the view is declared first; it is
    // also destroyed after them.
    QQuickView view;
    ApplicationSurroundings surroundings{view, ApplicationSurroundings::Diagnostics::recorded};
    TwoArmFixture arms;
    ControlAppShellState *shell = nullptr;
};

} // namespace

TEST_F(ShellExitWindowTest, StatusBarShowsBothArmsAndIsCapturedForReview)
{
    QQuickItem *bar = nullptr;
    // The button is looked up again on each pass, as it may not exist yet, and the null check must
    // come before the visibility check.
    ASSERT_TRUE(waitUntil([&] { return (bar = keyed("shell.disconnect")) && bar->isVisible(); }));
    EXPECT_TRUE(showing("全部断开"));
    EXPECT_TRUE(showing("左工位"));
    EXPECT_TRUE(showing("右工位"));
    EXPECT_TRUE(showing("普通"));

    ASSERT_NE(keyed("shell.status.connection"), nullptr);
    // The bar is the rounded panel that holds the chips and the buttons.
    QQuickItem *panel = keyed("shell.disconnect");
    // Climbs from the button to the first rectangle wider than half the window: in a window 1200
    // wide that takes more than 600. Smaller rectangles, such as the button's own background, are
    // passed over. The climb ends at the latest just below the root item.
    while (panel && panel->parentItem() && panel->parentItem() != view.rootObject()) {
        if (panel->inherits("QQuickRectangle") && panel->width() > view.width() / 2) {
            break;
        }
        panel = panel->parentItem();
    }
    ASSERT_NE(panel, nullptr);
    QTest::qWait(300);
    const QImage window = view.grabWindow();
    const QRectF area = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
    // The panel's area is rounded outwards to whole pixels and widened by 8 on each side, so a
    // panel 1000 wide gives a picture of 1016 and its rounded edge is not cut off.
    const QImage picture = window.copy(area.toAlignedRect().adjusted(-8, -8, 8, 8));
    const QString file = QDir(QStringLiteral(KESTRIX_TEST_OUTPUT_DIR)).filePath("shellbar_status_bar.png");
    EXPECT_TRUE(picture.save(file));
    EXPECT_GT(picture.width(), 600);
}

TEST_F(ShellExitWindowTest, CloseAsksToConfirmThenParksDisablesClosesTheRecorderAndOnlyThenTheWindow)
{
    EXPECT_FALSE(view.close());
    ASSERT_TRUE(waitUntil([&] { return showing("确认退出"); }));
    EXPECT_FALSE(view.close()) << "a second close request while asking changes nothing";
    EXPECT_TRUE(view.isVisible());

    QPointer<GuiDiagnostics> recorder = GuiDiagnostics::current();
    // Starts as true, so the expectation below also fails if the window's change to hidden was
    // never seen.
    bool recorderOpenWhileVisible = true;
    // The recorder is sampled at the very moment the window hides. A look after the wait could
    // only tell that it was closed by then, not that it was closed first.
    QObject::connect(&view, &QWindow::visibleChanged, &view, [&](bool visible) {
        if (!visible) {
            recorderOpenWhileVisible = GuiDiagnostics::current() != nullptr;
        }
    });
    ASSERT_TRUE(click("shell.exit-confirm"));
    // The streamed texts are built only when the wait fails; they then show how far the exit got,
    // by the commands sent and the texts still on screen.
    ASSERT_TRUE(waitUntil([&] { return !view.isVisible(); }, kExitFlowLimit))
        << "commands: " << arms.timeline().join(QStringLiteral(", ")).toStdString()
        << "; shown: " << visibleTexts(view.rootObject()).join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(recorderOpenWhileVisible) << "the recorder is closed before the window goes";
    EXPECT_EQ(GuiDiagnostics::current(), nullptr);
    QDirIterator files(surroundings.diagnosticsPath(), {QStringLiteral("health.json")}, QDir::Files, QDirIterator::Subdirectories);
    EXPECT_TRUE(files.hasNext()) << "closing the recorder wrote its health file";
    // Exactly one move for each arm: the second close request above did not start a second exit
    // flow beside the first.
    EXPECT_EQ(arms.requestsFor(ArmSlot::left, "move_once").size(), 1);
    EXPECT_EQ(arms.requestsFor(ArmSlot::right, "move_once").size(), 1);
    EXPECT_EQ(arms.requestsFor(ArmSlot::right, "disable").size(), 1);
    EXPECT_FALSE(linkOpen(ArmSlot::left));
    EXPECT_FALSE(linkOpen(ArmSlot::right));
}

TEST_F(ShellExitWindowTest, WithParkingFailingTheWindowAndLinksStayAndForceExitStopsAndDisablesWithoutMoving)
{
    // Only the left arm fails. The exit must stop there and leave both links open, the healthy
    // right one included.
    arms.fake(ArmSlot::left).setOperationScript(2, QStringLiteral("FAILED"), true);
    EXPECT_FALSE(view.close());
    ASSERT_TRUE(click("shell.exit-confirm"));
    ASSERT_TRUE(waitUntil([&] { return showing("退出未完成"); }, kExitFlowLimit));
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(linkOpen(ArmSlot::left));
    EXPECT_TRUE(linkOpen(ArmSlot::right));
    EXPECT_NE(GuiDiagnostics::current(), nullptr);

    ASSERT_TRUE(click("shell.disconnect-force"));
    ASSERT_TRUE(waitUntil([&] { return !view.isVisible(); }, kExitFlowLimit));
    // The whole test is covered by this count: neither the failed attempt, which ended at the left
    // arm, nor the forced exit moved the right arm.
    EXPECT_TRUE(arms.requestsFor(ArmSlot::right, "move_once").isEmpty());
    EXPECT_EQ(arms.requestsFor(ArmSlot::right, "disable").size(), 1);
    EXPECT_FALSE(linkOpen(ArmSlot::right));
}

TEST_F(ShellExitWindowTest, TheStatusBarsUpdateButtonRunsTheManualCheckAndShowsItsOutcome)
{
    // Every test program points the update check at a closed loopback port: the check fails.
    ASSERT_TRUE(click("shell.check-update"));
    // The notice is awaited before the running flag, because a flag that reads false could also
    // mean that the check had not begun.
    ASSERT_TRUE(waitUntil([&] { return showing("正在检查 GUI 更新..."); }, 15000ms));
    ASSERT_TRUE(waitUntil([&] { return !shell->manualUpdateCheckRunning(); }, 30000ms));
    const SnackBarMessenger *notices = shell->messenger();
    ASSERT_NE(notices, nullptr);
    // The outcome's notice may appear a little after the flag falls, so it gets a wait of its own.
    // The tone is checked, not the wording.
    EXPECT_TRUE(waitUntil([&] { return notices->currentTone() == "warning"; }, 15000ms))
        << notices->currentLines().join("").toStdString();
    EXPECT_EQ(shell->currentTab(), "joints") << "checking leaves the page as it was";
}
