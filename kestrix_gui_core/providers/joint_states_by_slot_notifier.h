#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/providers/joint_states_notifier.h"

namespace kestrix {

// The joint states of every connected arm by slot. Written by the state fan-out; the connect flow
// removes a slot's entry before it connects, so a reconnected arm starts without stale joints.
class JointStatesBySlotNotifier : public Notifier<OrderedMap<ArmSlot, JointStates>> {
public:
    void updateAll(ArmSlot slot, const JointStates &joints) { setState(state().with(slot, joints)); }
    void removeSlot(ArmSlot slot) { setState(state().with(slot, std::nullopt)); }

protected:
    OrderedMap<ArmSlot, JointStates> build(Ref &) override { return {}; }
};

} // namespace kestrix
