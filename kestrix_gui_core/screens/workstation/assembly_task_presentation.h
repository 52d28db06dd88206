#pragma once

#include "kestrix_gui_core/models/grasp/scene_frame_overlay.h"
#include "kestrix_gui_core/models/pose.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

class AssemblyTaskScreenState;
struct PointCloudClusterInfo;

// One badge of the assembly page's stage strip.
struct AssemblyStageBadge {
    bool active = false;
    bool complete = false;
    QString icon;
    QString label;

    bool operator==(const AssemblyStageBadge &) const = default;
};

// How the assembly page words and draws its state: the stage, the badges, the summary cards, the scene inputs and
// the key frames. Pure functions of the state they are given; the print-bed pickup page shares the key frame,
// number and gripper texts.
namespace AssemblyTaskPresentation {

// A key frame of the 3D view without a ghost gripper.
SceneFrameOverlay keyFrame(const QString &label, const PoseMatrixRows &matrix, QRgb color, double scale = 1.0);
// The end-effector pose as the rows of its matrix; none without a pose.
std::optional<PoseMatrixRows> endEffectorRows(const std::optional<Pose> &pose);
// "开口 <width in m, 4 decimals> m · IK " and "可达", "不可达" or "未检查".
QString gripperOpeningDetail(double gripperWidthMm, std::optional<bool> ikReachable);

// "N/A" for fewer than 3 numbers, else "(x, y, z)" of the first three with 3 decimals.
QString _formatTranslation(const QList<double> &numbers);

QString stageLabel(const AssemblyTaskScreenState &state);
QString stageHint(const AssemblyTaskScreenState &state);
// Service, scan, reconstruction, segmentation, estimate and plan, in this order.
QList<AssemblyStageBadge> stages(const AssemblyTaskScreenState &state);

// The segmented scene, else the reconstructed one; none when neither names a file.
std::optional<QString> scenePath(const AssemblyTaskScreenState &state);
std::optional<QString> sceneVersionKey(const AssemblyTaskScreenState &state);
// The estimate's cluster, else the selected cluster of the segmentation.
std::optional<QString> highlightedClusterPath(const AssemblyTaskScreenState &state);
// The frames the 3D view draws, the current end effector first; each present only when its source is.
QList<SceneFrameOverlay> _buildAssemblyOverlays(const AssemblyTaskScreenState &state, const std::optional<Pose> &pose);
// "<n> 个关键帧", or "等待关键帧" for none.
QString overlayCountText(qsizetype count);

QString phaseDetail(const AssemblyTaskScreenState &state);
QString partValue(const AssemblyTaskScreenState &state);
QString partDetail(const AssemblyTaskScreenState &state);
QString estimateValue(const AssemblyTaskScreenState &state);
QString estimateDetail(const AssemblyTaskScreenState &state);
QString planValue(const AssemblyTaskScreenState &state);
QString planDetail(const AssemblyTaskScreenState &state);
// The template and sequence line under the drop-downs; empty when neither a part nor a process is selected.
QString selectionSummary(const AssemblyTaskScreenState &state);

// "Rank <rank> · <points> pts · (x, y, z)".
QString clusterEntryText(const PointCloudClusterInfo &cluster);
// The centre and size of the selected cluster (the first one when no listed cluster has the rank); empty
// without clusters or without a selected rank.
QString clusterDetail(const AssemblyTaskScreenState &state);

} // namespace AssemblyTaskPresentation

} // namespace kestrix
