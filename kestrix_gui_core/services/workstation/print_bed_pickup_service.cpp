/*
 * Builds the requests of the print bed pickup, from health and catalogues through readiness, scan
 * and pose estimate to plan and execution, and parses the replies into typed results. Each call is
 * a coroutine that awaits `_client` first, so a client failure skips the parsing. The pose
 * estimate, plan and execution share one base body that names session, printer and recipe. Nothing
 * is remembered between calls, so the caller has to carry these ids from step to step.
 */
#include "kestrix_gui_core/services/workstation/print_bed_pickup_service.h"

#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"
#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QNetworkAccessManager>
#include <QUrlQuery>

namespace kestrix {
namespace {

// The order matters, as the texts are told apart by position: refused address, unreadable reply,
// error status.
WorkstationServiceTexts pickupTexts()
{
    return {QStringLiteral("打印板取件服务地址无效"), QStringLiteral("打印板取件服务返回了非法响应"),
            QStringLiteral("打印板取件服务请求失败: HTTP ")};
}

const QString kHealthPath = QStringLiteral("/api/print-bed-pickup/health");
const QString kPrintersPath = QStringLiteral("/api/print-bed-pickup/printers");
const QString kRecipesPath = QStringLiteral("/api/print-bed-pickup/recipes");
const QString kCheckReadyPath = QStringLiteral("/api/print-bed-pickup/check-ready");
const QString kMarkReadyPath = QStringLiteral("/api/print-bed-pickup/mark-ready");
const QString kScanPath = QStringLiteral("/api/print-bed-pickup/scan");
const QString kEstimatePosePath = QStringLiteral("/api/print-bed-pickup/estimate-pose");
const QString kPlanPath = QStringLiteral("/api/print-bed-pickup/plan");
const QString kExecutePath = QStringLiteral("/api/print-bed-pickup/execute");

// One spelling of the key for the five bodies that carry it, each time with the value false; the
// pose estimate does not send it.
const QString kRobotBusy = QStringLiteral("robotBusy");

// The body of the requests that name a session, a printer and a recipe.
OrderedJsonObject sessionBody(const QString &sessionId, const QString &printerId, const QString &recipeId)
{
    // Callers insert their own keys afterwards, so these three come first in each body built from
    // this one.
    return OrderedJsonObject{
        {QStringLiteral("sessionId"), sessionId},
        {QStringLiteral("printerId"), printerId},
        {QStringLiteral("recipeId"), recipeId},
    };
}

} // namespace

// The template argument sets the exception type, so failures of the shared client can be told
// apart from those of other workstation services.
PrintBedPickupService::PrintBedPickupService(std::unique_ptr<QNetworkAccessManager> http,
                                             WorkstationServiceLimits limits)
    : _client(std::move(http), pickupTexts(), &workstationServiceFailure<PrintBedPickupServiceException>, limits)
{
}

QCoro::Task<PrintBedPickupHealth> PrintBedPickupService::fetchHealth(QString serviceBaseUrl)
{
    const QJsonObject reply = co_await _client.getObject(serviceBaseUrl, kHealthPath);
    co_return PrintBedPickupHealth::fromJson(reply);
}

QCoro::Task<PrintBedPickupPrintersCatalog> PrintBedPickupService::listPrinters(QString serviceBaseUrl)
{
    const QJsonObject reply = co_await _client.getObject(serviceBaseUrl, kPrintersPath);
    co_return PrintBedPickupPrintersCatalog::fromJson(reply);
}

QCoro::Task<PrintBedPickupRecipesCatalog> PrintBedPickupService::listRecipes(QString serviceBaseUrl,
                                                                             std::optional<QString> printerId)
{
    // No printer gives an empty query and so an unfiltered request; an empty string still counts
    // as a given printer.
    const QUrlQuery query =
        printerId ? WorkstationServiceClient::singleParameterQuery(QStringLiteral("printerId"), *printerId)
                  : QUrlQuery();
    const QJsonObject reply = co_await _client.getObject(serviceBaseUrl, kRecipesPath, query);
    co_return PrintBedPickupRecipesCatalog::fromJson(reply);
}

// Sent as a POST although it only asks, because the printer and the flag travel in the body. The
// reply has the same type as that of `markReady`, so a caller can handle both alike.
QCoro::Task<PrintBedPickupReadyCheck> PrintBedPickupService::checkReady(QString serviceBaseUrl, QString printerId)
{
    const OrderedJsonObject body{
        {QStringLiteral("printerId"), printerId},
        {kRobotBusy, false},
    };
    const QJsonObject reply = co_await _client.postObject(serviceBaseUrl, kCheckReadyPath, body.toJsonText());
    co_return PrintBedPickupReadyCheck::fromJson(reply);
}

QCoro::Task<PrintBedPickupReadyCheck> PrintBedPickupService::markReady(QString serviceBaseUrl, QString printerId)
{
    // `ready` is fixed to true, so this call can set the mark but not withdraw it. The note is
    // sent as an explicit null, which keeps its key in the body.
    const OrderedJsonObject body{
        {QStringLiteral("printerId"), printerId},
        {QStringLiteral("ready"), true},
        {QStringLiteral("note"), QJsonValue(QJsonValue::Null)},
        {kRobotBusy, false},
    };
    const QJsonObject reply = co_await _client.postObject(serviceBaseUrl, kMarkReadyPath, body.toJsonText());
    co_return PrintBedPickupReadyCheck::fromJson(reply);
}

// The two addresses have different roles: the request goes to `serviceBaseUrl`, while
// `deviceBaseUrl` is only data in the body.
QCoro::Task<PointCloudScanResult> PrintBedPickupService::startScan(QString serviceBaseUrl, QString deviceBaseUrl,
                                                                   QString printerId, QString recipeId,
                                                                   QString sessionHint)
{
    const OrderedJsonObject body{
        {QStringLiteral("printerId"), printerId},
        {QStringLiteral("recipeId"), recipeId},
        {QStringLiteral("deviceBaseUrl"), deviceBaseUrl},
        {kRobotBusy, false},
        {QStringLiteral("sessionId"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("sessionHint"), sessionHint},
    };
    const QJsonObject reply = co_await _client.postObject(serviceBaseUrl, kScanPath, body.toJsonText());
    co_return PointCloudScanResult::fromJson(reply);
}

QCoro::Task<PrintBedPickupPoseEstimateResult>
PrintBedPickupService::estimatePose(QString serviceBaseUrl, QString sessionId, QString printerId, QString recipeId)
{
    OrderedJsonObject body = sessionBody(sessionId, printerId, recipeId);
    // Appended to the three base keys, which makes a body of four.
    body.insert(QStringLiteral("cameraSource"), QStringLiteral("wrist"));
    const QJsonObject reply = co_await _client.postObject(serviceBaseUrl, kEstimatePosePath, body.toJsonText());
    co_return PrintBedPickupPoseEstimateResult::fromJson(reply);
}

QCoro::Task<PrintBedPickupPlanResult> PrintBedPickupService::plan(QString serviceBaseUrl, QString sessionId,
                                                                  QString printerId, QString recipeId,
                                                                  std::optional<AssemblyPoseMatrix> currentEefPose)
{
    OrderedJsonObject body = sessionBody(sessionId, printerId, recipeId);
    body.insert(kRobotBusy, false);
    // The key is present only when a pose is given: the body has four keys without it and five
    // with it.
    if (currentEefPose) {
        body.insert(QStringLiteral("currentEefPose"), poseMatrixJson(*currentEefPose));
    }
    const QJsonObject reply = co_await _client.postObject(serviceBaseUrl, kPlanPath, body.toJsonText());
    co_return PrintBedPickupPlanResult::fromJson(reply);
}

// No plan data is sent, only the ids and the flag, so the service has to find the plan from the
// session, printer and recipe.
QCoro::Task<PrintBedPickupPlanCandidate> PrintBedPickupService::execute(QString serviceBaseUrl, QString sessionId,
                                                                        QString printerId, QString recipeId)
{
    OrderedJsonObject body = sessionBody(sessionId, printerId, recipeId);
    body.insert(kRobotBusy, false);
    const QJsonObject reply = co_await _client.postObject(serviceBaseUrl, kExecutePath, body.toJsonText());
    // Unlike the other calls, this one parses a single nested record, the one under
    // `selectedPlan`, and not the whole reply.
    co_return WorkstationValueRules::record<PrintBedPickupPlanCandidate>(reply, QStringLiteral("selectedPlan"));
}

// The client is the only member used by the calls, so there is nothing else to shut down here.
void PrintBedPickupService::dispose()
{
    _client.dispose();
}

} // namespace kestrix
