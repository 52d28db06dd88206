/*
 * Formats numbers, ids and clusters as display text and builds preview addresses, without state or
 * a required order of calls. The number helpers nest: a cluster text calls joinedFixed for its
 * vector, which calls fixed for each number, so both cluster texts round alike.
 * captureThumbnailUrl leaves joining the path to the service address to buildUri.
 */
#include "kestrix_gui_core/screens/grasp/point_cloud_grasp_presentation.h"

#include "kestrix_gui_core/services/workstation/workstation_service_client.h"

#include <QStringList>

namespace kestrix::PointCloudGraspPresentation {

QString fixed(double value, int places)
{
    // Format 'f' never switches to an exponent: 0.00001 with 3 places gives "0.000".
    return QString::number(value, 'f', places);
}

QString joinedFixed(const QList<double> &values, int places)
{
    QStringList parts;
    for (double value : values) {
        parts << fixed(value, places);
    }
    return parts.join(QStringLiteral(", "));
}

QString sessionLabel(const std::optional<QString> &sessionId)
{
    if (!sessionId || sessionId->isEmpty()) {
        return QStringLiteral("无");
    }
    // An id of 12 characters stays whole; one of 13 becomes 8 plus "...", 11 characters.
    if (sessionId->size() > 12) {
        return sessionId->left(8) + QStringLiteral("...");
    }
    return *sessionId;
}

QString stageLabel(bool hasScan, bool hasReconstruction, bool hasSegmentation, bool hasFit)
{
    // Tested from the last stage back: with scan and reconstruction both set, the reconstruction
    // label wins.
    if (hasFit) {
        return QStringLiteral("已完成位姿拟合");
    }
    if (hasSegmentation) {
        return QStringLiteral("已完成场景分割");
    }
    if (hasReconstruction) {
        return QStringLiteral("已完成点云重建");
    }
    if (hasScan) {
        return QStringLiteral("已完成扫描采集");
    }
    return QStringLiteral("尚未开始");
}

QString clusterEntryText(const PointCloudClusterInfo &cluster)
{
    return QStringLiteral("聚类 %1 | %2 pts | center=(%3)")
        .arg(cluster.rank)
        .arg(cluster.pointCount)
        .arg(joinedFixed(cluster.centroidXyz, 3));
}

QString clusterSummaryLine(const PointCloudClusterInfo &cluster)
{
    return QStringLiteral("聚类 %1: %2 pts, extent=(%3)")
        .arg(cluster.rank)
        .arg(cluster.pointCount)
        .arg(joinedFixed(cluster.extentXyz, 3));
}

std::optional<QUrl> captureThumbnailUrl(const QString &serviceUrlText, const QString &sessionId, qint64 captureIndex)
{
    // "." and ".." survive percent-encoding as themselves (unreserved) and would climb the path.
    if (sessionId == u"." || sessionId == u"..") {
        return std::nullopt;
    }
    // An id such as "a/b" becomes "a%2Fb" and stays one segment.
    const QString path = QStringLiteral("/api/point-cloud-grasp/session/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(sessionId)) + QStringLiteral("/capture/") +
                         QString::number(captureIndex) + QStringLiteral("/preview.jpg");
    return WorkstationServiceClient::buildUri(serviceUrlText, path);
}

} // namespace kestrix::PointCloudGraspPresentation
