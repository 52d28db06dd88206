#pragma once

#include "kestrix_gui_core/models/grasp/point_cloud_grasp_results.h"
#include "kestrix_gui_core/services/workstation/workstation_service_client.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kestrix {

// A failure of the grasp service client, with the one text the operator reads.
class PointCloudGraspException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

// The client of the point-cloud grasp endpoints of the local workstation service: scan, reconstruct, segment
// and fit. It only builds requests and reads replies; the base address is an argument of every call, so one
// instance serves every page. Fails with PointCloudGraspException for a refused address ("点云抓取服务地址无效",
// nothing sent), an unreadable 2xx reply or an error status; with FormatException for a reply missing a
// required field; the HTTP layer's errors pass through. Nothing is retried. Lives on the UI thread; calls may
// overlap; owned by pointCloudGraspServiceProvider.
class PointCloudGraspService {
public:
    static constexpr auto kDefaultServiceBaseUrl = "http://127.0.0.1:8893";

    explicit PointCloudGraspService(std::unique_ptr<QNetworkAccessManager> http,
                                    WorkstationServiceLimits limits = {});

    QCoro::Task<PointCloudGraspServiceHealth> fetchHealth(QString serviceBaseUrl);
    // `sessionId` none opens a new scan session; an earlier result's id adds views to it.
    QCoro::Task<PointCloudScanResult> startScan(QString serviceBaseUrl, QString deviceBaseUrl, QString sessionHint,
                                                qint64 count, double intervalSeconds, double settleSeconds,
                                                std::optional<QString> sessionId);
    // `gripperExclusionBoxMm`: x min, x max, y min, y max, z min, z max of the gripper's own points, in mm.
    QCoro::Task<PointCloudReconstructionResult> reconstruct(QString serviceBaseUrl, QString sessionId,
                                                            QList<double> gripperExclusionBoxMm,
                                                            bool removeTablePlane = true);
    QCoro::Task<PointCloudSegmentationResult> segment(QString serviceBaseUrl, QString sessionId,
                                                      bool removeTablePlane = true, double voxelSizeMm = 3.0);
    QCoro::Task<PointCloudPoseFitResult> fit(QString serviceBaseUrl, QString sessionId, QString modelPath,
                                             qint64 clusterRank);

    void dispose();

private:
    WorkstationServiceClient _client;
};

} // namespace kestrix
