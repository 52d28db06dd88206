/*
 * Lets the operator pick one of several addresses and hands the answer to a waiting coroutine.
 * Every answer goes through _settle, which stores it in a shared choice object and signals it; the
 * coroutine behind result() then wakes and returns the stored address.
 */
#include "kestrix_gui_core/screens/address_selection_dialog_state.h"

#include <QCoroSignal>

#include <chrono>

namespace kestrix {

namespace {

// The choice is the operator's; the interval only lets a waiting coroutine look again in case a signal
// was missed.
constexpr std::chrono::milliseconds kChoiceCheckInterval{1000};

// Holding the shared_ptr by value keeps the choice alive in the coroutine even after the dialog is
// destroyed. A timed-out wait only checks settled again.
QCoro::Task<std::optional<QString>> waitForChoice(std::shared_ptr<detail::AddressSelectionChoice> choice)
{
    while (!choice->settled) {
        co_await qCoro(choice.get(), &detail::AddressSelectionChoice::made, kChoiceCheckInterval);
    }
    co_return choice->address;
}

} // namespace

AddressSelectionDialogState::AddressSelectionDialogState(QStringList addresses, QString message, QString title,
                                                         QObject *parent)
    : QObject(parent), _addresses(std::move(addresses)), _message(std::move(message)), _title(std::move(title))
{
}

AddressSelectionDialogState::~AddressSelectionDialogState()
{
    // Releases a waiting coroutine with no address; does nothing if an answer was already given.
    dismiss();
}

QString AddressSelectionDialogState::keyFor(int index) const
{
    return QStringLiteral("discovery.address.%1").arg(index);
}

void AddressSelectionDialogState::choose(int index)
{
    if (index >= 0 && index < _addresses.size()) {
        _settle(_addresses.at(index));
    }
}

QCoro::Task<std::optional<QString>> AddressSelectionDialogState::result()
{
    return waitForChoice(_choice);
}

void AddressSelectionDialogState::_settle(std::optional<QString> address)
{
    if (_choice->settled) {
        return;
    }
    // Both fields are written before made() is emitted, so a coroutine resumed by the signal finds
    // the finished answer.
    _choice->settled = true;
    _choice->address = std::move(address);
    emit _choice->made();
    emit closed();
}

QCoro::Task<std::optional<QString>> selectIpForAction(QStringList addresses, QString message, QString title,
                                                      std::function<void(AddressSelectionDialogState &)> present)
{
    if (addresses.isEmpty()) {
        co_return std::nullopt;
    }
    if (addresses.size() == 1) {
        co_return addresses.first();
    }
    AddressSelectionDialogState dialog(std::move(addresses), std::move(message), std::move(title));
    // Waiting is set up before the dialog is presented, so an answer given while present is still
    // running is not lost.
    QCoro::Task<std::optional<QString>> choice = dialog.result();
    present(dialog);
    co_return co_await std::move(choice);
}

} // namespace kestrix
