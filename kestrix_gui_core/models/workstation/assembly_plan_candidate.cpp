/*
 * Fills one plan from JSON, one key per field. Numbers, flags and most poses end up as plain
 * values, while the fields declared std::optional keep the difference between a value that was not
 * given and one that is zero or false. An accepted and a rejected plan are read the same way, so
 * `accepted` must be consulted before the poses are used.
 */
#include "kestrix_gui_core/models/workstation/assembly_plan_candidate.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

AssemblyPlanCandidate AssemblyPlanCandidate::fromJson(const QJsonObject &json)
{
    AssemblyPlanCandidate plan;
    plan.graspFrameId = optionalText(json, QStringLiteral("graspFrameId"));
    plan.graspFrameLabel = text(json, QStringLiteral("graspFrameLabel"));
    plan.symmetryDeg = requireDouble(json, QStringLiteral("symmetryDeg"));
    plan.accepted = flag(json, QStringLiteral("accepted"));
    plan.rejectReasons = parseStringList(json.value(QStringLiteral("rejectReasons")));
    plan.score = requireDouble(json, QStringLiteral("score"));
    // Three outcomes are possible: true, false and not stated. A test of the optional itself only
    // tells whether there was an answer, not whether the pose is reachable.
    plan.ikReachable = optionalFlag(json, QStringLiteral("ikReachable"));
    plan.ikError = optionalNumber(json, QStringLiteral("ikError"));
    plan.gripperWidthMm = requireDouble(json, QStringLiteral("gripperWidthMm"));
    plan.graspPose = AssemblyPoseInfo::at(json, QStringLiteral("graspPose"));
    plan.graspPointPose = AssemblyPoseInfo::at(json, QStringLiteral("graspPointPose"));
    plan.pregraspPose = AssemblyPoseInfo::at(json, QStringLiteral("pregraspPose"));
    plan.liftPose = AssemblyPoseInfo::at(json, QStringLiteral("liftPose"));
    plan.preplacePose = AssemblyPoseInfo::at(json, QStringLiteral("preplacePose"));
    plan.placePose = AssemblyPoseInfo::at(json, QStringLiteral("placePose"));
    // The one pose read as optional; code that walks through the poses in order has to test it
    // before use.
    plan.insertionPose = AssemblyPoseInfo::optionalAt(json, QStringLiteral("insertionPose"));
    plan.retreatPose = AssemblyPoseInfo::at(json, QStringLiteral("retreatPose"));
    return plan;
}

} // namespace kestrix
