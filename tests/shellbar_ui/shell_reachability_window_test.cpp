/*
 * Checks, in the real window, that the operator can reach the controls and read the texts on the
 * connection, joint and log pages, in the status bar's dialogs and in a shell notice. A test
 * brings the window into one state, runs the support checks over a list of window sizes and
 * expects an empty list of problems; the problems found are joined into the failure message. The
 * sweeps change the window's size, so tests return it to 1200 by 800 before they click on or take
 * pictures.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/joint_control_screen.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"
#include "kestrix_gui_core/shell/shell_dialog_presenter.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"
#include "pelbay_gui/main/run_control_app.h"
#include "support/application_surroundings.h"
#include "support/event_loop_wait.h"
#include "support/keyed_controls.h"
#include "support/started_application.h"
#include "support/text_contrast.h"
#include "support/two_arm_fixture.h"
#include "support/visible_texts.h"
#include "support/window_reachability.h"

#include <QDir>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// The real window as the host opens it: every keyed control of the shell and its pages must be where an
// operator can click it, at the smallest, the default and a large window size.
class ShellReachabilityWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(surroundings.isValid());
        shell = startApplication(view);
        ASSERT_NE(shell, nullptr);
    }

    // Starts a single arm, which takes the left slot, and waits until the shell itself counts as
    // connected; publishing alone does not mean that the shell has caught up.
    void connectOneArm()
    {
        ASSERT_TRUE(arms.start(1));
        arms.publish(ProviderScope::current()->container());
        ASSERT_TRUE(waitOnEventLoop([&] { return shell->connected(); }, 10s));
    }

    bool showing(const QString &text) { return visibleTexts(view.rootObject()).contains(text); }

    // Popups (tooltips, menus) stand in the window's overlay while they are open.
    int openPopupCount()
    {
        // Counts the visible children of the overlay that Qt Quick Controls places under the
        // window's content item. Without an overlay no popup has been opened and the count stays
        // 0.
        int count = 0;
        for (QQuickItem *child : view.contentItem()->childItems()) {
            if (child->inherits("QQuickOverlay")) {
                for (QQuickItem *popup : child->childItems()) {
                    count += popup->isVisible() ? 1 : 0;
                }
            }
        }
        return count;
    }

    // The 3D view starts its renderer again after a resize and covers itself meanwhile; the page is checked once
    // it stands.
    QStringList unreachableOnTheJointPage()
    {
        // The callable serves as a pause within the sweep: it waits for the 3D view and returns
        // null, as it has no single item to name. The dialog checks return their card here
        // instead. If the 3D view is not ready after 20 seconds the check goes on all the same,
        // and what is still covered shows up as a problem.
        return unreachableKeyedControlsAtSizes(view, kReachabilityWindowSizes, [&]() -> QQuickItem * {
            waitOnEventLoop([&] { return !showing("正在初始化 3D 渲染上下文"); }, 20s);
            return nullptr;
        });
    }

    // The page may be created some time after its tab was selected, so it is searched for
    // repeatedly. After 10 seconds without success the result is null, which the caller must
    // check.
    JointControlScreenState *jointPage()
    {
        JointControlScreenState *page = nullptr;
        waitOnEventLoop([&] { return (page = view.rootObject()->findChild<JointControlScreenState *>()) != nullptr; },
                        10s);
        return page;
    }

    // Leaves the window at 1200 by 800, also for the steps that follow. The picture is a
    // by-product: whether it could be saved is not checked.
    void saveScreenshot(const QString &name)
    {
        resizeWindowAndSettle(view, {1200, 800});
        view.grabWindow().save(QDir(QStringLiteral(KESTRIX_TEST_OUTPUT_DIR)).filePath(name));
    }

    // The surroundings are built around the view, so it stands before them and outlives them.
    QQuickView view;
    ApplicationSurroundings surroundings{view};
    TwoArmFixture arms;
    ControlAppShellState *shell = nullptr;
};

QString joined(const QStringList &problems)
{
    return problems.join(QStringLiteral("\n"));
}

} // namespace

TEST_F(ShellReachabilityWindowTest, TheConnectionTabIsReachableAndReadableAtEverySize)
{
    // The application opens on this tab, so nothing has to be clicked first.
    ASSERT_EQ(shell->currentTab(), "connection");
    ASSERT_TRUE(keyedShown(view, "shell.refresh"));
    const QStringList problems = unreachableKeyedControlsAtSizes(view);
    EXPECT_TRUE(problems.isEmpty()) << joined(problems).toStdString();
    EXPECT_TRUE(unreadableTexts(view).isEmpty()) << joined(unreadableTexts(view)).toStdString();
    saveScreenshot("shell_connection_tab.png");
}

TEST_F(ShellReachabilityWindowTest, TheJointPageIsReachableConnectedEnabledAndInZeroGravity)
{
    // The arm is connected before the tab is selected, so the first sweep sees the page of a
    // connected arm.
    connectOneArm();
    shell->selectTab(1);
    JointControlScreenState *page = jointPage();
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(keyedShown(view, "joint.enable-release"));
    QStringList problems = unreachableOnTheJointPage();
    EXPECT_TRUE(problems.isEmpty()) << "connected:\n" << joined(problems).toStdString();

    // A real click on the bottom bar reaches the page, not the tab under it.
    ASSERT_TRUE(resizeWindowAndSettle(view, {1200, 800}));
    // The fake arm comes up holding: release it first, then enable it again, both by clicks.
    ASSERT_TRUE(waitOnEventLoop([&] { return page->enableReleaseEnabled(); }, 10s));
    // If the button already offers enabling, the arm is not holding and the release is skipped.
    // Either way the test goes on from a released arm.
    if (page->enableReleaseIsRelease()) {
        ASSERT_TRUE(clickKeyed(view, "joint.enable-release"));
        EXPECT_EQ(shell->currentTab(), "joints") << "the click reached the page, not the tab under it";
        // Both conditions are needed: the button must have changed to enabling and must accept
        // clicks again, or the next click would be lost.
        ASSERT_TRUE(waitOnEventLoop([&] { return !page->enableReleaseIsRelease() && page->enableReleaseEnabled(); },
                                    15s))
            << "the arm was released";
    }
    ASSERT_TRUE(clickKeyed(view, "joint.enable-release"));
    EXPECT_EQ(shell->currentTab(), "joints");
    // Success is read from the page's own state. On failure the message lists the methods the arm
    // received, which tells a click that never arrived from a command that had no effect.
    ASSERT_TRUE(waitOnEventLoop([&] { return page->holdEnabled(); }, 15s))
        << "the arm was enabled: " << arms.methods(ArmSlot::left).join(",").toStdString();
    problems = unreachableOnTheJointPage();
    EXPECT_TRUE(problems.isEmpty()) << "enabled:\n" << joined(problems).toStdString();
    saveScreenshot("shell_joint_page_enabled.png");

    // Hold alone does not make the gravity button usable at once. The message names the other
    // states of the page that may still be in the way.
    ASSERT_TRUE(waitOnEventLoop([&] { return page->gravityEnabled(); }, 10s))
        << "hold " << page->holdEnabled() << " sending " << page->sendingEnabled() << " enabling " << page->enabling()
        << " " << arms.methods(ArmSlot::left).join(",").toStdString();
    ASSERT_TRUE(clickKeyed(view, "joint.mode.gravity"));
    ASSERT_TRUE(waitOnEventLoop([&] { return page->controlMode() == "zero_gravity"; }, 15s));
    // The sweep is repeated in each of the three states, since the page's controls change with
    // them and a layout that fits one may not fit another.
    problems = unreachableOnTheJointPage();
    EXPECT_TRUE(problems.isEmpty()) << "zero gravity:\n" << joined(problems).toStdString();
    EXPECT_TRUE(unreadableTexts(view).isEmpty()) << joined(unreadableTexts(view)).toStdString();
}

TEST_F(ShellReachabilityWindowTest, AShellNoticeStandsAboveTheNavigationBarAtEverySize)
{
    // The 600 seconds keep the notice on screen through all sizes; with a short life it could
    // vanish in the middle of the loop.
    showDiagnosticNotice(*shell->messenger(), QStringLiteral("discovery.connection-notice"),
                         QStringLiteral("已连接 测试臂1，开始控制吧"), 600s);
    ASSERT_TRUE(waitOnEventLoop([&] { return showing("已连接 测试臂1，开始控制吧"); }, 5s));
    for (const QSize &size : kReachabilityWindowSizes) {
        ASSERT_TRUE(resizeWindowAndSettle(view, size));
        // The notice is fetched again by the messenger's current key after each resize, so no item
        // from an earlier size is used.
        QQuickItem *notice = keyedItem(view, shell->messenger()->currentKey());
        ASSERT_NE(notice, nullptr);
        const QStringList problems = unreachableKeyedControls(view, notice);
        EXPECT_TRUE(problems.isEmpty()) << joined(problems).toStdString();
        const QRectF rect = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
        QQuickItem *tab = keyedItem(view, "shell.tab.connection");
        ASSERT_NE(tab, nullptr);
        // Scene coordinates grow downwards, so the notice's lower edge must not exceed the upper
        // edge of the tab: 640 against 700 passes, 710 would overlap it.
        EXPECT_LE(rect.bottom(), tab->mapToScene(QPointF(0, 0)).y()) << "the notice ends above the tabs";
    }
}

TEST_F(ShellReachabilityWindowTest, TheLogPageItsDropDownAndItsClearDialogAreReadableAndReachable)
{
    // The entries are written before the page opens, one of each of two levels. They give the page
    // rows to draw and the clear button something to clear.
    std::shared_ptr<AppLogService> log = ProviderScope::current()->container().read(appLogServiceProvider);
    log->info(QStringLiteral("connection"), QStringLiteral("机械臂连接状态：已连接"));
    log->warning(QStringLiteral("arm_command"), QStringLiteral("机械臂指令执行失败"));
    ASSERT_TRUE(clickKeyed(view, "shell.tab.logs"));
    ASSERT_TRUE(keyedShown(view, "logs.level"));
    ASSERT_TRUE(waitOnEventLoop([&] { return showing("警告"); }, 5s));
    QStringList problems = unreachableKeyedControlsAtSizes(view);
    EXPECT_TRUE(problems.isEmpty()) << joined(problems).toStdString();
    // The sweep may end at another size, so the readability check and the clicks below get a fixed
    // one.
    ASSERT_TRUE(resizeWindowAndSettle(view, {1200, 800}));
    EXPECT_TRUE(unreadableTexts(view).isEmpty()) << "page:\n" << joined(unreadableTexts(view)).toStdString();

    ASSERT_TRUE(clickKeyed(view, "logs.level"));
    // A popup is not an item in the visual tree, so it is reached through the control's property
    // and handled as a plain object.
    QObject *dropDown = keyedItem(view, "logs.level")->property("popup").value<QObject *>();
    ASSERT_NE(dropDown, nullptr);
    // "opened" turns true only when the opening transition is over. Before that, half-faded texts
    // would be measured with too little contrast.
    ASSERT_TRUE(waitOnEventLoop([&] { return dropDown->property("opened").toBool(); }, 5s));
    problems = unreadableTexts(view);
    EXPECT_TRUE(problems.isEmpty()) << "drop-down:\n" << joined(problems).toStdString();
    saveScreenshot("shell_log_level_menu.png");
    // The drop-down must be closed before the clear button is clicked, because an open popup could
    // take that click for itself.
    QTest::keyClick(&view, Qt::Key_Escape);

    ASSERT_TRUE(waitOnEventLoop([&] { return keyedItem(view, "logs.clear")->isEnabled(); }, 5s));
    ASSERT_TRUE(clickKeyed(view, "logs.clear"));
    // The dialog is a popup as well, so it is found by its object name among the root's child
    // objects.
    QObject *dialog = view.rootObject()->findChild<QObject *>(QStringLiteral("logs.clear-dialog"));
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(waitOnEventLoop([&] { return dialog->property("opened").toBool(); }, 5s));
    // The check starts one level above the content item, at the item that holds it, so that
    // buttons standing beside the content are covered too.
    EXPECT_TRUE(unreachableKeyedControls(view, dialog->property("contentItem").value<QQuickItem *>()->parentItem())
                    .isEmpty());
    problems = unreadableTexts(view);
    EXPECT_TRUE(problems.isEmpty()) << "clear dialog:\n" << joined(problems).toStdString();
    saveScreenshot("shell_log_clear_dialog.png");
}

TEST_F(ShellReachabilityWindowTest, TheStatusBarsDeviceAndConnectionDialogsAreReachableAndReadable)
{
    connectOneArm();
    shell->selectTab(1);
    // Each chip in the status bar is paired with the key of the dialog it opens; both dialogs go
    // through the same steps.
    for (const auto &[chip, dialogKey] : {std::pair{"shell.status.device", "shell.device-info"},
                                          std::pair{"shell.status.network", "shell.connection-quality"}}) {
        // Restores the size in every round, as the sweep of the round before may have left the
        // window small.
        ASSERT_TRUE(resizeWindowAndSettle(view, {1200, 800}));
        ASSERT_TRUE(clickKeyed(view, chip)) << chip;
        ASSERT_TRUE(waitOnEventLoop([&] { return shell->dialogs()->topKey() == dialogKey; }, 10s)) << dialogKey;
        ASSERT_TRUE(keyedShown(view, dialogKey));
        // The hand leaves the chip for the dialog; the chip's tooltip closes.
        QQuickItem *card = keyedItem(view, dialogKey);
        // The pointer still rests on the chip after the click and would keep the tooltip open. The
        // tooltip has to be gone before the sweep, since it could cover controls of the dialog.
        QTest::mouseMove(&view, card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
        ASSERT_TRUE(waitOnEventLoop([&] { return openPopupCount() == 0; }, 10s));
        // Only the dialog's controls are checked: those of the page behind it are covered while it
        // is open.
        const QStringList problems = unreachableKeyedControlsAtSizes(
            view, kReachabilityWindowSizes, [&] { return keyedItem(view, dialogKey); });
        EXPECT_TRUE(problems.isEmpty()) << dialogKey << ":\n" << joined(problems).toStdString();
        ASSERT_TRUE(resizeWindowAndSettle(view, {1200, 800}));
        EXPECT_TRUE(unreadableTexts(view).isEmpty()) << dialogKey << ":\n" << joined(unreadableTexts(view)).toStdString();
        // The part after the first dot names the picture: "shell.device-info" becomes
        // "shell_device-info.png".
        saveScreenshot(QStringLiteral("shell_%1.png").arg(QString::fromUtf8(dialogKey).section('.', 1)));
        const QVariantMap top = shell->dialogs()->topDialog();
        // Closed through the presenter by the id of the top dialog, so the test does not depend on
        // which buttons a dialog has. The wait after it leaves the stack empty, so the next chip
        // can be clicked.
        shell->dialogs()->dismiss(top.value(QStringLiteral("id")).toInt());
        ASSERT_TRUE(waitOnEventLoop([&] { return shell->dialogs()->topKey().isEmpty(); }, 10s));
    }
}
