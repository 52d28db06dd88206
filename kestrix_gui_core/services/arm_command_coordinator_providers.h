#pragma once

#include "kestrix_gui_core/providers/arm_command_error_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator_cache.h"

#include <QString>

#include <memory>

// One ArmCommandCoordinator per connected arm, created on first use from the arm's published
// connection and link, kept while the arm's device session stays the same, replaced when it
// changes, and disposed with the cache.

namespace kestrix {

class ArmCommandCoordinator;

namespace detail {
std::shared_ptr<ArmCommandCoordinatorCache> makeCoordinatorCache(Ref &ref);
ArmCommandCoordinator *coordinatorForArmId(Ref &ref, const QString &armId);
ArmCommandCoordinator *coordinatorForSlot(Ref &ref, ArmSlot slot);
} // namespace detail

// Whether two records name the same device session, so that one coordinator may serve both.
bool sameCoordinatorDevice(const ArmConnection &a, const ArmConnection &b);

// The one cache of the application; disposing the provider disposes every coordinator in it.
inline const Provider<std::shared_ptr<ArmCommandCoordinatorCache>> armCommandCoordinatorCacheProvider{
    "armCommandCoordinatorCache", [](Ref &ref) { return detail::makeCoordinatorCache(ref); }};

// The arm's coordinator, or none while the arm has no connection and link (and none cached).
inline const FamilyProvider<QString, ArmCommandCoordinator *> armCommandCoordinatorForArmIdProvider{
    "armCommandCoordinatorForArmId",
    [](Ref &ref, const QString &armId) { return detail::coordinatorForArmId(ref, armId); }};

// The coordinator of the arm in the slot: the arm-id family's while the slot is connected, else
// what the cache holds under the slot.
inline const FamilyProvider<ArmSlot, ArmCommandCoordinator *> armCommandCoordinatorForSlotProvider{
    "armCommandCoordinatorForSlot",
    [](Ref &ref, const ArmSlot &slot) { return detail::coordinatorForSlot(ref, slot); }};

// The active arm's coordinator. With an active arm id it is that arm's, without falling back to
// the slot: a command must never reach another arm than the one the operator sees as active.
inline const Provider<ArmCommandCoordinator *> activeArmCommandCoordinatorProvider{
    "activeArmCommandCoordinator", [](Ref &ref) -> ArmCommandCoordinator * {
        if (const std::optional<QString> armId = ref.watch(activeArmIdProvider)) {
            return ref.watch(armCommandCoordinatorForArmIdProvider(*armId));
        }
        return ref.watch(armCommandCoordinatorForSlotProvider(ref.watch(activeArmSlotProvider)));
    }};

} // namespace kestrix
