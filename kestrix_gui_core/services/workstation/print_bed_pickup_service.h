#pragma once

#include "kestrix_gui_core/models/grasp/point_cloud_grasp_results.h"
#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_catalogs.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_health.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_plan_candidate.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_plan_result.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_pose_estimate_result.h"
#include "kestrix_gui_core/models/workstation/print_bed_pickup_ready_check.h"
#include "kestrix_gui_core/services/workstation/workstation_service_client.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kestrix {

// A failure of the print-bed pickup service client, with the one text the operator reads.
class PrintBedPickupServiceException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

// The client of the print-bed pickup endpoints of the local workstation service: printer stations and recipes,
// the printer's ready gate, the bed scan, the part's pose, the pickup plan and the start of an execution. It
// only asks and reads; the base address is an argument of every call. The arm is never reported busy
// ("robotBusy" false): the page runs one action at a time. Fails with PrintBedPickupServiceException for a
// refused address ("打印板取件服务地址无效", nothing sent), an unreadable 2xx reply or an error status; with
// FormatException for a reply that breaks a key's rule; the HTTP layer's errors pass through. Lives on the UI
// thread; calls may overlap; owned by printBedPickupServiceProvider.
class PrintBedPickupService {
public:
    explicit PrintBedPickupService(std::unique_ptr<QNetworkAccessManager> http, WorkstationServiceLimits limits = {});

    QCoro::Task<PrintBedPickupHealth> fetchHealth(QString serviceBaseUrl);
    QCoro::Task<PrintBedPickupPrintersCatalog> listPrinters(QString serviceBaseUrl);
    // Only the recipes of `printerId` when one is given.
    QCoro::Task<PrintBedPickupRecipesCatalog> listRecipes(QString serviceBaseUrl, std::optional<QString> printerId);
    QCoro::Task<PrintBedPickupReadyCheck> checkReady(QString serviceBaseUrl, QString printerId);
    QCoro::Task<PrintBedPickupReadyCheck> markReady(QString serviceBaseUrl, QString printerId);
    // `deviceBaseUrl` is the origin of the arm's capture runtime, from which the service takes its frames.
    QCoro::Task<PointCloudScanResult> startScan(QString serviceBaseUrl, QString deviceBaseUrl, QString printerId,
                                                QString recipeId, QString sessionHint);
    QCoro::Task<PrintBedPickupPoseEstimateResult> estimatePose(QString serviceBaseUrl, QString sessionId,
                                                               QString printerId, QString recipeId);
    // `currentEefPose` is sent only when given.
    QCoro::Task<PrintBedPickupPlanResult> plan(QString serviceBaseUrl, QString sessionId, QString printerId,
                                               QString recipeId, std::optional<AssemblyPoseMatrix> currentEefPose);
    // The plan the service starts with; a reply without one fails (an empty plan misses "symmetryDeg").
    QCoro::Task<PrintBedPickupPlanCandidate> execute(QString serviceBaseUrl, QString sessionId, QString printerId,
                                                     QString recipeId);

    void dispose();

private:
    WorkstationServiceClient _client;
};

} // namespace kestrix
