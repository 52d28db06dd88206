/*
 * Filters out links whose inbound stream has ended, arranging a recompute for those still running,
 * and looks up which slot holds a serial.
 */
#include "kestrix_gui_core/providers/robot_state_providers.h"

#include "kestrix_gui_core/communication/robot_communicator.h"

namespace kestrix {

RobotCommunicator *detail::liveLink(Ref &ref, RobotCommunicator *link)
{
    if (!link || link->hasRawStreamEnded()) {
        return nullptr;
    }
    ProviderContainer &container = ref.container();
    const QMetaObject::Connection ended =
        QObject::connect(link, &RobotCommunicator::rawStreamEnded, link,
                         [&container] { container.invalidate(activeCommunicatorProvider); });
    // Every recompute connects again, so the old connection goes with the old value; otherwise one
    // stream end would invalidate the provider once per earlier build.
    ref.onDispose([ended] { QObject::disconnect(ended); });
    return link;
}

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
