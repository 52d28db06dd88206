#include "kestrix_gui_core/screens/arm_binding_failure_dialog_state.h"

#include <QCoroSignal>

#include <chrono>

namespace kestrix {

namespace {

// Closing is the operator's; a waiting coroutine only looks again now and then in case a signal was missed.
constexpr std::chrono::milliseconds kCloseCheckInterval{1000};

QCoro::Task<> waitForClose(std::shared_ptr<detail::ArmBindingFailureClosing> closing)
{
    while (!closing->closed) {
        co_await qCoro(closing.get(), &detail::ArmBindingFailureClosing::made, kCloseCheckInterval);
    }
}

} // namespace

ArmBindingFailureDialogState::ArmBindingFailureDialogState(QString body, QObject *parent)
    : QObject(parent), _body(std::move(body))
{
}

ArmBindingFailureDialogState::~ArmBindingFailureDialogState()
{
    close();
}

void ArmBindingFailureDialogState::close()
{
    if (_closing->closed) {
        return;
    }
    _closing->closed = true;
    // The view closes first: a waiting coroutine may end this dialog as soon as it hears of it.
    emit closed();
    emit _closing->made();
}

QCoro::Task<> ArmBindingFailureDialogState::result()
{
    return waitForClose(_closing);
}

QCoro::Task<> showArmBindingFailure(QString body, std::function<void(ArmBindingFailureDialogState &)> present)
{
    ArmBindingFailureDialogState dialog(std::move(body));
    QCoro::Task<> closing = dialog.result();
    present(dialog);
    co_await std::move(closing);
}

} // namespace kestrix
