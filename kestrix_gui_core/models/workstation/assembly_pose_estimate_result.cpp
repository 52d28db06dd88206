/*
 * Fills a pose estimate from JSON, one key per field, with the object's pose and the part record
 * read by their own types. The one derived field is the requested cluster rank, which borrows the
 * value of clusterRank when the reply does not give it. Reading has no side effects and keeps
 * nothing between calls.
 */
#include "kestrix_gui_core/models/workstation/assembly_pose_estimate_result.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {
namespace {

using namespace WorkstationValueRules;

// The requested rank, or the rank used when no request is stated. {"clusterRank": 2} gives 2,
// while a requestedClusterRank of 0 beside it gives 0, as zero is a value and not a gap.
qint64 requestedClusterRankOf(const QJsonObject &json)
{
    const QString key = QStringLiteral("requestedClusterRank");
    QJsonValue value = json.value(key);
    // Both tests are needed: an absent key gives an undefined value, for which isNull() is false.
    if (value.isNull() || value.isUndefined()) {
        value = json.value(QStringLiteral("clusterRank"));
    }
    // The helper is given the key requestedClusterRank even when the value came from clusterRank.
    return requireIntValue(value, key);
}

} // namespace

AssemblyPoseEstimateResult AssemblyPoseEstimateResult::fromJson(const QJsonObject &json)
{
    AssemblyPoseEstimateResult result;
    result.sessionId = text(json, QStringLiteral("sessionId"));
    result.partId = optionalText(json, QStringLiteral("partId"));
    result.cameraSource = optionalText(json, QStringLiteral("cameraSource"));
    result.requestedClusterRank = requestedClusterRankOf(json);
    // Read directly, without a fallback: a reply that has only requestedClusterRank does not
    // supply this field.
    result.clusterRank = requireInt(json, QStringLiteral("clusterRank"));
    result.autoSelectedCluster = flag(json, QStringLiteral("autoSelectedCluster"));
    // Optional, so that no count given stays distinct from zero candidates evaluated.
    result.clusterCandidatesEvaluated = optionalWholeNumber(json, QStringLiteral("clusterCandidatesEvaluated"));
    result.requestedDetectionMode = optionalText(json, QStringLiteral("requestedDetectionMode"));
    result.poseSource = text(json, QStringLiteral("poseSource"));
    result.coarsePoseProvider = optionalText(json, QStringLiteral("coarsePoseProvider"));
    result.coarsePoseProviderReady = flag(json, QStringLiteral("coarsePoseProviderReady"));
    result.poseFallback = optionalText(json, QStringLiteral("poseFallback"));
    // Kept as a raw JSON object; none of its keys are interpreted here.
    result.providerDebug = object(json, QStringLiteral("providerDebug"));
    result.objectPose = AssemblyPoseInfo::at(json, QStringLiteral("objectPose"));
    result.confidence = requireDouble(json, QStringLiteral("confidence"));
    result.fitness = requireDouble(json, QStringLiteral("fitness"));
    result.rmse = requireDouble(json, QStringLiteral("rmse"));
    result.modelCloudPath = optionalText(json, QStringLiteral("modelCloudPath"));
    result.modelMeshPath = optionalText(json, QStringLiteral("modelMeshPath"));
    result.alignedModelPath = optionalText(json, QStringLiteral("alignedModelPath"));
    result.targetClusterPath = optionalText(json, QStringLiteral("targetClusterPath"));
    result.resultPath = optionalText(json, QStringLiteral("resultPath"));
    result.part = record<AssemblyPartSpec>(json, QStringLiteral("part"));
    return result;
}

} // namespace kestrix
