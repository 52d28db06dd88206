/*
 * Reads a pose estimate for a printed part: where the pose came from, the pose with its match
 * figures, then the scene, plate and model data behind it. The pose goes through AssemblyPoseInfo,
 * so bad elements in it fail the whole reply. The figures are only stored; no threshold is applied
 * here.
 */
#include "kestrix_gui_core/models/workstation/print_bed_pickup_pose_estimate_result.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {

using namespace WorkstationValueRules;

PrintBedPickupPoseEstimateResult PrintBedPickupPoseEstimateResult::fromJson(const QJsonObject &json)
{
    PrintBedPickupPoseEstimateResult result;
    result.sessionId = text(json, QStringLiteral("sessionId"));
    result.printerId = optionalText(json, QStringLiteral("printerId"));
    result.recipeId = optionalText(json, QStringLiteral("recipeId"));
    result.partId = optionalText(json, QStringLiteral("partId"));
    result.cameraSource = optionalText(json, QStringLiteral("cameraSource"));
    result.poseSource = optionalText(json, QStringLiteral("poseSource"));
    result.coarsePoseProvider = optionalText(json, QStringLiteral("coarsePoseProvider"));
    // A missing key reads as true, matching the member's initial value; flag() would turn silence
    // into "not ready". The field of the same name in AssemblyPoseEstimateResult starts at false,
    // so the two defaults must not be mixed up.
    result.coarsePoseProviderReady = flagDefaultOn(json, QStringLiteral("coarsePoseProviderReady"));
    result.poseFallback = optionalText(json, QStringLiteral("poseFallback"));
    // May be empty even beside good figures: a null pose with a confidence of 0.9 still parses, so
    // confidence alone doesn't prove there is a pose to move to.
    result.objectPose = AssemblyPoseInfo::at(json, QStringLiteral("objectPose"));
    result.confidence = requireDouble(json, QStringLiteral("confidence"));
    result.fitness = requireDouble(json, QStringLiteral("fitness"));
    result.rmse = requireDouble(json, QStringLiteral("rmse"));
    result.clusterRank = requireInt(json, QStringLiteral("clusterRank"));
    // A plain text, unlike the other paths, so its absence can't be told from the type.
    result.scenePath = text(json, QStringLiteral("scenePath"));
    result.sceneSegmentedPath = optionalText(json, QStringLiteral("sceneSegmentedPath"));
    // No fixed length is enforced here; check the size before taking bounds from it.
    result.buildPlateRoi = lenientNumberList(json, QStringLiteral("buildPlateRoi"));
    result.buildPlateFilter = object(json, QStringLiteral("buildPlateFilter"));
    // Stored as text; nothing is opened or tested for existence, and the paths refer to the
    // workstation's disk, not this one's.
    result.modelCloudPath = optionalText(json, QStringLiteral("modelCloudPath"));
    result.modelMeshPath = optionalText(json, QStringLiteral("modelMeshPath"));
    result.alignedModelPath = optionalText(json, QStringLiteral("alignedModelPath"));
    result.targetClusterPath = optionalText(json, QStringLiteral("targetClusterPath"));
    result.resultPath = optionalText(json, QStringLiteral("resultPath"));
    result.part = record<AssemblyPartSpec>(json, QStringLiteral("part"));
    return result;
}

} // namespace kestrix
