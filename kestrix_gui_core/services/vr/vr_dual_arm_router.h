#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"

#include <QString>

#include <optional>

namespace kestrix {

// Which arm a VR hand drives. Stateless.
class VrDualArmRouter {
public:
    // With two arms in dual-arm mode each hand drives its own arm; otherwise only the tracked
    // controller drives the active arm. None for a hand that drives nothing.
    static std::optional<ArmSlot> resolveCommandSlot(const QString &activeController, ArmSlot activeSlot,
                                                     bool dualArmActive, const QString &handName);
};

} // namespace kestrix
