#pragma once

#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// One printer station the arm serves: where the station and its build plate stand in the arm's base frame,
// where the arm may not go and how the printer tells that a print may be taken. Immutable value.
namespace kestrix {

struct PrintBedPickupPrinterProfile {
    QString printerId;
    QString printerModel;
    std::optional<QString> profilePath;
    AssemblyPoseInfo stationFrameInBase;
    AssemblyPoseInfo buildPlateFrameAtPickupInBase;
    QList<double> buildPlateBoundsMm;
    QList<QJsonObject> observationPoses;
    QList<QJsonObject> pickupNoGoZonesInBase;
    std::optional<QJsonObject> pickupReadySignal;
    std::optional<QJsonObject> cooldownThresholds;
    std::optional<QJsonObject> expectedParkState;
    AssemblyPoseInfo clearPrinterPoseInBase;

    static PrintBedPickupPrinterProfile fromJson(const QJsonObject &json);
};

} // namespace kestrix
