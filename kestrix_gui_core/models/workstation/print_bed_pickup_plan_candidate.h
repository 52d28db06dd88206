#pragma once

#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// One pickup plan of the service: the poses the arm passes through from the bed to the outfeed, in the arm's
// base frame, and why the planner accepted or rejected it. Immutable value.
namespace kestrix {

struct PrintBedPickupPlanCandidate {
    std::optional<QString> graspFrameId;
    QString graspFrameLabel;
    double symmetryDeg = 0.0;
    bool accepted = false;
    QStringList rejectReasons;
    double score = 0.0;
    std::optional<bool> ikReachable;
    std::optional<double> ikError;
    double gripperWidthMm = 0.0;
    AssemblyPoseInfo pregraspPose;
    AssemblyPoseInfo graspPose;
    AssemblyPoseInfo graspPointPose;
    AssemblyPoseInfo initialLiftPose;
    AssemblyPoseInfo clearPrinterPose;
    AssemblyPoseInfo outfeedPreplacePose;
    AssemblyPoseInfo outfeedPlacePose;
    AssemblyPoseInfo retreatPose;

    static PrintBedPickupPlanCandidate fromJson(const QJsonObject &json);
};

} // namespace kestrix
