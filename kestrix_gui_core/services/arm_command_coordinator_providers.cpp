/*
 * Finds, reuses or builds the coordinator for an arm id or a slot and connects its callbacks to
 * the provider state. The arm id lookup watches the arm's connection and link, while the cache it
 * reads carries coordinators from one run to the next. When it returns a coordinator, it has bound
 * the callbacks anew with a fresh flag; disposing the family member clears that flag and silences
 * them. The slot lookup defers to the arm id lookup while the slot is connected and otherwise
 * binds what the cache holds for the slot.
 */
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"

#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QPointer>

#include <functional>

namespace kestrix {

namespace {

// The cache is taken by value so that the coroutine keeps it alive until disposal has finished,
// after the provider has let go of it.
QCoro::Task<> disposeCache(std::shared_ptr<ArmCommandCoordinatorCache> cache)
{
    QCoro::Task<> disposal = cache->dispose();
    co_await disposal;
}

bool isMotionReady(const std::optional<ArmSessionStatus> &status)
{
    return status && status->phase() == ArmConnectionPhase::operational && status->motionReady();
}

// A late result of a rebuilt or disposed family member must not write into the error map: every
// callback checks the flag that the member's disposal clears.
std::shared_ptr<bool> currentFlag(Ref &ref)
{
    auto current = std::make_shared<bool>(true);
    ref.onDispose([current] { *current = false; });
    return current;
}

// The slot is asked for at the time of the callback, not fixed at binding, so an error is filed
// under the slot the errorSlot function gives then.
void bindCallbacks(ArmCommandCoordinator *coordinator, ProviderContainer &container,
                   const std::shared_ptr<bool> &current, std::function<bool()> ready,
                   std::function<ArmSlot()> errorSlot)
{
    ProviderContainer *scope = &container;
    auto onAccepted = [scope, current, errorSlot](const ArmCommandResult &) {
        if (!*current) {
            return;
        }
        const ArmSlot slot = errorSlot();
        const BySlot<ArmCommandException> errors = scope->read(armCommandErrorBySlotProvider);
        // The map is written just when there is an error to clear, so ordinary accepted commands
        // leave it untouched.
        if (errors.contains(slot)) {
            scope->set(armCommandErrorBySlotProvider, errors.with(slot, std::nullopt));
        }
    };
    auto onFailure = [scope, current, errorSlot](const ArmCommandException &error) {
        if (!*current) {
            return;
        }
        scope->set(armCommandErrorBySlotProvider,
                   scope->read(armCommandErrorBySlotProvider).with(errorSlot(), std::optional(error)));
    };
    // The flag is tested first: after disposal the arm reads as not ready, and ready, which uses
    // the container, is not called.
    auto isArmReady = [current, ready = std::move(ready)] { return *current && ready(); };
    coordinator->rebindCallbacks(std::move(onAccepted), std::move(onFailure), std::move(isArmReady));
}

void bindArmIdCallbacks(ArmCommandCoordinator *coordinator, Ref &ref, const QString &armId, ArmSlot fallbackSlot)
{
    ProviderContainer *scope = &ref.container();
    const QPointer<ArmCommandCoordinator> self(coordinator);
    bindCallbacks(
        coordinator, ref.container(), currentFlag(ref),
        [scope, armId] { return isMotionReady(scope->read(armSessionStatusByArmIdProvider).get(armId)); },
        [self, fallbackSlot] { return self ? self->connection().slot() : fallbackSlot; });
}

} // namespace

// One difference is enough: the same arm in the same slot with a new runtime id is another device,
// and coordinatorForArmId then replaces its coordinator.
bool sameCoordinatorDevice(const ArmConnection &a, const ArmConnection &b)
{
    return a.armId() == b.armId() && a.serial() == b.serial() && a.slot() == b.slot() && a.resource() == b.resource() &&
           a.runtimeId() == b.runtimeId();
}

namespace detail {

std::shared_ptr<ArmCommandCoordinatorCache> makeCoordinatorCache(Ref &ref)
{
    auto cache = std::make_shared<ArmCommandCoordinatorCache>();
    ref.onDispose([cache] { startGuarded(disposeCache(cache)); });
    return cache;
}

ArmCommandCoordinator *coordinatorForArmId(Ref &ref, const QString &armId)
{
    const std::optional<ArmConnection> connection = ref.watchSelect(
        connectedArmInstancesProvider, [armId](const ByArmId<ArmConnection> &arms) { return arms.get(armId); });
    RobotCommunicator *link =
        ref.watchSelect(communicatorByArmIdProvider,
                        [armId](const ByArmId<RobotCommunicator *> &links) { return links.value(armId, nullptr); });
    const std::shared_ptr<ArmCommandCoordinatorCache> cache = ref.read(armCommandCoordinatorCacheProvider);

    ArmCommandCoordinator *cached = cache->arm(armId);
    // Losing the connection does not discard the coordinator; the cached one is returned with its
    // last known slot as the fallback.
    if (!connection) {
        if (cached) {
            bindArmIdCallbacks(cached, ref, armId, cached->connection().slot());
        }
        return cached;
    }
    if (cached && sameCoordinatorDevice(cached->connection(), *connection)) {
        cached->rebindConnection(*connection);
        bindArmIdCallbacks(cached, ref, armId, connection->slot());
        // Without a link the coordinator keeps the communicator it has.
        if (link) {
            startGuarded(cached->rebindCommunicator(link));
        }
        return cached;
    }
    // Removed even if no link exists to build a successor, so that a coordinator of the old device
    // is not handed out again.
    if (cached) {
        cache->removeArm(armId);
    }
    if (!link) {
        return nullptr;
    }
    // Reports not ready until the real callbacks are bound, which needs the finished object; that
    // happens before prepareSession starts work.
    auto created = std::make_unique<ArmCommandCoordinator>(link, *connection, [] { return false; });
    ArmCommandCoordinator *coordinator = created.get();
    bindArmIdCallbacks(coordinator, ref, armId, connection->slot());
    // A failed preparation is retried by the coordinator itself; nobody waits for it here.
    coordinator->prepareSession();
    cache->putArm(armId, created.release());
    return coordinator;
}

ArmCommandCoordinator *coordinatorForSlot(Ref &ref, ArmSlot slot)
{
    const std::optional<ArmConnection> connection =
        ref.watchSelect(connectedArmsProvider, [slot](const BySlot<ArmConnection> &arms) { return arms.get(slot); });
    // The arm id lookup binds the callbacks here; binding them again for the slot would replace
    // those.
    if (connection) {
        return ref.watch(armCommandCoordinatorForArmIdProvider(connection->armId()));
    }
    ArmCommandCoordinator *cached = ref.read(armCommandCoordinatorCacheProvider)->slot(slot);
    if (cached) {
        ProviderContainer *scope = &ref.container();
        bindCallbacks(
            cached, ref.container(), currentFlag(ref),
            [scope, slot] { return isMotionReady(scope->read(armSessionStatusBySlotProvider).get(slot)); },
            [slot] { return slot; });
    }
    return cached;
}

} // namespace detail

} // namespace kestrix
