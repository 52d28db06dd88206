/*
 * Drives the shell's disconnect, exit and update dialogs through a real window and answers them
 * with mouse clicks. Each test starts a flow as a coroutine that stays suspended on its dialog,
 * waits until the presenter reports that dialog's key on top, checks the card, then clicks an
 * answer and waits for the coroutine to finish. The presenter is the shared link: the flows push
 * dialogs into it and the QML host draws them. The fake arms and the recording window manager tell
 * what an answer caused beyond the dialog itself.
 */
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/app_update_service.h"
#include "kestrix_gui_core/services/arm_disconnect_service.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/shell/shell_dialog_presenter.h"
#include "kestrix_gui_core/shell/shell_disconnect_flow.h"
#include "kestrix_gui_core/shell/shell_update_flow.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include "support/dialog_window_fixture.h"
#include "support/task_helpers.h"
#include "support/qt_test_printers.h"
#include "support/event_loop_wait.h"
#include "support/recording_window_manager.h"
#include "support/two_arm_fixture.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// The shell's dialog host drawn in a real window over the shell's own flows: the disconnect and exit flows over
// two fake arms, the update flow with a release at hand. The operator answers with mouse clicks.
class ShellDialogHostView : public ::testing::Test {
protected:
    // The arms must be running before they are published, and the presenter must be attached to
    // the drawn host before a test starts a flow, since the flows only reach the screen through
    // it.
    void SetUp() override
    {
        ASSERT_TRUE(arms.start());
        arms.publish(container);
        // The presenter enters the QML as a property of the root item, and the host binds to it
        // from there. It is a fixture member declared before the window, so it outlives the items
        // bound to it.
        ASSERT_TRUE(window.load("property alias host: host\n"
                                "ShellDialogHost { id: host; presenter: root.presenter }",
                                {{QStringLiteral("presenter"), QVariant::fromValue(&dialogs)}}));
        ASSERT_TRUE(dialogs.attached());
    }

    // The flow holds a reference to the service, so it goes first. Objects given to deleteLater()
    // are then deleted here, while the container, presenter and window they may still refer to
    // exist.
    void TearDown() override
    {
        flow.reset();
        service.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The returned flag turns true once the step has run to its end. It is shared, so both the
    // running step and the test can hold it.
    std::shared_ptr<bool> run(QCoro::Task<> step) { return startFlowStep(std::move(step)); }

    // The dialog on top of the stack, once it is drawn.
    bool showsDialog(const QString &key)
    {
        // The stack is checked first, and only a key that came out on top within 15 seconds is
        // looked for in the window. Settling follows in either case, so a click or screenshot
        // after this call meets a window at rest.
        const bool shown = waitOnEventLoop([&] { return dialogs.topKey() == key; }, 15s) && window.shown(key);
        window.settle();
        return shown;
    }

    // The checks cover the topmost dialog's card: the dialogs under it are covered by design.
    QStringList problemsOfTopDialog()
    {
        // The card is named by a callable that reads the top key when it is called, so it follows
        // whichever dialog is on top at that moment.
        return window.usabilityProblems([this] { return window.keyed(dialogs.topKey()); });
    }

    TwoArmFixture arms;
    ProviderContainer container;
    ShellDialogPresenter dialogs;
    SnackBarMessenger messenger;
    RecordingWindowManager windowManager;
    // Declaration order matters from here: the service needs the container, and the flow needs the
    // service, presenter, messenger and window manager already built.
    std::unique_ptr<ArmDisconnectService> service = std::make_unique<ArmDisconnectService>(container);
    std::unique_ptr<ShellDisconnectFlow> flow =
        std::make_unique<ShellDisconnectFlow>(container, *service, dialogs, &messenger, &windowManager);
    DialogWindow window;
};

// Builds a finished check result, so no update check has to run. The status is set directly and
// nothing here compares versions: the current build number 14 may exceed the offered 9. Version
// 1.4.0 with build 9 is what the dialog shows as "1.4.0+9".
AppUpdateCheckResult releaseWithNotes(int notes)
{
    AppUpdateManifest manifest;
    manifest.version = QStringLiteral("1.4.0");
    manifest.buildNumber = 9;
    manifest.publishedAt = QDateTime(QDate(2025, 1, 31), QTime(8, 5, 9));
    for (int note = 1; note <= notes; ++note) {
        manifest.releaseNotes << QStringLiteral("第 %1 条：改进连接页与关节页的响应速度，修复断开后重连的问题").arg(note);
    }
    AppUpdateCheckResult result;
    result.status = AppUpdateCheckStatus::updateAvailable;
    result.currentVersion = QStringLiteral("1.3.0");
    result.currentBuildNumber = 14;
    result.manifest = manifest;
    result.platformPackage = PlatformUpdateInfo{QUrl(QStringLiteral("https://d.example/p.dmg")), 2048};
    return result;
}

} // namespace

