#pragma once

#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// One grasp-and-place plan of the service: the poses the arm passes through, in the arm's base frame, and why
// the planner accepted or rejected it. Immutable value.
namespace kestrix {

struct AssemblyPlanCandidate {
    std::optional<QString> graspFrameId;
    QString graspFrameLabel;
    double symmetryDeg = 0.0;
    bool accepted = false;
    QStringList rejectReasons;
    double score = 0.0;
    std::optional<bool> ikReachable;
    std::optional<double> ikError;
    double gripperWidthMm = 0.0;
    AssemblyPoseInfo graspPose;
    AssemblyPoseInfo graspPointPose;
    AssemblyPoseInfo pregraspPose;
    AssemblyPoseInfo liftPose;
    AssemblyPoseInfo preplacePose;
    AssemblyPoseInfo placePose;
    std::optional<AssemblyPoseInfo> insertionPose; // none for processes without insertion
    AssemblyPoseInfo retreatPose;

    static AssemblyPlanCandidate fromJson(const QJsonObject &json);
};

} // namespace kestrix
