#pragma once

#include "kestrix_gui_core/providers/provider_container.h"

#include <QMap>
#include <QString>
#include <QVariantMap>

#include <optional>

// What VR teleoperation shares with the 3D view: which hand controller is tracked and the last
// pose target accepted for sending per side. Empty until the VR subsystem writes them.

namespace kestrix {

inline const QString kVrSideLeft = QStringLiteral("left");
inline const QString kVrSideRight = QStringLiteral("right");

// "left" or "right".
inline const StateProvider<QString> vrActiveControllerProvider{"vrActiveController",
                                                               [](Ref &) { return kVrSideRight; }};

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
