/*
 * Shows one blocker at a time and lets a coroutine wait until the operator leaves it.
 * showOperationPreflightDialog connects to closed, calls show() and suspends; chooseAction(),
 * acknowledge() and dismiss() all end in _close(), whose closed signal resumes it. Before closing,
 * chooseAction() also puts the remedy's command into the container given to show().
 */
#include "kestrix_gui_core/widgets/operation_preflight_dialog_state.h"

#include "kestrix_gui_core/providers/app_shell_command_provider.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/utils/completer.h"


namespace kestrix {

namespace {

AppShellCommand shellCommandFor(OperationPreflightAction action)
{
    switch (action) {
    case OperationPreflightAction::goConnectionPage:
        return AppShellCommand::goConnectionPage;
    case OperationPreflightAction::disconnectRobot:
        return AppShellCommand::disconnectRobot;
    }
    return AppShellCommand::goConnectionPage;
}

} // namespace

OperationPreflightDialogState::OperationPreflightDialogState(QObject *parent) : QObject(parent) {}

OperationPreflightDialogState::~OperationPreflightDialogState()
{
    // Whoever awaits the dialog must not wait for a dialog that no longer exists.
    if (_open) {
        _open = false;
        emit closed();
    }
}

void OperationPreflightDialogState::show(ProviderContainer &container, OperationPreflightBlocker blocker)
{
    // Not owned: the container must stay alive until the operator has chosen.
    _container = &container;
    _blocker = std::move(blocker);
    emit blockerChanged();
    // A second show() while open swaps the blocker without another openChanged.
    if (!_open) {
        _open = true;
        emit openChanged();
    }
}

void OperationPreflightDialogState::chooseAction()
{
    if (!_open) {
        return;
    }
    if (hasAction() && _container) {
        // Set before closing, so whoever resumes on closed already finds the command.
        _container->set(appShellCommandProvider, std::optional<AppShellCommand>(shellCommandFor(*_blocker->action)));
    }
    _close();
}

void OperationPreflightDialogState::acknowledge()
{
    _close();
}

void OperationPreflightDialogState::dismiss()
{
    _close();
}

void OperationPreflightDialogState::_close()
{
    // Makes closed fire once per opening: a dismissal after a button press does nothing.
    if (!_open) {
        return;
    }
    _open = false;
    emit openChanged();
    emit closed();
}

QCoro::Task<> showOperationPreflightDialog(OperationPreflightDialogState &dialog, ProviderContainer &container,
                                           OperationPreflightBlocker blocker)
{
    Completer<bool> closed;
    // Connected before show(), so even a close during show() is not missed.
    QObject::connect(&dialog, &OperationPreflightDialogState::closed, closed.context(), [&closed] {
        closed.complete(true);
    });
    QObject::connect(&dialog, &QObject::destroyed, closed.context(), [&closed] { closed.complete(true); });
    dialog.show(container, std::move(blocker));
    // Only the operator decides how long a dialog stays open; its state going away also ends the wait.
    co_await closed.wait(std::chrono::milliseconds(-1));
}

} // namespace kestrix
