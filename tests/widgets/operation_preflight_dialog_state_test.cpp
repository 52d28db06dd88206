/*
 * Checks how the preflight dialog's state closes and when it hands a command to the shell. Showing
 * a blocker opens it; choosing the action, acknowledging or dismissing closes it, and of these
 * only the action writes to appShellCommandProvider. showOperationPreflightDialog wraps this in a
 * task that stays pending while the dialog is open and ends if the dialog is destroyed.
 */
#include "kestrix_gui_core/widgets/operation_preflight_dialog_state.h"

#include "kestrix_gui_core/providers/app_shell_command_provider.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "support/task_outcome.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

OperationPreflightBlocker blocker(std::optional<OperationPreflightAction> action)
{
    return OperationPreflightBlocker{QStringLiteral("固件升级暂时无法开始"), QStringLiteral("请先断开机械臂。"),
                                     QStringLiteral("断开后再升级。"), action};
}

} // namespace

TEST(OperationPreflightDialogStateTest, RemedyHandsTheShellItsCommandAndCloses)
{
    ProviderContainer container;
    OperationPreflightDialogState dialog;
    // With a limit of zero the helper returns while the task is still pending, which leaves the
    // dialog open for the test to operate.
    auto outcome = kestrix::test::runToOutcome(showOperationPreflightDialog(
                                                   dialog, container,
                                                   blocker(OperationPreflightAction::disconnectRobot)),
                                               std::chrono::milliseconds(0));
    EXPECT_FALSE(outcome.finished()) << "the dialog waits for the operator";
    EXPECT_TRUE(dialog.isOpen());
    EXPECT_EQ(dialog.title(), QStringLiteral("固件升级暂时无法开始"));
    EXPECT_TRUE(dialog.hasAction());
    EXPECT_EQ(dialog.actionLabel(), QStringLiteral("先断开"));

    QSignalSpy closed(&dialog, &OperationPreflightDialogState::closed);
    dialog.chooseAction();
    EXPECT_FALSE(dialog.isOpen());
    EXPECT_EQ(closed.size(), 1);
    EXPECT_EQ(container.read(appShellCommandProvider), AppShellCommand::disconnectRobot);
}

TEST(OperationPreflightDialogStateTest, AcknowledgeAndDismissOnlyClose)
{
    ProviderContainer container;
    for (const bool acknowledge : {true, false}) {
        OperationPreflightDialogState dialog;
        dialog.show(container, blocker(OperationPreflightAction::goConnectionPage));
        QSignalSpy closed(&dialog, &OperationPreflightDialogState::closed);
        acknowledge ? dialog.acknowledge() : dialog.dismiss();
        // This blocker has an action, so only the closed state can stop the call: it must neither
        // signal a second close nor issue a command.
        dialog.chooseAction();
        EXPECT_EQ(closed.size(), 1);
        EXPECT_FALSE(container.read(appShellCommandProvider));
    }
}

TEST(OperationPreflightDialogStateTest, BlockerWithoutActionOffersOnlyAcknowledge)
{
    ProviderContainer container;
    OperationPreflightDialogState dialog;
    dialog.show(container, blocker(std::nullopt));
    EXPECT_FALSE(dialog.hasAction());
    EXPECT_TRUE(dialog.actionLabel().isEmpty());
    EXPECT_EQ(dialog.acknowledgeLabel(), QStringLiteral("知道了"));
    // Without an action the call is harmless even while the dialog is open: no command reaches the
    // shell.
    dialog.chooseAction();
    EXPECT_FALSE(container.read(appShellCommandProvider));
}

TEST(OperationPreflightDialogStateTest, AwaitingEndsWhenTheDialogGoes)
{
    ProviderContainer container;
    auto dialog = std::make_unique<OperationPreflightDialogState>();
    auto task = showOperationPreflightDialog(*dialog, container, blocker(std::nullopt));
    // The task was started with a reference to this dialog. It has to end on the dialog's
    // destruction, or its awaiting caller would stay suspended forever.
    dialog.reset();
    auto outcome = kestrix::test::runToOutcome(std::move(task));
    EXPECT_TRUE(outcome.finished());
}
