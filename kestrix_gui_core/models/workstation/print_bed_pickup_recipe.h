#pragma once

#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// One way of taking a printed part off a printer's bed and putting it down at the outfeed. Immutable value.
namespace kestrix {

struct PrintBedPickupRecipe {
    QString recipeId;
    QString displayName;
    std::optional<QString> recipePath;
    std::optional<QString> printerId;
    QString partId;
    std::optional<QString> cameraSource;
    QString layoutMode; // "single_part_single_pick" when missing
    std::optional<QJsonObject> scanPreset;
    QStringList pickupGraspFrameIds;
    double bedClearanceMm = 0.0;
    QString detachMode; // "cool_then_direct_pick" when missing
    AssemblyPoseInfo outfeedPoseInBase;
    bool requirePickupReady = true; // off only when the service says false

    static PrintBedPickupRecipe fromJson(const QJsonObject &json);
};

} // namespace kestrix
