#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/utils/ordered_map.h"

#include <QString>

#include <QCoroTask>

namespace kestrix {

class ArmCommandCoordinator;

// Owns every arm's command coordinator, by arm id and by slot. The coordinator providers create
// coordinators into it and take them out when the arm's device session changes; the cache
// provider disposes it with the provider. A coordinator taken out (or left at disposal) is
// disposed and then deleted on a later turn of the event loop, so a caller still inside one of
// its callbacks never sees it vanish. Runs on the UI event loop only.
class ArmCommandCoordinatorCache {
public:
    ArmCommandCoordinatorCache() = default;
    ~ArmCommandCoordinatorCache();
    ArmCommandCoordinatorCache(const ArmCommandCoordinatorCache &) = delete;
    ArmCommandCoordinatorCache &operator=(const ArmCommandCoordinatorCache &) = delete;

    void putArm(const QString &armId, ArmCommandCoordinator *coordinator);
    ArmCommandCoordinator *arm(const QString &armId) const { return _byArmId.value(armId, nullptr); }
    void removeArm(const QString &armId);

    void putSlot(ArmSlot slot, ArmCommandCoordinator *coordinator);
    ArmCommandCoordinator *slot(ArmSlot slot) const { return _bySlot.value(slot, nullptr); }
    void removeSlot(ArmSlot slot);

    // Empties both maps and disposes every coordinator once (one held under an arm id and a slot
    // too), one after another; completes when the last is disposed.
    QCoro::Task<> dispose();

private:
    void _forget(ArmCommandCoordinator *coordinator);
    bool _holds(ArmCommandCoordinator *coordinator) const;
    void _releaseIfUnheld(ArmCommandCoordinator *previous, ArmCommandCoordinator *replacement);
    void _release(ArmCommandCoordinator *coordinator);

    OrderedMap<QString, ArmCommandCoordinator *> _byArmId;
    OrderedMap<ArmSlot, ArmCommandCoordinator *> _bySlot;
};

} // namespace kestrix
