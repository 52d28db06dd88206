#pragma once

#include "kestrix_gui_core/models/workstation/assembly_catalogs.h"
#include "kestrix_gui_core/models/workstation/assembly_pose_estimate_result.h"
#include "kestrix_gui_core/models/workstation/assembly_pose_info.h"
#include "kestrix_gui_core/models/workstation/assembly_process_plan_result.h"
#include "kestrix_gui_core/models/workstation/assembly_service_health.h"
#include "kestrix_gui_core/services/workstation/workstation_service_client.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kestrix {

// A failure of the assembly service client, with the one text the operator reads.
class AssemblyServiceException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

// The client of the assembly endpoints of the local workstation service: its catalogue of parts and processes,
// the pose estimate of a scanned part and the grasp-and-place plan. It only asks and reads; the base address is
// an argument of every call. Fails with AssemblyServiceException for a refused address ("装配服务地址无效",
// nothing sent), an unreadable 2xx reply or an error status; with FormatException for a reply that breaks a
// key's rule; the HTTP layer's errors pass through. Nothing is retried. Lives on the UI thread; calls may
// overlap; owned by assemblyServiceProvider.
class AssemblyService {
public:
    explicit AssemblyService(std::unique_ptr<QNetworkAccessManager> http, WorkstationServiceLimits limits = {});

    QCoro::Task<AssemblyServiceHealth> fetchHealth(QString serviceBaseUrl);
    QCoro::Task<AssemblyPartsCatalog> listParts(QString serviceBaseUrl);
    // Only the processes of `partId` when one is given.
    QCoro::Task<AssemblyProcessesCatalog> listProcesses(QString serviceBaseUrl, std::optional<QString> partId);
    QCoro::Task<AssemblyPoseEstimateResult> estimatePose(QString serviceBaseUrl, QString sessionId, QString partId,
                                                         qint64 clusterRank);
    // `currentEefPose` lets the planner start from where the arm is; `placePoseOverride` replaces the process's
    // place pose. Each is sent only when given.
    QCoro::Task<AssemblyProcessPlanResult> planProcess(QString serviceBaseUrl, QString sessionId, QString processId,
                                                       QString partId, std::optional<AssemblyPoseMatrix> currentEefPose,
                                                       std::optional<AssemblyPoseMatrix> placePoseOverride);

    void dispose();

private:
    WorkstationServiceClient _client;
};

} // namespace kestrix
