#pragma once

#include "kestrix_gui_core/models/grasp/point_cloud_grasp_results.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace kestrix {

// How the grasp page words its results: session and stage labels, cluster entries, summary lines and the
// capture thumbnail addresses. Pure functions of their arguments.
namespace PointCloudGraspPresentation {

// The number rounded to exactly `places` digits after the point.
QString fixed(double value, int places);
// The numbers to `places` decimals joined by ", ".
QString joinedFixed(const QList<double> &values, int places);
// "无" for none or an empty id; an id longer than 12 characters as its first 8 and "...".
QString sessionLabel(const std::optional<QString> &sessionId);
// The furthest step reached: fit, segmentation, reconstruction, scan or "尚未开始".
QString stageLabel(bool hasScan, bool hasReconstruction, bool hasSegmentation, bool hasFit);
// "聚类 <rank> | <points> pts | center=(x, y, z)".
QString clusterEntryText(const PointCloudClusterInfo &cluster);
// "聚类 <rank>: <points> pts, extent=(x, y, z)".
QString clusterSummaryLine(const PointCloudClusterInfo &cluster);
// The preview image of one capture under the service URL text; none when the text forms no usable address or
// the session id could only be read as a dot segment. The id is one percent-encoded path segment, so a "/" in it
// cannot reach another path.
std::optional<QUrl> captureThumbnailUrl(const QString &serviceUrlText, const QString &sessionId, qint64 captureIndex);

} // namespace PointCloudGraspPresentation

} // namespace kestrix
