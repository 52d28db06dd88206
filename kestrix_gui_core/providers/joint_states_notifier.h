#pragma once

#include "kestrix_gui_core/models/motor_state.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/utils/ordered_map.h"

namespace kestrix {

// Joint number (CAN id 1..6) to its motor feedback, in the order the state frame listed them.
using JointStates = OrderedMap<int, MotorState>;

// The joint states of the active arm, for readers that know no arm slots. Written by the state
// fan-out for the active arm only; lives in the application's provider container.
class JointStatesNotifier : public Notifier<JointStates> {
public:
    void updateAll(const JointStates &joints) { setState(joints); }

protected:
    JointStates build(Ref &) override { return {}; }
};

} // namespace kestrix
