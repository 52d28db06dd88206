/*
 * Builds the requests for the assembly endpoints and turns each JSON reply into a typed result. A
 * call forms its query or ordered body, awaits `_client` and hands the reply object to the result
 * type's `fromJson`, so a failure in the client leaves the coroutine before any parsing. No
 * session is kept between calls: the caller passes the session, part and process ids each time
 * they are needed.
 */
#include "kestrix_gui_core/services/workstation/assembly_service.h"

#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QNetworkAccessManager>
#include <QUrlQuery>

namespace kestrix {
namespace {

// The texts go by position: refused address, unreadable reply, then the start of the error status
// text.
WorkstationServiceTexts assemblyTexts()
{
    return {QStringLiteral("装配服务地址无效"), QStringLiteral("装配服务返回了非法响应"),
            QStringLiteral("装配服务请求失败: HTTP ")};
}

// The health endpoint is the workstation service's one, shared with the grasp client.
const QString kHealthPath = QStringLiteral("/api/point-cloud-grasp/health");
const QString kPartsPath = QStringLiteral("/api/assembly/parts");
const QString kProcessesPath = QStringLiteral("/api/assembly/processes");
const QString kEstimatePosePath = QStringLiteral("/api/assembly/estimate-pose");
const QString kPlanProcessPath = QStringLiteral("/api/assembly/plan-process");

// Shared by the pose estimate and the plan, so both requests name the same camera.
const QString kWristCamera = QStringLiteral("wrist");

} // namespace

// The failure function is what makes the shared client report errors as this service's own
// exception type.
AssemblyService::AssemblyService(std::unique_ptr<QNetworkAccessManager> http, WorkstationServiceLimits limits)
    : _client(std::move(http), assemblyTexts(), &workstationServiceFailure<AssemblyServiceException>, limits)
{
}

// The address is taken by value, as in the other calls, because the coroutine may still be
// suspended when the caller's string is gone.
QCoro::Task<AssemblyServiceHealth> AssemblyService::fetchHealth(QString serviceBaseUrl)
{
    const QJsonObject reply = co_await _client.getObject(serviceBaseUrl, kHealthPath);
    co_return AssemblyServiceHealth::fromJson(reply);
}

QCoro::Task<AssemblyPartsCatalog> AssemblyService::listParts(QString serviceBaseUrl)
{
    const QJsonObject reply = co_await _client.getObject(serviceBaseUrl, kPartsPath);
    co_return AssemblyPartsCatalog::fromJson(reply);
}

QCoro::Task<AssemblyProcessesCatalog> AssemblyService::listProcesses(QString serviceBaseUrl,
                                                                     std::optional<QString> partId)
{
    // Without a part the query stays empty. An empty string still counts as a given part and takes
    // the first branch.
    const QUrlQuery query =
        partId ? WorkstationServiceClient::singleParameterQuery(QStringLiteral("partId"), *partId) : QUrlQuery();
    const QJsonObject reply = co_await _client.getObject(serviceBaseUrl, kProcessesPath, query);
    co_return AssemblyProcessesCatalog::fromJson(reply);
}

QCoro::Task<AssemblyPoseEstimateResult> AssemblyService::estimatePose(QString serviceBaseUrl, QString sessionId,
                                                                      QString partId, qint64 clusterRank)
{
    // `autoSelectCluster` is true whatever rank is passed, and `detectionMode` is sent as an
    // explicit null rather than left out.
    const OrderedJsonObject body{
        {QStringLiteral("sessionId"), sessionId},       {QStringLiteral("partId"), partId},
        {QStringLiteral("clusterRank"), clusterRank},   {QStringLiteral("autoSelectCluster"), true},
        {QStringLiteral("cameraSource"), kWristCamera}, {QStringLiteral("detectionMode"), QJsonValue(QJsonValue::Null)},
    };
    const QJsonObject reply = co_await _client.postObject(serviceBaseUrl, kEstimatePosePath, body.toJsonText());
    co_return AssemblyPoseEstimateResult::fromJson(reply);
}

QCoro::Task<AssemblyProcessPlanResult> AssemblyService::planProcess(QString serviceBaseUrl, QString sessionId,
                                                                    QString processId, QString partId,
                                                                    std::optional<AssemblyPoseMatrix> currentEefPose,
                                                                    std::optional<AssemblyPoseMatrix> placePoseOverride)
{
    OrderedJsonObject body{
        {QStringLiteral("sessionId"), sessionId},
        {QStringLiteral("processId"), processId},
        {QStringLiteral("partId"), partId},
        {QStringLiteral("cameraSource"), kWristCamera},
    };
    // An absent pose leaves its key out instead of sending null: with only `placePoseOverride`
    // given, the body has five keys, the four fixed ones and that one.
    if (currentEefPose) {
        body.insert(QStringLiteral("currentEefPose"), poseMatrixJson(*currentEefPose));
    }
    if (placePoseOverride) {
        body.insert(QStringLiteral("placePoseOverride"), poseMatrixJson(*placePoseOverride));
    }
    const QJsonObject reply = co_await _client.postObject(serviceBaseUrl, kPlanProcessPath, body.toJsonText());
    co_return AssemblyProcessPlanResult::fromJson(reply);
}

void AssemblyService::dispose()
{
    _client.dispose();
}

} // namespace kestrix
