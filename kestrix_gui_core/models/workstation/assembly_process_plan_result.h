#pragma once

#include "kestrix_gui_core/models/workstation/assembly_part_spec.h"
#include "kestrix_gui_core/models/workstation/assembly_plan_candidate.h"
#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"
#include "kestrix_gui_core/models/workstation/assembly_process_spec.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The service's plan for one assembly process: the chosen grasp-and-place plan (none when it found none), the
// other candidates and how many were rejected for which reason. Immutable value.
namespace kestrix {

struct AssemblyProcessPlanResult {
    QList<AssemblyPlanCandidate> alternativePlans;
    QString sessionId;
    std::optional<QString> partId;
    std::optional<QString> processId;
    std::optional<QString> cameraSource;
    QStringList sequence;
    AssemblyPoseInfo objectPose;
    AssemblyPoseInfo targetObjectPose;
    std::optional<AssemblyPlanCandidate> selectedPlan;
    QMap<QString, qint64> rejectSummary;
    std::optional<QJsonObject> framesForVisualization;
    AssemblyPartSpec part;
    AssemblyProcessSpec process;
    bool placePoseOverrideApplied = false;

    static AssemblyProcessPlanResult fromJson(const QJsonObject &json);
};

} // namespace kestrix
