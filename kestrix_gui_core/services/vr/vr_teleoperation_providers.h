#pragma once

#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/models/vr/vr_pose_map.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/vr/vr_page_ownership.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

// The state of VR teleoperation that outlives the VR page: the switch, the link flags, the tracked
// controller, the per-arm hold flags and, per hand side ("left", "right"), following, grip, and the
// hand, zero and last sent poses. The 3D view reads the tracked controller and the last sent poses
// for its VR target marker. Per-side values are kept in one settable map each, with a family that
// reads one side; a side without an entry reads as false or none.

namespace kestrix {

inline const QString kVrSideLeft = QStringLiteral("left");
inline const QString kVrSideRight = QStringLiteral("right");

// A zero pose is shared, never copied: a pending pose target belongs to the very zero pose it was
// computed from, and a new grip press replaces the object.
using VrPoseRef = std::shared_ptr<const VrPoseMap>;

inline const Provider<std::shared_ptr<VrPageOwnership>> vrPageOwnershipProvider{
    "vrPageOwnership", [](Ref &) { return std::make_shared<VrPageOwnership>(); }};

// VR remote control switched on.
inline const StateProvider<bool> vrGlobalEnabledProvider{"vrGlobalEnabled", [](Ref &) { return false; }};
// A headset is connected.
inline const StateProvider<bool> vrClientConnectedProvider{"vrClientConnected", [](Ref &) { return false; }};
// The headset server is bound.
inline const StateProvider<bool> vrServerRunningProvider{"vrServerRunning", [](Ref &) { return false; }};
// Two connected arms are driven one hand each.
inline const StateProvider<bool> vrDualArmModeProvider{"vrDualArmMode", [](Ref &) { return true; }};

// "left" or "right".
inline const StateProvider<QString> vrActiveControllerProvider{"vrActiveController",
                                                               [](Ref &) { return kVrSideRight; }};

// When the last routed hand record arrived.
inline const StateProvider<std::optional<QDateTime>> vrLastReceivedTimeProvider{
    "vrLastReceivedTime", [](Ref &) { return std::optional<QDateTime>{}; }};

// Slots whose hold mode was switched on for VR ("enable_hold" answered).
inline const StateProvider<QMap<ArmSlot, bool>> vrDynamicModeActivatedBySlotProvider{
    "vrDynamicModeActivatedBySlot", [](Ref &) { return QMap<ArmSlot, bool>{}; }};

namespace detail {

template <class V> V vrSideEntry(const QMap<QString, V> &bySide, const QString &side)
{
    return bySide.value(side, V{});
}

} // namespace detail

inline const StateProvider<QMap<QString, bool>> vrIsFollowingBySideProvider{
    "vrIsFollowingBySide", [](Ref &) { return QMap<QString, bool>{}; }};
inline const FamilyProvider<QString, bool> vrIsFollowingProvider{
    "vrIsFollowing",
    [](Ref &ref, const QString &side) { return detail::vrSideEntry(ref.watch(vrIsFollowingBySideProvider), side); }};

inline const StateProvider<QMap<QString, bool>> vrTriggerHoldBySideProvider{
    "vrTriggerHoldBySide", [](Ref &) { return QMap<QString, bool>{}; }};
inline const FamilyProvider<QString, bool> vrTriggerHoldProvider{
    "vrTriggerHold",
    [](Ref &ref, const QString &side) { return detail::vrSideEntry(ref.watch(vrTriggerHoldBySideProvider), side); }};

inline const StateProvider<QMap<QString, VrPoseMap>> vrCurrentHandPosesProvider{
    "vrCurrentHandPoses", [](Ref &) { return QMap<QString, VrPoseMap>{}; }};
inline const FamilyProvider<QString, std::optional<VrPoseMap>> vrCurrentHandPoseProvider{
    "vrCurrentHandPose", [](Ref &ref, const QString &side) -> std::optional<VrPoseMap> {
        const QMap<QString, VrPoseMap> poses = ref.watch(vrCurrentHandPosesProvider);
        const auto found = poses.constFind(side);
        return found == poses.constEnd() ? std::nullopt : std::optional<VrPoseMap>(*found);
    }};

inline const StateProvider<QMap<QString, VrPoseRef>> vrZeroHandPosesProvider{
    "vrZeroHandPoses", [](Ref &) { return QMap<QString, VrPoseRef>{}; }};
inline const FamilyProvider<QString, VrPoseRef> vrZeroHandPoseProvider{
    "vrZeroHandPose",
    [](Ref &ref, const QString &side) { return detail::vrSideEntry(ref.watch(vrZeroHandPosesProvider), side); }};

inline const StateProvider<QMap<QString, VrPoseRef>> vrZeroEefPosesProvider{
    "vrZeroEefPoses", [](Ref &) { return QMap<QString, VrPoseRef>{}; }};
inline const FamilyProvider<QString, VrPoseRef> vrZeroEefPoseProvider{
    "vrZeroEefPose",
    [](Ref &ref, const QString &side) { return detail::vrSideEntry(ref.watch(vrZeroEefPosesProvider), side); }};

// The settable store behind `vrLastSentPoseProvider`: side to a map of the doubles "x", "y", "z"
// (metres, base frame) and "qx", "qy", "qz", "qw". A side without an entry has no pose.
inline const StateProvider<QMap<QString, QVariantMap>> vrLastSentPosesProvider{
    "vrLastSentPoses", [](Ref &) { return QMap<QString, QVariantMap>{}; }};

inline const FamilyProvider<QString, std::optional<QVariantMap>> vrLastSentPoseProvider{
    "vrLastSentPose", [](Ref &ref, const QString &side) -> std::optional<QVariantMap> {
        const QMap<QString, QVariantMap> poses = ref.watch(vrLastSentPosesProvider);
        const auto found = poses.constFind(side);
        return found == poses.constEnd() ? std::nullopt : std::optional<QVariantMap>(*found);
    }};

} // namespace kestrix
