#include "kestrix_gui_core/providers/robot_state_providers.h"

namespace kestrix {

std::optional<ArmSlot> connectedSlotForSerial(const BySlot<ArmConnection> &connections, const QString &serial)
{
    for (const auto &[slot, connection] : connections) {
        if (connection.serial() == serial) {
            return slot;
        }
    }
    return std::nullopt;
}

} // namespace kestrix
