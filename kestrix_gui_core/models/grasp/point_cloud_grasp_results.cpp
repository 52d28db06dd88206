/*
 * Builds the value structs of the point-cloud replies from parsed JSON objects. Each fromJson
 * starts from a default struct and assigns its members one after another through the shared
 * readers of WorkstationValueRules, so an exception from a reader leaves the caller without a
 * half-filled result. The order of the assignments is also the order of the checks and so decides
 * which of two bad keys is reported. Values are taken one at a time: neither counts against lists
 * nor the shape of a matrix is compared here.
 */
#include "kestrix_gui_core/models/grasp/point_cloud_grasp_results.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

namespace kestrix {
namespace {

using namespace WorkstationValueRules;

// The key is passed along with the value because a QJsonValue does not know its own name and an
// error has to state it.
QList<double> numberList(const QJsonObject &json, const QString &key)
{
    return parseDoubleList(json.value(key), key, ListElementRule::numbersOnly);
}

// Array elements become rows; other elements are skipped. A row holding anything but a number fails.
QList<QList<double>> matrixRows(const QJsonObject &transform)
{
    const QString key = QStringLiteral("matrix");
    QList<QList<double>> rows;
    const QJsonValue matrix = transform.value(key);
    // A missing or non-array matrix yields no rows instead of an error, so a fit result can exist
    // without a usable pose.
    if (!matrix.isArray()) {
        return rows;
    }
    for (const QJsonValue &row : matrix.toArray()) {
        // Skipped elements leave no gap: [[1, 0], "x", [0, 1]] gives two rows, and the second row
        // returned is the third element of the array. An index into the result is therefore not
        // always an index into the reply.
        if (row.isArray()) {
            rows.append(parseDoubleList(row, key, ListElementRule::numbersOnly));
        }
    }
    return rows;
}

// Separates an absent transform from a malformed one. Missing and null both give an empty object,
// in which later lookups find nothing, while a value of another type, such as 5 or an array, is
// reported under "finalTransform".
QJsonObject finalTransformOf(const QJsonObject &json)
{
    const QString key = QStringLiteral("finalTransform");
    const QJsonValue value = json.value(key);
    if (value.isObject()) {
        return value.toObject();
    }
    if (!value.isNull() && !value.isUndefined()) {
        failMissingOrInvalid(key);
    }
    return QJsonObject();
}

} // namespace

PointCloudGraspServiceHealth PointCloudGraspServiceHealth::fromJson(const QJsonObject &json)
{
    PointCloudGraspServiceHealth health;
    health.ok = flag(json, QStringLiteral("ok"));
    health.status = text(json, QStringLiteral("status"), QStringLiteral("unknown"));
    // Kept optional so that a service which does not report this differs from one that reports
    // false.
    health.open3dReady = optionalFlag(json, QStringLiteral("open3dReady"));
    health.message = optionalText(json, QStringLiteral("message"));
    return health;
}

PointCloudScanCaptureInfo PointCloudScanCaptureInfo::fromJson(const QJsonObject &json)
{
    PointCloudScanCaptureInfo capture;
    capture.captureIndex = requireInt(json, QStringLiteral("captureIndex"));
    capture.frameId = requireInt(json, QStringLiteral("frameId"));
    return capture;
}

PointCloudScanResult PointCloudScanResult::fromJson(const QJsonObject &json)
{
    PointCloudScanResult result;
    // The list is read ahead of the scalar keys, so an error raised in it comes before one about
    // sessionId.
    result.captures = recordList<PointCloudScanCaptureInfo>(json, QStringLiteral("captures"));
    result.sessionId = text(json, QStringLiteral("sessionId"));
    result.captureCount = requireInt(json, QStringLiteral("captureCount"));
    return result;
}

PointCloudReconstructionResult PointCloudReconstructionResult::fromJson(const QJsonObject &json)
{
    PointCloudReconstructionResult result;
    result.sessionId = text(json, QStringLiteral("sessionId"));
    result.scenePath = text(json, QStringLiteral("scenePath"));
    result.generatedAt = text(json, QStringLiteral("generatedAt"));
    result.pointCount = requireInt(json, QStringLiteral("pointCount"));
    result.captureCount = requireInt(json, QStringLiteral("captureCount"));
    return result;
}

PointCloudClusterInfo PointCloudClusterInfo::fromJson(const QJsonObject &json)
{
    PointCloudClusterInfo cluster;
    cluster.rank = requireInt(json, QStringLiteral("rank"));
    // The return value is dropped on purpose; the call stays for its check alone.
    requireInt(json, QStringLiteral("clusterId")); // must be valid; the rank is the identity
    cluster.pointCount = requireInt(json, QStringLiteral("pointCount"));
    cluster.centroidXyz = numberList(json, QStringLiteral("centroidXyz"));
    cluster.extentXyz = numberList(json, QStringLiteral("extentXyz"));
    cluster.path = text(json, QStringLiteral("path"));
    return cluster;
}

PointCloudSegmentationResult PointCloudSegmentationResult::fromJson(const QJsonObject &json)
{
    PointCloudSegmentationResult result;
    result.clusters = recordList<PointCloudClusterInfo>(json, QStringLiteral("clusters"));
    result.sessionId = text(json, QStringLiteral("sessionId"));
    result.generatedAt = text(json, QStringLiteral("generatedAt"));
    result.sceneSegmentedPath = text(json, QStringLiteral("sceneSegmentedPath"));
    result.clusterCount = requireInt(json, QStringLiteral("clusterCount"));
    return result;
}

PointCloudPoseFitResult PointCloudPoseFitResult::fromJson(const QJsonObject &json)
{
    PointCloudPoseFitResult result;
    // Fetched once and first, because both the matrix and the translation at the end come out of
    // this nested object, not out of the reply's top level.
    const QJsonObject transform = finalTransformOf(json);
    result.matrix = matrixRows(transform);
    result.sessionId = text(json, QStringLiteral("sessionId"));
    requireInt(json, QStringLiteral("clusterRank")); // must be valid; the caller knows the rank it asked for
    result.targetClusterPath = text(json, QStringLiteral("targetClusterPath"));
    result.finalFitness = requireDouble(json, QStringLiteral("finalFitness"));
    result.finalInlierRmse = requireDouble(json, QStringLiteral("finalInlierRmse"));
    result.translationXyz = numberList(transform, QStringLiteral("translationXyz"));
    return result;
}

} // namespace kestrix
