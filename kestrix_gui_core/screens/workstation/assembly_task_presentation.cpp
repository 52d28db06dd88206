/*
 * Derives the texts, stage badges, file paths and 3D frames of the assembly page from its state
 * object, without keeping state of its own. A run goes through scan, reconstruction, segmentation,
 * pose estimate and process plan, and the presence of each result tells how far it has come. Label
 * and hint therefore look from the latest result backwards, while the badges compare each stage
 * with the one before it. A plan result may exist without a selected candidate, so readiness is
 * tested separately from presence.
 */
#include "kestrix_gui_core/screens/workstation/assembly_task_presentation.h"

#include "kestrix_gui_core/screens/workstation/assembly_task_screen.h"

#include <QStringList>

namespace kestrix::AssemblyTaskPresentation {

namespace {

// A service that has not been checked yet counts as unhealthy.
bool healthy(const AssemblyTaskScreenState &state)
{
    return state.serviceHealth() && state.serviceHealth()->ok;
}

// When this is true, callers may dereference both the plan and its selected candidate without
// further checks.
bool planReady(const AssemblyTaskScreenState &state)
{
    return state.processPlan() && state.processPlan()->selectedPlan;
}

// Maps blank text to no value, so that callers can fall back to another source with a single test.
// " a.ply " gives "a.ply", and a string of spaces gives nothing.
std::optional<QString> nonEmpty(const QString &text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

// Looks a cluster up by its rank field, not by its position in the list. Without a selected rank,
// or with one that matches nothing, the first cluster is returned; null means there are no
// clusters. The pointer refers into the segmentation result and must not be kept once that result
// is replaced.
const PointCloudClusterInfo *selectedCluster(const AssemblyTaskScreenState &state)
{
    if (!state.segmentationResult() || state.segmentationResult()->clusters.isEmpty()) {
        return nullptr;
    }
    const QList<PointCloudClusterInfo> &clusters = state.segmentationResult()->clusters;
    for (const PointCloudClusterInfo &cluster : clusters) {
        if (state.selectedClusterRank() && cluster.rank == *state.selectedClusterRank()) {
            return &cluster;
        }
    }
    return &clusters.first();
}

} // namespace

SceneFrameOverlay keyFrame(const QString &label, const PoseMatrixRows &matrix, QRgb color, double scale)
{
    // fromRgba() keeps the alpha byte of the colour, so callers must include it: 0xFFEF4444 is
    // opaque, 0x00EF4444 would be invisible. The ghost gripper stays off unless the caller turns
    // it on.
    return SceneFrameOverlay{label, matrix, QColor::fromRgba(color), scale, false, std::nullopt};
}

// Copies the matrix row by row into the nested lists that the overlays take; a pose that yields no
// matrix yields no rows.
std::optional<PoseMatrixRows> endEffectorRows(const std::optional<Pose> &pose)
{
    const std::optional<AssemblyPoseMatrix> matrix = AssemblyTaskScreenState::_poseToMatrix(pose);
    if (!matrix) {
        return std::nullopt;
    }
    PoseMatrixRows rows;
    for (const auto &row : *matrix) {
        rows.append(QList<double>(row.begin(), row.end()));
    }
    return rows;
}

// Takes millimetres and shows metres: 42.5 becomes "0.0425", so the last of the four decimals is a
// tenth of a millimetre. Reachability has three states, and an absent value reads as not checked,
// not as unreachable.
QString gripperOpeningDetail(double gripperWidthMm, std::optional<bool> ikReachable)
{
    const QString reach = !ikReachable   ? QStringLiteral("未检查")
                          : *ikReachable ? QStringLiteral("可达")
                                         : QStringLiteral("不可达");
    return QStringLiteral("开口 ") + QString::number(gripperWidthMm / 1000.0, 'f', 4) + QStringLiteral(" m · IK ") +
           reach;
}

QString _formatTranslation(const QList<double> &numbers)
{
    // Guards the three index accesses below; numbers after the third are ignored. {0.1234, -0.5,
    // 1} gives "(0.123, -0.500, 1.000)".
    if (numbers.size() < 3) {
        return QStringLiteral("N/A");
    }
    return QStringLiteral("(%1, %2, %3)")
        .arg(QString::number(numbers[0], 'f', 3), QString::number(numbers[1], 'f', 3),
             QString::number(numbers[2], 'f', 3));
}

// Tests the latest result first. Earlier results remain present as a run advances, so testing the
// scan first would keep the label there.
QString stageLabel(const AssemblyTaskScreenState &state)
{
    if (state.processPlan()) {
        return planReady(state) ? QStringLiteral("装配规划就绪") : QStringLiteral("规划完成");
    }
    if (state.poseEstimate()) {
        return QStringLiteral("位姿已估计");
    }
    if (state.segmentationResult()) {
        return QStringLiteral("分割完成");
    }
    if (state.reconstructionResult()) {
        return QStringLiteral("重建完成");
    }
    if (state.scanResult()) {
        return QStringLiteral("扫描完成");
    }
    // Service health counts only before the first result; later the label reflects progress alone.
    return healthy(state) ? QStringLiteral("等待开始") : QStringLiteral("待连接服务");
}

// Keep the order of the checks equal to that of stageLabel(), or label and hint describe different
// stages.
QString stageHint(const AssemblyTaskScreenState &state)
{
    if (state.processPlan()) {
        return planReady(state) ? QStringLiteral("已生成可执行装配关键帧")
                                : QStringLiteral("已完成规划，但仍需处理拒绝项");
    }
    if (state.poseEstimate()) {
        return QStringLiteral("工件模型已经和场景完成对齐");
    }
    if (state.segmentationResult()) {
        return QStringLiteral("请选择正确聚类并继续位姿估计");
    }
    if (state.reconstructionResult()) {
        return QStringLiteral("点云已重建，下一步进行分割");
    }
    if (state.scanResult()) {
        return QStringLiteral("采集完成，下一步进行点云重建");
    }
    return QStringLiteral("先检查服务，再选择工件和工序");
}

// The first value of each badge marks the stage to work on now, the second a finished one. With a
// healthy service and only a scan, service and scan are finished, reconstruction is current and
// the rest are neither.
QList<AssemblyStageBadge> stages(const AssemblyTaskScreenState &state)
{
    const bool ok = healthy(state);
    const bool scan = state.scanResult().has_value();
    const bool reconstruction = state.reconstructionResult().has_value();
    const bool segmentation = state.segmentationResult().has_value();
    const bool estimate = state.poseEstimate().has_value();
    const bool plan = state.processPlan().has_value();
    return {
        {!ok, ok, QStringLiteral("monitor_heart"), QStringLiteral("服务")},
        {ok && !scan, scan, QStringLiteral("camera"), QStringLiteral("扫描")},
        {scan && !reconstruction, reconstruction, QStringLiteral("view_in_ar"), QStringLiteral("重建")},
        {reconstruction && !segmentation, segmentation, QStringLiteral("scatter_plot"), QStringLiteral("分割")},
        {segmentation && !estimate, estimate, QStringLiteral("my_location"), QStringLiteral("估计")},
        {estimate && !plan, planReady(state), QStringLiteral("precision_manufacturing"), QStringLiteral("规划")},
    };
}

// Prefers the segmented scene and falls back to the reconstructed one when there is no
// segmentation or its path is blank.
std::optional<QString> scenePath(const AssemblyTaskScreenState &state)
{
    if (state.segmentationResult()) {
        if (auto path = nonEmpty(state.segmentationResult()->sceneSegmentedPath)) {
            return path;
        }
    }
    return state.reconstructionResult() ? nonEmpty(state.reconstructionResult()->scenePath) : std::nullopt;
}

// Uses the generation time as the key, with the same preference for segmentation as scenePath(),
// so a result generated anew gives a new key even if its path stays the same.
std::optional<QString> sceneVersionKey(const AssemblyTaskScreenState &state)
{
    if (state.segmentationResult()) {
        if (auto key = nonEmpty(state.segmentationResult()->generatedAt)) {
            return key;
        }
    }
    return state.reconstructionResult() ? nonEmpty(state.reconstructionResult()->generatedAt) : std::nullopt;
}

std::optional<QString> highlightedClusterPath(const AssemblyTaskScreenState &state)
{
    // The cluster that the estimate was made for wins over the selected rank, so selecting another
    // cluster does not move the highlight while this path is set.
    if (state.poseEstimate() && state.poseEstimate()->targetClusterPath) {
        if (auto path = nonEmpty(*state.poseEstimate()->targetClusterPath)) {
            return path;
        }
    }
    if (state.segmentationResult() && state.selectedClusterRank()) {
        for (const PointCloudClusterInfo &cluster : state.segmentationResult()->clusters) {
            if (cluster.rank == *state.selectedClusterRank()) {
                // Ends the search even when the path is blank. Unlike selectedCluster(), there is
                // no fallback to the first cluster.
                return nonEmpty(cluster.path);
            }
        }
    }
    return std::nullopt;
}

// Adds frames as far as the run has come, returning early where later data is absent. With a
// current pose and an estimate, a plan without a candidate gives four frames, a candidate gives
// seven, and an insertion pose makes eight.
QList<SceneFrameOverlay> _buildAssemblyOverlays(const AssemblyTaskScreenState &state, const std::optional<Pose> &pose)
{
    QList<SceneFrameOverlay> frames;
    if (const std::optional<PoseMatrixRows> current = endEffectorRows(pose)) {
        frames << keyFrame(QStringLiteral("当前末端"), *current, 0xFFEF4444, 0.95);
    }
    if (state.poseEstimate()) {
        frames << keyFrame(QStringLiteral("工件坐标系"), state.poseEstimate()->objectPose.matrix, 0xFFF59E0B);
    }
    if (!state.processPlan()) {
        return frames;
    }
    const AssemblyProcessPlanResult &plan = *state.processPlan();
    frames << keyFrame(QStringLiteral("夹具坐标系"), plan.process.fixtureFrameInBase.matrix, 0xFF60A5FA);
    frames << keyFrame(QStringLiteral("目标工件"), plan.targetObjectPose.matrix, 0xFF22C55E);
    if (!plan.selectedPlan) {
        return frames;
    }
    const AssemblyPlanCandidate &candidate = *plan.selectedPlan;
    SceneFrameOverlay grasp = keyFrame(QStringLiteral("抓取位"), candidate.graspPose.matrix, 0xFFF97316);
    // Only the grasp frame shows the ghost gripper. Its width stays in millimetres here, unlike
    // the text of gripperOpeningDetail().
    grasp.showGhostGripper = true;
    grasp.ghostGripperWidthMm = candidate.gripperWidthMm;
    frames << grasp;
    frames << keyFrame(QStringLiteral("夹取点"), candidate.graspPointPose.matrix, 0xFFFB7185, 0.75);
    frames << keyFrame(QStringLiteral("放置位"), candidate.placePose.matrix, 0xFFE11D48, 0.9);
    // Not every candidate has an insertion pose; without one the placing pose is the last frame.
    if (candidate.insertionPose) {
        frames << keyFrame(QStringLiteral("插装位"), candidate.insertionPose->matrix, 0xFF8B5CF6, 0.9);
    }
    return frames;
}

QString overlayCountText(qsizetype count)
{
    return count > 0 ? QStringLiteral("%1 个关键帧").arg(count) : QStringLiteral("等待关键帧");
}

QString phaseDetail(const AssemblyTaskScreenState &state)
{
    const std::optional<QString> session = state.taskSessionId();
    return QStringLiteral("会话 ") + session.value_or(QStringLiteral("未创建")) + QStringLiteral(" · 聚类 ") +
           (state.selectedClusterRank() ? QString::number(*state.selectedClusterRank()) : QStringLiteral("未选择"));
}

QString partValue(const AssemblyTaskScreenState &state)
{
    const std::optional<AssemblyPartSpec> part = state.selectedPart();
    return part ? part->displayName : QStringLiteral("未选择工件");
}

QString partDetail(const AssemblyTaskScreenState &state)
{
    const std::optional<AssemblyProcessSpec> process = state.selectedProcess();
    return process ? process->displayName : QStringLiteral("未选择工序");
}

QString estimateValue(const AssemblyTaskScreenState &state)
{
    return state.poseEstimate() ? QStringLiteral("fitness ") + QString::number(state.poseEstimate()->fitness, 'f', 3)
                                : QStringLiteral("等待估计");
}

QString estimateDetail(const AssemblyTaskScreenState &state)
{
    if (!state.poseEstimate()) {
        return QStringLiteral("完成分割后即可估计工件位姿");
    }
    // The error gets four decimals where the fitness gets three; the translation turns into "N/A"
    // if it has fewer than three numbers.
    return QStringLiteral("rmse ") + QString::number(state.poseEstimate()->rmse, 'f', 4) + QStringLiteral(" · ") +
           _formatTranslation(state.poseEstimate()->objectPose.translationXyz);
}

QString planValue(const AssemblyTaskScreenState &state)
{
    return planReady(state) ? state.processPlan()->selectedPlan->graspFrameLabel : QStringLiteral("等待规划");
}

QString planDetail(const AssemblyTaskScreenState &state)
{
    // Has to come first, as the lines below dereference both optionals.
    if (!planReady(state)) {
        return QStringLiteral("生成可执行抓取/放置关键帧");
    }
    const AssemblyPlanCandidate &candidate = *state.processPlan()->selectedPlan;
    return gripperOpeningDetail(candidate.gripperWidthMm, candidate.ikReachable);
}

// A part adds two pieces and a process one, so a ready part with 2 grasp frames and a process of 5
// steps gives "工件模板已就绪 · 2 个抓取模板 · 5 步工序". With neither selected the result is empty.
QString selectionSummary(const AssemblyTaskScreenState &state)
{
    QStringList pieces;
    if (const std::optional<AssemblyPartSpec> part = state.selectedPart()) {
        pieces << (part->templateNeedsReview ? QStringLiteral("工件模板待复核") : QStringLiteral("工件模板已就绪"));
        pieces << QString::number(part->graspFrames.size()) + QStringLiteral(" 个抓取模板");
    }
    if (const std::optional<AssemblyProcessSpec> process = state.selectedProcess()) {
        pieces << QString::number(process->sequence.size()) + QStringLiteral(" 步工序");
    }
    return pieces.join(QStringLiteral(" · "));
}

QString clusterEntryText(const PointCloudClusterInfo &cluster)
{
    // Chained arg() calls are fine here, because the inserted numbers contain no "%" that a later
    // call could take for a placeholder.
    return QStringLiteral("Rank %1 · %2 pts · %3")
        .arg(cluster.rank)
        .arg(cluster.pointCount)
        .arg(_formatTranslation(cluster.centroidXyz));
}

QString clusterDetail(const AssemblyTaskScreenState &state)
{
    // The rank is tested first because selectedCluster() would otherwise fall back to the first
    // cluster and show details although nothing is selected.
    const PointCloudClusterInfo *cluster = state.selectedClusterRank() ? selectedCluster(state) : nullptr;
    if (!cluster) {
        return {};
    }
    return QStringLiteral("中心: ") + _formatTranslation(cluster->centroidXyz) + QStringLiteral("\n尺寸: ") +
           _formatTranslation(cluster->extentXyz);
}

} // namespace kestrix::AssemblyTaskPresentation
