#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"

namespace kestrix {

// How the VR page reaches the arm in a slot. Empty (the application's): through the arm's command coordinator.
// Window tests put recording arms behind it.
inline const Provider<std::function<std::shared_ptr<VrArmPort>(ArmSlot)>> vrArmPortForSlotProvider{
    "vrArmPortForSlot", [](Ref &) { return std::function<std::shared_ptr<VrArmPort>(ArmSlot)>{}; }};

} // namespace kestrix
