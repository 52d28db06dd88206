#pragma once

#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/arm_session_status.h"
#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/models/motor_state.h"
#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/models/robot_diagnostic_event.h"
#include "kestrix_gui_core/providers/joint_states_by_slot_notifier.h"
#include "kestrix_gui_core/providers/joint_states_notifier.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/utils/ordered_map.h"

#include <QList>
#include <QString>

#include <optional>

// The observable state of every connected arm. The connect flow publishes an arm here, the state
// fan-out keeps it live, the shell switches the active arm and clears it; pages, the 3D view and
// the status bar read it. Per-arm state exists keyed by arm id and by slot, plus single values of
// the active arm for readers that know no slots; the `active…` providers pick from the three
// layers in that order. Maps are replaced whole, never changed in place.

namespace kestrix {

class RobotCommunicator;

template <class V>
using BySlot = OrderedMap<ArmSlot, V>;
template <class V>
using ByArmId = OrderedMap<QString, V>;

inline const QString kNotConnectedLabel = QStringLiteral("未连接");

// Connection and link layer.

inline const StateProvider<ArmSlot> activeArmSlotProvider{"activeArmSlot", [](Ref &) { return ArmSlot::left; }};
inline const StateProvider<std::optional<QString>> activeArmIdProvider{
    "activeArmId", [](Ref &) { return std::optional<QString>{}; }};
inline const StateProvider<BySlot<ArmConnection>> connectedArmsProvider{
    "connectedArms", [](Ref &) { return BySlot<ArmConnection>{}; }};
inline const StateProvider<ByArmId<ArmConnection>> connectedArmInstancesProvider{
    "connectedArmInstances", [](Ref &) { return ByArmId<ArmConnection>{}; }};
// Links are owned by these providers once published; only the shell's disconnect and exit flows
// dispose them, after taking them out of here.
inline const StateProvider<BySlot<RobotCommunicator *>> communicatorBySlotProvider{
    "communicatorBySlot", [](Ref &) { return BySlot<RobotCommunicator *>{}; }};
inline const StateProvider<ByArmId<RobotCommunicator *>> communicatorByArmIdProvider{
    "communicatorByArmId", [](Ref &) { return ByArmId<RobotCommunicator *>{}; }};
inline const StateProvider<RobotCommunicator *> communicatorProvider{
    "communicator", [](Ref &) { return static_cast<RobotCommunicator *>(nullptr); }};
inline const StateProvider<QString> connectionStatusProvider{"connectionStatus",
                                                             [](Ref &) { return kNotConnectedLabel; }};
inline const StateProvider<BySlot<ArmSessionStatus>> armSessionStatusBySlotProvider{
    "armSessionStatusBySlot", [](Ref &) { return BySlot<ArmSessionStatus>{}; }};
inline const StateProvider<ByArmId<ArmSessionStatus>> armSessionStatusByArmIdProvider{
    "armSessionStatusByArmId", [](Ref &) { return ByArmId<ArmSessionStatus>{}; }};

// Live state layer, written by the state fan-out.

inline const NotifierProvider<JointStatesNotifier> jointStatesProvider{"jointStates"};
inline const NotifierProvider<JointStatesBySlotNotifier> jointStatesBySlotProvider{"jointStatesBySlot"};
inline const StateProvider<ByArmId<JointStates>> jointStatesByArmIdProvider{
    "jointStatesByArmId", [](Ref &) { return ByArmId<JointStates>{}; }};

inline const StateProvider<std::optional<MotorState>> gripperStateProvider{
    "gripperState", [](Ref &) { return std::optional<MotorState>{}; }};
inline const StateProvider<BySlot<MotorState>> gripperStateBySlotProvider{
    "gripperStateBySlot", [](Ref &) { return BySlot<MotorState>{}; }};
inline const StateProvider<ByArmId<MotorState>> gripperStateByArmIdProvider{
    "gripperStateByArmId", [](Ref &) { return ByArmId<MotorState>{}; }};

inline const StateProvider<std::optional<MotorState>> endEffectorStateProvider{
    "endEffectorState", [](Ref &) { return std::optional<MotorState>{}; }};
inline const StateProvider<BySlot<MotorState>> endEffectorStateBySlotProvider{
    "endEffectorStateBySlot", [](Ref &) { return BySlot<MotorState>{}; }};
inline const StateProvider<ByArmId<MotorState>> endEffectorStateByArmIdProvider{
    "endEffectorStateByArmId", [](Ref &) { return ByArmId<MotorState>{}; }};

inline const StateProvider<std::optional<Pose>> endEffectorPoseProvider{
    "endEffectorPose", [](Ref &) { return std::optional<Pose>{}; }};
inline const StateProvider<BySlot<Pose>> endEffectorPoseBySlotProvider{"endEffectorPoseBySlot",
                                                                       [](Ref &) { return BySlot<Pose>{}; }};
inline const StateProvider<ByArmId<Pose>> endEffectorPoseByArmIdProvider{"endEffectorPoseByArmId",
                                                                         [](Ref &) { return ByArmId<Pose>{}; }};

inline const StateProvider<double> stateHzProvider{"stateHz", [](Ref &) { return 0.0; }};
inline const StateProvider<BySlot<double>> stateHzBySlotProvider{"stateHzBySlot",
                                                                 [](Ref &) { return BySlot<double>{}; }};
inline const StateProvider<ByArmId<double>> stateHzByArmIdProvider{"stateHzByArmId",
                                                                   [](Ref &) { return ByArmId<double>{}; }};

inline const StateProvider<QList<RobotDiagnosticEvent>> robotDiagnosticsProvider{
    "robotDiagnostics", [](Ref &) { return QList<RobotDiagnosticEvent>{}; }};
inline const StateProvider<BySlot<QList<RobotDiagnosticEvent>>> robotDiagnosticsBySlotProvider{
    "robotDiagnosticsBySlot", [](Ref &) { return BySlot<QList<RobotDiagnosticEvent>>{}; }};
inline const StateProvider<ByArmId<QList<RobotDiagnosticEvent>>> robotDiagnosticsByArmIdProvider{
    "robotDiagnosticsByArmId", [](Ref &) { return ByArmId<QList<RobotDiagnosticEvent>>{}; }};
// The newest event of the active arm's latest frame; the shell listens to it for notices.
inline const StateProvider<std::optional<RobotDiagnosticEvent>> latestRobotDiagnosticProvider{
    "latestRobotDiagnostic", [](Ref &) { return std::optional<RobotDiagnosticEvent>{}; }};

// The active arm: derived from the three layers.

inline const Provider<std::optional<ArmConnection>> activeArmInstanceProvider{
    "activeArmInstance", [](Ref &ref) -> std::optional<ArmConnection> {
        const std::optional<QString> armId = ref.watch(activeArmIdProvider);
        if (!armId) {
            return std::nullopt;
        }
        return ref.watch(connectedArmInstancesProvider).get(*armId);
    }};

inline const Provider<std::optional<ArmConnection>> activeArmConnectionProvider{
    "activeArmConnection", [](Ref &ref) -> std::optional<ArmConnection> {
        if (auto instance = ref.watch(activeArmInstanceProvider)) {
            return instance;
        }
        return ref.watch(connectedArmsProvider).get(ref.watch(activeArmSlotProvider));
    }};

inline const Provider<RobotCommunicator *> activeArmIdCommunicatorProvider{
    "activeArmIdCommunicator", [](Ref &ref) -> RobotCommunicator * {
        const std::optional<QString> armId = ref.watch(activeArmIdProvider);
        return armId ? ref.watch(communicatorByArmIdProvider).value(*armId, nullptr) : nullptr;
    }};

namespace detail {

// The link while its controller is still on the other end; none once its inbound stream has ended.
// The link itself stays published (the shell still has to close it), so the value is recomputed when
// the stream ends.
RobotCommunicator *liveLink(Ref &ref, RobotCommunicator *link);

} // namespace detail

// None once the active arm's link is gone: pages drop hold and control mode on that change.
inline const Provider<RobotCommunicator *> activeCommunicatorProvider{
    "activeCommunicator", [](Ref &ref) -> RobotCommunicator * {
        if (RobotCommunicator *link = ref.watch(activeArmIdCommunicatorProvider)) {
            return detail::liveLink(ref, link);
        }
        if (RobotCommunicator *link = ref.watch(communicatorBySlotProvider).value(ref.watch(activeArmSlotProvider),
                                                                                   nullptr)) {
            return detail::liveLink(ref, link);
        }
        return detail::liveLink(ref, ref.watch(communicatorProvider));
    }};

namespace detail {

// The arm-id entry when an active arm id is set and present, else the slot entry when present,
// else the single value: the selection rule of joints, pose and rate.
template <class V, class Single>
Single pickActiveValue(Ref &ref, const StateProvider<ByArmId<V>> &byArmId, const BySlot<V> &bySlot,
                       const Single &single)
{
    if (const std::optional<QString> armId = ref.watch(activeArmIdProvider)) {
        if (auto value = ref.watch(byArmId).get(*armId)) {
            return Single(*value);
        }
    }
    if (auto value = bySlot.get(ref.watch(activeArmSlotProvider))) {
        return Single(*value);
    }
    return single;
}

// Tools differ: once the active slot is connected its entry is final, even when absent.
template <class V>
std::optional<V> pickActiveToolState(Ref &ref, const StateProvider<ByArmId<V>> &byArmId,
                                     const StateProvider<BySlot<V>> &bySlot,
                                     const StateProvider<std::optional<V>> &single)
{
    if (const std::optional<QString> armId = ref.watch(activeArmIdProvider)) {
        if (auto value = ref.watch(byArmId).get(*armId)) {
            return value;
        }
    }
    const ArmSlot slot = ref.watch(activeArmSlotProvider);
    if (ref.watch(connectedArmsProvider).contains(slot)) {
        return ref.watch(bySlot).get(slot);
    }
    return ref.watch(single);
}

} // namespace detail

inline const Provider<JointStates> activeJointStatesProvider{"activeJointStates", [](Ref &ref) {
                                                                 return detail::pickActiveValue<JointStates>(
                                                                     ref, jointStatesByArmIdProvider,
                                                                     ref.watch(jointStatesBySlotProvider),
                                                                     ref.watch(jointStatesProvider));
                                                             }};

inline const Provider<std::optional<Pose>> activeEndEffectorPoseProvider{
    "activeEndEffectorPose", [](Ref &ref) {
        return detail::pickActiveValue<Pose, std::optional<Pose>>(ref, endEffectorPoseByArmIdProvider,
                                                                  ref.watch(endEffectorPoseBySlotProvider),
                                                                  ref.watch(endEffectorPoseProvider));
    }};

inline const Provider<double> activeStateHzProvider{"activeStateHz", [](Ref &ref) {
                                                        return detail::pickActiveValue<double>(
                                                            ref, stateHzByArmIdProvider,
                                                            ref.watch(stateHzBySlotProvider),
                                                            ref.watch(stateHzProvider));
                                                    }};

inline const Provider<std::optional<MotorState>> activeGripperStateProvider{
    "activeGripperState", [](Ref &ref) {
        return detail::pickActiveToolState(ref, gripperStateByArmIdProvider, gripperStateBySlotProvider,
                                           gripperStateProvider);
    }};

inline const Provider<std::optional<MotorState>> activeEndEffectorStateProvider{
    "activeEndEffectorState", [](Ref &ref) {
        return detail::pickActiveToolState(ref, endEffectorStateByArmIdProvider, endEffectorStateBySlotProvider,
                                           endEffectorStateProvider);
    }};

inline const Provider<std::optional<ArmSessionStatus>> activeArmIdSessionStatusProvider{
    "activeArmIdSessionStatus", [](Ref &ref) -> std::optional<ArmSessionStatus> {
        const std::optional<QString> armId = ref.watch(activeArmIdProvider);
        return armId ? ref.watch(armSessionStatusByArmIdProvider).get(*armId) : std::nullopt;
    }};

inline const Provider<std::optional<ArmSessionStatus>> activeArmSessionStatusProvider{
    "activeArmSessionStatus", [](Ref &ref) -> std::optional<ArmSessionStatus> {
        if (auto status = ref.watch(activeArmIdSessionStatusProvider)) {
            return status;
        }
        return ref.watch(armSessionStatusBySlotProvider).get(ref.watch(activeArmSlotProvider));
    }};

inline const Provider<QString> activeArmConnectionStatusProvider{
    "activeArmConnectionStatus", [](Ref &ref) {
        if (!ref.watch(activeArmConnectionProvider)) {
            return ref.watch(connectionStatusProvider);
        }
        return armSessionStatusLabel(ref.watch(activeArmSessionStatusProvider));
    }};

inline const Provider<bool> activeArmOperationalProvider{
    "activeArmOperational", [](Ref &ref) {
        const std::optional<ArmSessionStatus> status = ref.watch(activeArmSessionStatusProvider);
        return status && status->phase() == ArmConnectionPhase::operational && status->motionReady();
    }};

inline const Provider<ArmModel> activeArmModelProvider{
    "activeArmModel", [](Ref &ref) {
        if (const std::optional<ArmConnection> connection = ref.watch(activeArmConnectionProvider)) {
            return connection->armModel();
        }
        const std::optional<OrderedTextMap> selected = ref.watch(selectedRobotProvider);
        return armModelFromName(selected ? selected->value(QStringLiteral("arm_model")) : QString());
    }};

// The first slot whose connection has the serial; the connection page marks such arms connected.
std::optional<ArmSlot> connectedSlotForSerial(const BySlot<ArmConnection> &connections, const QString &serial);

} // namespace kestrix
