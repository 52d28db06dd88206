/*
 * Reads a planning reply into one value in a single pass. Plain fields go through the shared value
 * rules, while poses, plans, the part and the process are read as their own types. Nothing is
 * cross-checked between the fields, so the result mirrors what the service sent.
 */
#include "kestrix_gui_core/models/workstation/assembly_process_plan_result.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

AssemblyProcessPlanResult AssemblyProcessPlanResult::fromJson(const QJsonObject &json)
{
    AssemblyProcessPlanResult result;
    result.alternativePlans = recordList<AssemblyPlanCandidate>(json, QStringLiteral("alternativePlans"));
    result.sessionId = text(json, QStringLiteral("sessionId"));
    result.partId = optionalText(json, QStringLiteral("partId"));
    result.processId = optionalText(json, QStringLiteral("processId"));
    result.cameraSource = optionalText(json, QStringLiteral("cameraSource"));
    result.sequence = parseStringList(json.value(QStringLiteral("sequence")));
    // A reply without poses still parses, leaving an empty matrix, so squareMatrix() has to be
    // tested before either pose is used. If both hold the wrong kind, the error names objectPose,
    // which is read first.
    result.objectPose = AssemblyPoseInfo::at(json, QStringLiteral("objectPose"));
    result.targetObjectPose = AssemblyPoseInfo::at(json, QStringLiteral("targetObjectPose"));
    // Stored apart from alternativePlans and not looked up there, so code that wants every
    // candidate has to visit both.
    result.selectedPlan = recordOrNone<AssemblyPlanCandidate>(json, QStringLiteral("selectedPlan"));
    result.rejectSummary = parseIntMap(json.value(QStringLiteral("rejectSummary")));
    result.framesForVisualization = object(json, QStringLiteral("framesForVisualization"));
    result.part = record<AssemblyPartSpec>(json, QStringLiteral("part"));
    result.process = record<AssemblyProcessSpec>(json, QStringLiteral("process"));
    result.placePoseOverrideApplied = flag(json, QStringLiteral("placePoseOverrideApplied"));
    return result;
}

} // namespace kestrix
