/*
 * Holds the dialog's value under the last run that called show: update and close from another run
 * are ignored, and close keeps the value, so its text stays readable.
 */
#include "kestrix_gui_core/screens/firmware_upgrade_progress_dialog_state.h"

namespace kestrix {

void FirmwareUpgradeProgressDialogState::show(int owner, FirmwareUpgradeProgress value)
{
    _owner = owner;
    _value = std::move(value);
    emit changed();
}

void FirmwareUpgradeProgressDialogState::update(int owner, FirmwareUpgradeProgress value)
{
    if (!isHeldBy(owner) || value == _value) {
        return;
    }
    _value = std::move(value);
    emit changed();
}

void FirmwareUpgradeProgressDialogState::close(int owner)
{
    if (!isHeldBy(owner)) {
        return;
    }
    _owner = 0;
    emit changed();
}

} // namespace kestrix