TEST_F(ShellDialogHostView, TheExitConfirmationOffersItsThreeAnswersAndCancelKeepsEverything)
{
    // Empty means not answered yet, false means cancelled. The lambda captures nothing and takes
    // the flow and this pointer as parameters, because parameters are kept in the coroutine's
    // frame while the lambda object itself is gone after this statement.
    auto confirming = std::make_shared<std::optional<bool>>();
    startGuarded([](ShellDisconnectFlow *flow, std::shared_ptr<std::optional<bool>> answer) -> QCoro::Task<> {
        *answer = co_await flow->showExitConfirmation();
    }(flow.get(), confirming));
    ASSERT_TRUE(showsDialog("shell.exit-dialog"));
    EXPECT_TRUE(window.showing("确认退出"));
    for (const char *key : {"shell.exit-cancel", "shell.exit-force", "shell.exit-confirm"}) {
        EXPECT_TRUE(window.shown(key)) << key;
    }
    EXPECT_EQ(problemsOfTopDialog(), QStringList());
    EXPECT_FALSE(window.saveScreenshot("shell_exit_dialog.png").isEmpty());

    ASSERT_TRUE(window.click("shell.exit-cancel"));
    ASSERT_TRUE(waitOnEventLoop([&] { return confirming->has_value(); }, 5s));
    // The first star follows the shared pointer, the second reads the optional, which is allowed
    // only because the wait above proved that it holds a value.
    EXPECT_FALSE(**confirming);
    EXPECT_EQ(dialogs.topKey(), "");
    EXPECT_TRUE(arms.methods(ArmSlot::left).isEmpty());
    EXPECT_EQ(windowManager.destroyCount, 0);
}

TEST_F(ShellDialogHostView, TheDisconnectDialogsAreUsableFromConfirmationThroughProgressToFailure)
{
    // The left arm reports its operation as failed; this is what leads the confirmed disconnect to
    // the failure dialog instead of to its end.
    arms.fake(ArmSlot::left).setOperationScript(2, QStringLiteral("FAILED"), true);
    const auto done = run(flow->confirmDisconnect());
    ASSERT_TRUE(showsDialog("shell.disconnect-dialog"));
    EXPECT_TRUE(window.showing("断开连接"));
    EXPECT_EQ(problemsOfTopDialog(), QStringList());
    EXPECT_FALSE(window.saveScreenshot("shell_disconnect_dialog.png").isEmpty());

    ASSERT_TRUE(window.click("shell.disconnect-confirm"));
    ASSERT_TRUE(showsDialog("shell.disconnect-failure"));
    EXPECT_TRUE(window.showing("断开未完成"));
    EXPECT_EQ(problemsOfTopDialog(), QStringList());
    EXPECT_FALSE(window.saveScreenshot("shell_disconnect_failure_dialog.png").isEmpty());

    ASSERT_TRUE(window.click("shell.disconnect-keep"));
    // The one task spans confirmation, progress and failure, so its flag turns true only after the
    // last of these dialogs was answered.
    ASSERT_TRUE(waitOnEventLoop([&] { return *done; }, 15s));
    EXPECT_EQ(dialogs.topKey(), "");
    EXPECT_EQ(container.read(connectedArmsProvider).size(), 2) << "keeping leaves the connections";
}

TEST_F(ShellDialogHostView, TheExitFailureWithItsForcedExitIsUsable)
{
    arms.fake(ArmSlot::left).setOperationScript(2, QStringLiteral("FAILED"), true);
    // Called with true the flow starts without a confirmation and ends in the exit wording,
    // "退出未完成" where the plain disconnect says "断开未完成".
    const auto done = run(flow->runDisconnectFlow(true));
    ASSERT_TRUE(showsDialog("shell.disconnect-failure"));
    EXPECT_TRUE(window.showing("退出未完成"));
    EXPECT_TRUE(window.shown("shell.disconnect-force"));
    EXPECT_EQ(problemsOfTopDialog(), QStringList());
    EXPECT_FALSE(window.saveScreenshot("shell_exit_failure_dialog.png").isEmpty());
    ASSERT_TRUE(window.click("shell.disconnect-keep"));
    ASSERT_TRUE(waitOnEventLoop([&] { return *done; }, 15s));
    EXPECT_EQ(windowManager.destroyCount, 0);
}

TEST_F(ShellDialogHostView, AnUpdateWithLongReleaseNotesScrollsAndKeepsItsButtonsInReach)
{
    ShellUpdateFlow updates(nullptr, dialogs, &messenger);
    // One note gives a short card; forty make the text long enough to put the buttons at risk of
    // being pushed out of reach.
    for (const int notes : {1, 40}) {
        SCOPED_TRACE(notes);
        const auto done = run(updates.showUpdateDialog(releaseWithNotes(notes)));
        ASSERT_TRUE(showsDialog(ShellUpdateFlow::kDialogKey));
        EXPECT_TRUE(window.showing("发现新版本"));
        EXPECT_TRUE(window.showing("1.4.0+9"));
        EXPECT_EQ(problemsOfTopDialog(), QStringList());
        if (notes > 1) {
            EXPECT_FALSE(window.saveScreenshot("shell_update_dialog.png").isEmpty());
        }
        ASSERT_TRUE(window.click("update.gui.later"));
        ASSERT_TRUE(waitOnEventLoop([&] { return *done; }, 5s));
        // Both rounds use the same dialog key. An empty stack here ensures that the next round's
        // wait finds its own dialog and not this one.
        EXPECT_EQ(dialogs.topKey(), "");
    }
}
