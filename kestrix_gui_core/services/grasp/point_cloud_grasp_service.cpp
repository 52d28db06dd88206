/*
 * Talks to the point cloud grasp service over HTTP: a health query, a scan, and the reconstruct,
 * segment and fit steps on a session. Each request method sends its call through the one shared
 * client, waits for the JSON object that comes back and converts it to a typed result. The service
 * address and the session id are passed in on every call that needs them, so the caller carries
 * the id from step to step.
 */
#include "kestrix_gui_core/services/grasp/point_cloud_grasp_service.h"

#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QJsonArray>
#include <QNetworkAccessManager>

namespace kestrix {
namespace {

// Filled by position, so the order has to match the members of WorkstationServiceTexts: invalid
// address, illegal reply, failed request.
WorkstationServiceTexts graspTexts()
{
    return {QStringLiteral("点云抓取服务地址无效"), QStringLiteral("点云抓取服务返回了非法响应"),
            QStringLiteral("点云抓取服务请求失败: HTTP ")};
}

// Keeps the order of the numbers; an empty list gives an empty array.
QJsonArray numberArray(const QList<double> &numbers)
{
    QJsonArray array;
    for (const double number : numbers) {
        array.append(number);
    }
    return array;
}

const QString kHealthPath = QStringLiteral("/api/point-cloud-grasp/health");
const QString kScanPath = QStringLiteral("/api/point-cloud-grasp/scan");
const QString kReconstructPath = QStringLiteral("/api/point-cloud-grasp/reconstruct");
const QString kSegmentPath = QStringLiteral("/api/point-cloud-grasp/segment");
const QString kFitPath = QStringLiteral("/api/point-cloud-grasp/fit");

} // namespace

// Ownership of the network manager moves through here into the client, so the caller must not
// count on its own pointer afterwards.
PointCloudGraspService::PointCloudGraspService(std::unique_ptr<QNetworkAccessManager> http,
                                               WorkstationServiceLimits limits)
    : _client(std::move(http), graspTexts(), &workstationServiceFailure<PointCloudGraspException>, limits)
{
}

// The coroutines here take their arguments by value, because the frame then holds its own copies
// while the reply is awaited; references could dangle once the caller has moved on.
QCoro::Task<PointCloudGraspServiceHealth> PointCloudGraspService::fetchHealth(QString serviceBaseUrl)
{
    const QJsonObject reply = co_await _client.getObject(serviceBaseUrl, kHealthPath);
    // An exception from the request or from the conversion is not caught here, so it reaches
    // whoever awaits the task. The other calls behave alike.
    co_return PointCloudGraspServiceHealth::fromJson(reply);
}

QCoro::Task<PointCloudScanResult> PointCloudGraspService::startScan(QString serviceBaseUrl, QString deviceBaseUrl,
                                                                    QString sessionHint, qint64 count,
                                                                    double intervalSeconds, double settleSeconds,
                                                                    std::optional<QString> sessionId)
{
    // Without a session id the key is still sent, with a JSON null as its value. checkHealth is
    // fixed to true and is no choice of the caller.
    const OrderedJsonObject body{
        {QStringLiteral("deviceBaseUrl"), deviceBaseUrl},
        {QStringLiteral("sessionId"), sessionId ? QJsonValue(*sessionId) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("sessionHint"), sessionHint},
        {QStringLiteral("count"), count},
        {QStringLiteral("intervalSeconds"), intervalSeconds},
        {QStringLiteral("settleSeconds"), settleSeconds},
        {QStringLiteral("checkHealth"), true},
    };
    const QJsonObject reply = co_await _client.postObject(serviceBaseUrl, kScanPath, body.toJsonText());
    co_return PointCloudScanResult::fromJson(reply);
}

QCoro::Task<PointCloudReconstructionResult> PointCloudGraspService::reconstruct(QString serviceBaseUrl,
                                                                                QString sessionId,
                                                                                QList<double> gripperExclusionBoxMm,
                                                                                bool removeTablePlane)
{
    // Clipping and normal estimation are always requested; the caller decides only on the box and
    // the table plane. The box goes out with as many numbers as it was given.
    const OrderedJsonObject body{
        {QStringLiteral("sessionId"), sessionId},
        {QStringLiteral("clipGripperPoints"), true},
        {QStringLiteral("gripperExclusionBoxMm"), numberArray(gripperExclusionBoxMm)},
        {QStringLiteral("removeTablePlane"), removeTablePlane},
        {QStringLiteral("estimateNormals"), true},
    };
    const QJsonObject reply = co_await _client.postObject(serviceBaseUrl, kReconstructPath, body.toJsonText());
    co_return PointCloudReconstructionResult::fromJson(reply);
}

QCoro::Task<PointCloudSegmentationResult> PointCloudGraspService::segment(QString serviceBaseUrl, QString sessionId,
                                                                          bool removeTablePlane, double voxelSizeMm)
{
    // The cluster distance and the region are constants, so they do not follow the voxel size: 2.0
    // and 5.0 both go out with a clusterEpsMm of 14.0.
    const OrderedJsonObject body{
        {QStringLiteral("sessionId"), sessionId},
        {QStringLiteral("estimateNormals"), true},
        {QStringLiteral("removeTablePlane"), removeTablePlane},
        {QStringLiteral("voxelSizeMm"), voxelSizeMm},
        {QStringLiteral("clusterEpsMm"), 14.0},
        {QStringLiteral("roi"), QJsonArray{0.1, 0.7, -0.3, 0.42, 0.0, 0.3}},
    };
    const QJsonObject reply = co_await _client.postObject(serviceBaseUrl, kSegmentPath, body.toJsonText());
    co_return PointCloudSegmentationResult::fromJson(reply);
}

QCoro::Task<PointCloudPoseFitResult> PointCloudGraspService::fit(QString serviceBaseUrl, QString sessionId,
                                                                 QString modelPath, qint64 clusterRank)
{
    // The model goes out as a path, not as file contents, so it has to be one the service can
    // resolve.
    const OrderedJsonObject body{
        {QStringLiteral("sessionId"), sessionId},
        {QStringLiteral("modelPath"), modelPath},
        {QStringLiteral("clusterRank"), clusterRank},
    };
    const QJsonObject reply = co_await _client.postObject(serviceBaseUrl, kFitPath, body.toJsonText());
    co_return PointCloudPoseFitResult::fromJson(reply);
}

void PointCloudGraspService::dispose()
{
    // Every request goes through this client, so disposing it is all that is done here.
    _client.dispose();
}

} // namespace kestrix
