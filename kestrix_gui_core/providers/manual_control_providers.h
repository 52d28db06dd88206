#pragma once

#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/arm_control_mode.h"
#include "kestrix_gui_core/models/arm_manual_control_state.h"
#include "kestrix_gui_core/models/speed_mode.h"
#include "kestrix_gui_core/models/speed_params.h"
#include "kestrix_gui_core/providers/arm_manual_control_states_notifier.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"

#include <QMap>
#include <QString>

#include <optional>

// Settings shared by the manual-control pages, the workstation tasks and the status bar: the speed
// mode and its motion limits, the requested and effective control mode, and whether the
// interactive page holds an arm.

namespace kestrix {

// The key that names an arm for manual-control state: its arm id, or for an arm without one
// "legacy:", the slot name, ":" and the serial.
QString armResourceKey(const ArmConnection &connection);

// The hold limits of each speed mode, sent as "max_acc", "max_jerk" and "max_vel".
const QMap<QString, SpeedParams> &speedParamsTable();

// The speed mode the operator chose on the joint page.
inline const StateProvider<QString> speedModeProvider{"speedMode", [](Ref &) { return kSpeedModeNormal; }};

inline const Provider<QMap<QString, SpeedParams>> speedParamsProvider{"speedParams",
                                                                       [](Ref &) { return speedParamsTable(); }};

inline const StateProvider<ArmControlMode> requestedArmControlModeProvider{
    "requestedArmControlMode", [](Ref &) { return ArmControlMode::dynamic; }};

// MK5 arms only run in dynamic mode, whatever was requested.
inline const Provider<ArmControlMode> armControlModeProvider{
    "armControlMode", [](Ref &ref) {
        if (ref.watch(activeArmModelProvider) == ArmModel::mk5) {
            return ArmControlMode::dynamic;
        }
        return ref.watch(requestedArmControlModeProvider);
    }};

inline const NotifierProvider<ArmManualControlStatesNotifier> armManualControlStatesProvider{"armManualControlStates"};

inline const Provider<std::optional<QString>> activeArmResourceKeyProvider{
    "activeArmResourceKey", [](Ref &ref) -> std::optional<QString> {
        const std::optional<QString> armId = ref.watch(activeArmIdProvider);
        if (armId && !armId->isEmpty()) {
            return armId;
        }
        const std::optional<ArmConnection> connection = ref.watch(activeArmConnectionProvider);
        if (!connection) {
            return std::nullopt;
        }
        return armResourceKey(*connection);
    }};

inline const Provider<ArmManualControlState> activeArmManualControlStateProvider{
    "activeArmManualControlState", [](Ref &ref) {
        const std::optional<QString> key = ref.watch(activeArmResourceKeyProvider);
        const auto &states = ref.watch(armManualControlStatesProvider);
        return key ? states.value(*key) : ArmManualControlState();
    }};

// The speed mode motion of the active arm uses. A stored manual-control state asks for "normal",
// but never above what the operator chose: a "safe" choice stays safe.
inline const Provider<QString> activeSpeedModeProvider{
    "activeSpeedMode", [](Ref &ref) {
        const QString chosen = ref.watch(speedModeProvider);
        const std::optional<QString> key = ref.watch(activeArmResourceKeyProvider);
        const auto &states = ref.watch(armManualControlStatesProvider);
        const ArmManualControlState *stored = key ? states.find(*key) : nullptr;
        return stored ? slowerSpeedMode(stored->speedMode(), chosen) : chosen;
    }};

} // namespace kestrix
