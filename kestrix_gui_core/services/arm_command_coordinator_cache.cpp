/*
 * Keeps coordinators in two maps and routes each one that leaves them through disposeAndDelete,
 * which awaits its dispose() and then schedules its deletion. Puts release a displaced coordinator
 * only once neither map holds it, while removals first clear it from both maps. Removals, puts and
 * the destructor start that work without waiting; dispose() awaits it for one coordinator after
 * another.
 */
#include "kestrix_gui_core/services/arm_command_coordinator_cache.h"

#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QList>
#include <QPointer>

namespace kestrix {

namespace {

// The guarded pointer matters because this coroutine can outlast the call that started it, and the
// coordinator may be destroyed elsewhere meanwhile.
QCoro::Task<> disposeAndDelete(QPointer<ArmCommandCoordinator> coordinator)
{
    if (!coordinator) {
        co_return;
    }
    QCoro::Task<> disposal = coordinator->dispose();
    co_await disposal;
    // Checked again because the object may have gone during the await; deleteLater() on a dangling
    // pointer would be undefined behaviour.
    if (coordinator) {
        coordinator->deleteLater();
    }
}

} // namespace

ArmCommandCoordinatorCache::~ArmCommandCoordinatorCache()
{
    // Normally disposed before; a cache dropped without that still must not leak live coordinators.
    QList<ArmCommandCoordinator *> left;
    for (const auto &[armId, coordinator] : _byArmId) {
        left << coordinator;
    }
    for (const auto &[slot, coordinator] : _bySlot) {
        // A coordinator held under an arm id and a slot must be released once, not twice.
        if (!left.contains(coordinator)) {
            left << coordinator;
        }
    }
    _byArmId = {};
    _bySlot = {};
    for (ArmCommandCoordinator *coordinator : left) {
        _release(coordinator);
    }
}

void ArmCommandCoordinatorCache::putArm(const QString &armId, ArmCommandCoordinator *coordinator)
{
    ArmCommandCoordinator *previous = arm(armId);
    _byArmId.insert(armId, coordinator);
    // Runs after the insert, so the check sees the new contents. If A sits under an arm id and a
    // slot and B replaces it under the arm id, A survives through its slot; once B takes the slot
    // too, A is released.
    _releaseIfUnheld(previous, coordinator);
}

void ArmCommandCoordinatorCache::removeArm(const QString &armId)
{
    ArmCommandCoordinator *coordinator = arm(armId);
    if (!coordinator) {
        return;
    }
    _byArmId.remove(armId);
    _forget(coordinator);
    _release(coordinator);
}

void ArmCommandCoordinatorCache::putSlot(ArmSlot slot, ArmCommandCoordinator *coordinator)
{
    ArmCommandCoordinator *previous = this->slot(slot);
    _bySlot.insert(slot, coordinator);
    _releaseIfUnheld(previous, coordinator);
}

void ArmCommandCoordinatorCache::removeSlot(ArmSlot slot)
{
    ArmCommandCoordinator *coordinator = this->slot(slot);
    if (!coordinator) {
        return;
    }
    _bySlot.remove(slot);
    _forget(coordinator);
    _release(coordinator);
}

QCoro::Task<> ArmCommandCoordinatorCache::dispose()
{
    QList<QPointer<ArmCommandCoordinator>> all;
    auto collect = [&all](ArmCommandCoordinator *coordinator) {
        if (!all.contains(QPointer<ArmCommandCoordinator>(coordinator))) {
            all << QPointer<ArmCommandCoordinator>(coordinator);
        }
    };
    for (const auto &[armId, coordinator] : _byArmId) {
        collect(coordinator);
    }
    for (const auto &[slot, coordinator] : _bySlot) {
        collect(coordinator);
    }
    // Emptied before the first await, so lookups during the disposals no longer find these
    // coordinators, and one put in meanwhile is not part of this run.
    _byArmId = {};
    _bySlot = {};
    for (const QPointer<ArmCommandCoordinator> &coordinator : all) {
        QCoro::Task<> disposal = disposeAndDelete(coordinator);
        co_await disposal;
    }
}

void ArmCommandCoordinatorCache::_forget(ArmCommandCoordinator *coordinator)
{
    // A disposed coordinator must not stay reachable under its other key.
    for (const QString &armId : _byArmId.keys()) {
        if (_byArmId.value(armId, nullptr) == coordinator) {
            _byArmId.remove(armId);
        }
    }
    for (const ArmSlot slot : _bySlot.keys()) {
        if (_bySlot.value(slot, nullptr) == coordinator) {
            _bySlot.remove(slot);
        }
    }
}

bool ArmCommandCoordinatorCache::_holds(ArmCommandCoordinator *coordinator) const
{
    for (const auto &[armId, held] : _byArmId) {
        if (held == coordinator) {
            return true;
        }
    }
    for (const auto &[slot, held] : _bySlot) {
        if (held == coordinator) {
            return true;
        }
    }
    return false;
}

// Does nothing when the key was empty or the same coordinator was put again.
void ArmCommandCoordinatorCache::_releaseIfUnheld(ArmCommandCoordinator *previous, ArmCommandCoordinator *replacement)
{
    // The cache owns what it holds: a coordinator displaced by a put is disposed like a removed one.
    if (previous && previous != replacement && !_holds(previous)) {
        _release(previous);
    }
}

void ArmCommandCoordinatorCache::_release(ArmCommandCoordinator *coordinator)
{
    // Taking a coordinator out does not wait for its disposal.
    startGuarded(disposeAndDelete(QPointer<ArmCommandCoordinator>(coordinator)));
}

} // namespace kestrix
