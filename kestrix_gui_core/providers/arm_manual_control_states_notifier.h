#pragma once

#include "kestrix_gui_core/models/arm_manual_control_state.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/utils/ordered_map.h"

#include <QString>

#include <functional>

namespace kestrix {

// The manual-control state of each arm by its resource key. The interactive page writes it when it
// holds or releases an arm and resets the active key when the active link disappears.
class ArmManualControlStatesNotifier : public Notifier<OrderedMap<QString, ArmManualControlState>> {
public:
    ArmManualControlState stateFor(const QString &key) const { return state().value(key); }

    void update(const QString &key, const std::function<ArmManualControlState(const ArmManualControlState &)> &transform)
    {
        setState(state().with(key, transform(stateFor(key))));
    }

    void reset(const QString &key) { setState(state().with(key, std::nullopt)); }

protected:
    OrderedMap<QString, ArmManualControlState> build(Ref &) override { return {}; }
};

} // namespace kestrix
