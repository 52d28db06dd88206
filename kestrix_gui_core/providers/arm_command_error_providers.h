#pragma once

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"

#include <optional>

namespace kestrix {

// The last command failure of each arm by slot; a coordinator sets its arm's entry on a failure and
// removes it when a command is accepted.
inline const StateProvider<BySlot<ArmCommandException>> armCommandErrorBySlotProvider{
    "armCommandErrorBySlot", [](Ref &) { return BySlot<ArmCommandException>{}; }};

// The active arm's last command failure, shown by the feedback banner. An error scoped to a
// connection shows only while that connection is the active one.
inline const Provider<std::optional<ArmCommandException>> activeArmCommandErrorProvider{
    "activeArmCommandError", [](Ref &ref) -> std::optional<ArmCommandException> {
        std::optional<ArmCommandException> error =
            ref.watch(armCommandErrorBySlotProvider).get(ref.watch(activeArmSlotProvider));
        if (!error || !error->connectionScope()) {
            return error;
        }
        const std::optional<ArmConnection> connection = ref.watch(activeArmConnectionProvider);
        if (connection && *error->connectionScope() == connection->connectionScope()) {
            return error;
        }
        return std::nullopt;
    }};

} // namespace kestrix
