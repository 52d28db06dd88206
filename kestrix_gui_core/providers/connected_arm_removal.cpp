/*
 * Forgets arms by reading each provider's map, copying it without the given keys and setting the
 * copy back, and gathers the links still published, so that a caller who removes first can tell
 * which links dropped out.
 */
#include "kestrix_gui_core/providers/connected_arm_removal.h"

#include "kestrix_gui_core/providers/robot_state_providers.h"

namespace kestrix {

void removeArmIdsFromConnectionMaps(ProviderContainer &container, const QList<QString> &armIds)
{
    const auto instances = container.read(connectedArmInstancesProvider).without(armIds);
    const auto links = container.read(communicatorByArmIdProvider).without(armIds);
    const auto statuses = container.read(armSessionStatusByArmIdProvider).without(armIds);
    // A set that changes the value calls its listeners before it returns, so one run here still
    // reads the old links and statuses.
    container.set(connectedArmInstancesProvider, instances);
    container.set(communicatorByArmIdProvider, links);
    container.set(armSessionStatusByArmIdProvider, statuses);
}

void removeSlotsFromConnectionMaps(ProviderContainer &container, const QList<ArmSlot> &armSlots)
{
    const auto arms = container.read(connectedArmsProvider).without(armSlots);
    const auto links = container.read(communicatorBySlotProvider).without(armSlots);
    container.set(connectedArmsProvider, arms);
    container.set(communicatorBySlotProvider, links);
}

QSet<RobotCommunicator *> publishedCommunicators(ProviderContainer &container)
{
    // Being a set, it holds a link once even if both maps and the single provider name it.
    QSet<RobotCommunicator *> named{container.read(communicatorProvider)};
    for (const auto &[slot, link] : container.read(communicatorBySlotProvider)) {
        named.insert(link);
    }
    for (const auto &[armId, link] : container.read(communicatorByArmIdProvider)) {
        named.insert(link);
    }
    return named;
}

} // namespace kestrix
