/*
 * Reads one candidate: its grasp, the planner's verdict and the poses of the motion. The verdict
 * and the poses are taken separately, so a rejected candidate can still carry poses, and an
 * accepted one isn't checked for having them.
 */
#include "kestrix_gui_core/models/workstation/print_bed_pickup_plan_candidate.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

PrintBedPickupPlanCandidate PrintBedPickupPlanCandidate::fromJson(const QJsonObject &json)
{
    PrintBedPickupPlanCandidate plan;
    plan.graspFrameId = optionalText(json, QStringLiteral("graspFrameId"));
    plan.graspFrameLabel = text(json, QStringLiteral("graspFrameLabel"));
    plan.symmetryDeg = requireDouble(json, QStringLiteral("symmetryDeg"));
    // Nothing ties this flag to rejectReasons; an empty list doesn't turn a rejected plan into an
    // accepted one.
    plan.accepted = flag(json, QStringLiteral("accepted"));
    plan.rejectReasons = parseStringList(json.value(QStringLiteral("rejectReasons")));
    plan.score = requireDouble(json, QStringLiteral("score"));
    plan.ikReachable = optionalFlag(json, QStringLiteral("ikReachable"));
    // Optional so that an error of 0.0 stays distinct from no figure at all.
    plan.ikError = optionalNumber(json, QStringLiteral("ikError"));
    plan.gripperWidthMm = requireDouble(json, QStringLiteral("gripperWidthMm"));
    // Each of the eight poses may be absent or null without failing the candidate. A null
    // retreatPose, for example, leaves that one empty beside seven filled ones, so test
    // squareMatrix() per pose before moving. A pose of the wrong kind does fail, under its own
    // key.
    plan.pregraspPose = AssemblyPoseInfo::at(json, QStringLiteral("pregraspPose"));
    plan.graspPose = AssemblyPoseInfo::at(json, QStringLiteral("graspPose"));
    plan.graspPointPose = AssemblyPoseInfo::at(json, QStringLiteral("graspPointPose"));
    plan.initialLiftPose = AssemblyPoseInfo::at(json, QStringLiteral("initialLiftPose"));
    plan.clearPrinterPose = AssemblyPoseInfo::at(json, QStringLiteral("clearPrinterPose"));
    plan.outfeedPreplacePose = AssemblyPoseInfo::at(json, QStringLiteral("outfeedPreplacePose"));
    plan.outfeedPlacePose = AssemblyPoseInfo::at(json, QStringLiteral("outfeedPlacePose"));
    plan.retreatPose = AssemblyPoseInfo::at(json, QStringLiteral("retreatPose"));
    return plan;
}

} // namespace kestrix
