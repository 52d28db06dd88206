#pragma once

#include "kestrix_gui_core/models/speed_mode.h"

#include <QString>

namespace kestrix {

// Whether the interactive page holds one arm at its current pose. Kept per arm resource key by
// ArmManualControlStatesNotifier; immutable value. Its speed mode is always "normal".
class ArmManualControlState {
public:
    ArmManualControlState() = default;
    explicit ArmManualControlState(bool holdEnabled) : _holdEnabled(holdEnabled) {}

    bool holdEnabled() const { return _holdEnabled; }
    const QString &speedMode() const { return kSpeedModeNormal; }

    ArmManualControlState copyWith(bool holdEnabled) const { return ArmManualControlState(holdEnabled); }

    bool operator==(const ArmManualControlState &other) const = default;

private:
    bool _holdEnabled = false;
};

} // namespace kestrix
