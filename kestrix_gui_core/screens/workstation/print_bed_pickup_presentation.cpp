/*
 * Turns the page's state into the words on its cards and the frames in its 3D view. The screen
 * state's getters pass themselves in, and the functions read back through its accessors, so a
 * result is as fresh as the call and nothing is cached here. Data that has not arrived is an
 * ordinary case: it gives a prompt, a dash or an empty string rather than an error. Texts and
 * frames about the plan go through one shared lookup, so they agree on whether a usable candidate
 * exists.
 */
#include "kestrix_gui_core/screens/workstation/print_bed_pickup_presentation.h"

#include "kestrix_gui_core/screens/workstation/assembly_task_presentation.h"
#include "kestrix_gui_core/screens/workstation/print_bed_pickup_screen.h"

#include <QStringList>

#include <cmath>

namespace kestrix::PrintBedPickupPresentation {

namespace {

using AssemblyTaskPresentation::keyFrame;

// Null both before planning and when planning finished without a candidate, so callers need one
// test for the two cases. The pointer borrows from the state's plan result and must not be kept
// beyond the current call.
const PrintBedPickupPlanCandidate *selectedPlan(const PrintBedPickupScreenState &state)
{
    return state.planResult() && state.planResult()->selectedPlan ? &*state.planResult()->selectedPlan : nullptr;
}

QString metres(double millimetres)
{
    // Four decimals keep tenths of a millimetre visible: 2.5 mm becomes "0.0025".
    return QString::number(millimetres / 1000.0, 'f', 4);
}

} // namespace

QString stageHint()
{
    return QStringLiteral("A1 样例流程：ready gate -> scan -> estimate -> pickup plan");
}

QString healthLine(const PrintBedPickupScreenState &state)
{
    if (!state.serviceHealth()) {
        return {};
    }
    const PrintBedPickupHealth &health = *state.serviceHealth();
    return QStringLiteral("状态: %1 · 打印机 %2 · 工艺 %3")
        .arg(health.status)
        .arg(health.printerCount)
        .arg(health.recipeCount);
}

std::optional<QString> sessionId(const PrintBedPickupScreenState &state)
{
    // The estimate is asked first because it is the later step; the scan's session serves until an
    // estimate exists.
    if (state.poseEstimate()) {
        return state.poseEstimate()->sessionId;
    }
    if (state.scanResult()) {
        return state.scanResult()->sessionId;
    }
    return std::nullopt;
}

QString phaseDetail(const PrintBedPickupScreenState &state)
{
    // Both halves have a fallback, so the line keeps its shape from the start: "会话 未创建 · 未选择打印机".
    return QStringLiteral("会话 ") + sessionId(state).value_or(QStringLiteral("未创建")) + QStringLiteral(" · ") +
           state.selectedPrinterId().value_or(QStringLiteral("未选择打印机"));
}

QString recipeValue(const PrintBedPickupScreenState &state)
{
    // The recipe is looked up in the loaded catalogue, so a chosen id that the catalogue does not
    // list also reads as no recipe.
    const std::optional<PrintBedPickupRecipe> recipe = state.selectedRecipe();
    return recipe ? recipe->displayName : QStringLiteral("未选择取件工艺");
}

QString recipeDetail(const PrintBedPickupScreenState &state)
{
    const std::optional<PrintBedPickupRecipe> recipe = state.selectedRecipe();
    return recipe ? QStringLiteral("打印件 ") + recipe->partId + QStringLiteral(" · ") + recipe->detachMode
                  : QStringLiteral("请选择打印机与工艺");
}

QString estimateValue(const PrintBedPickupScreenState &state)
{
    // A fitness of 0.91264 is shown as "fitness 0.913".
    return state.poseEstimate() ? QStringLiteral("fitness ") + QString::number(state.poseEstimate()->fitness, 'f', 3)
                                : QStringLiteral("等待估计");
}

QString estimateDetail(const PrintBedPickupScreenState &state)
{
    if (!state.poseEstimate()) {
        return QStringLiteral("一键取件规划会自动完成扫描与位姿估计");
    }
    return QStringLiteral("rmse ") + QString::number(state.poseEstimate()->rmse, 'f', 4) + QStringLiteral(" · ") +
           AssemblyTaskPresentation::_formatTranslation(state.poseEstimate()->objectPose.translationXyz);
}

QString planValue(const PrintBedPickupScreenState &state)
{
    // A plan result without a candidate still shows the waiting text here; the page's status line
    // is what tells the two apart.
    const PrintBedPickupPlanCandidate *plan = selectedPlan(state);
    return plan ? plan->graspFrameLabel : QStringLiteral("等待规划");
}

QString planDetail(const PrintBedPickupScreenState &state)
{
    const PrintBedPickupPlanCandidate *plan = selectedPlan(state);
    return plan ? AssemblyTaskPresentation::gripperOpeningDetail(plan->gripperWidthMm, plan->ikReachable)
                : QStringLiteral("Ready gate、板面 ROI 和 top-down 约束会自动生效");
}

QString selectionSummary(const PrintBedPickupScreenState &state)
{
    // Collecting the parts in a list lets join place separators between those present, so a
    // missing printer or recipe leaves no stray dot.
    QStringList pieces;
    if (const std::optional<PrintBedPickupPrinterProfile> printer = state.selectedPrinter()) {
        pieces << printer->printerModel;
        pieces << QString::number(printer->observationPoses.size()) + QStringLiteral(" 个观察位");
    }
    if (const std::optional<PrintBedPickupRecipe> recipe = state.selectedRecipe()) {
        pieces << recipe->layoutMode;
        // The recipe holds the clearance in millimetres while the line shows metres: 3 mm reads
        // "bed clearance 0.0030 m".
        pieces << QStringLiteral("bed clearance ") + metres(recipe->bedClearanceMm) + QStringLiteral(" m");
    }
    return pieces.join(QStringLiteral(" · "));
}

QString temperatureText(const QString &prefix, const QJsonObject &reportedState, const QString &key)
{
    // A printer bridge that reports a text or nothing at all must not break the chip.
    const QJsonValue value = reportedState.value(key);
    // A missing key yields an undefined value and a text such as "60" is not a double, so both end
    // in the dashes instead of a misleading 0.
    if (!value.isDouble() || !std::isfinite(value.toDouble())) {
        return prefix + QStringLiteral(" --");
    }
    // No decimals are kept: 59.6 under the key reads "60°C".
    return prefix + u' ' + QString::number(value.toDouble(), 'f', 0) + QStringLiteral("°C");
}

QList<SceneFrameOverlay> _buildOverlays(const PrintBedPickupScreenState &state, const std::optional<Pose> &pose)
{
    QList<SceneFrameOverlay> frames;
    // The arm's pose comes as an argument because it changes independently of the pickup results;
    // without usable rows the frame is left out.
    if (const std::optional<PoseMatrixRows> current = AssemblyTaskPresentation::endEffectorRows(pose)) {
        frames << keyFrame(QStringLiteral("当前末端"), *current, 0xFF38BDF8, 0.08);
    }
    if (const std::optional<PrintBedPickupPrinterProfile> printer = state.selectedPrinter()) {
        // This frame comes from the printer's profile, so it can be drawn before any scan has been
        // made.
        frames << keyFrame(QStringLiteral("打印板坐标系"), printer->buildPlateFrameAtPickupInBase.matrix, 0xFFF59E0B,
                           0.1);
    }
    if (state.poseEstimate()) {
        frames << keyFrame(QStringLiteral("打印件坐标系"), state.poseEstimate()->objectPose.matrix, 0xFF22C55E, 0.08);
    }
    const PrintBedPickupPlanCandidate *plan = selectedPlan(state);
    // The four frames below all read the candidate, so the list ends here without one.
    if (!plan) {
        return frames;
    }
    // The ghost gripper has to be set before the frame is appended, because the list stores a
    // copy. Of the frames built here this one alone shows it, opened to the candidate's width.
    SceneFrameOverlay grasp = keyFrame(QStringLiteral("抓取位"), plan->graspPose.matrix, 0xFFA78BFA, 0.1);
    grasp.showGhostGripper = true;
    grasp.ghostGripperWidthMm = plan->gripperWidthMm;
    frames << grasp;
    frames << keyFrame(QStringLiteral("夹取点"), plan->graspPointPose.matrix, 0xFFF97316, 0.08);
    frames << keyFrame(QStringLiteral("离板抬起"), plan->initialLiftPose.matrix, 0xFF14B8A6, 0.08);
    frames << keyFrame(QStringLiteral("出料放置位"), plan->outfeedPlacePose.matrix, 0xFFEAB308, 0.08);
    return frames;
}

} // namespace kestrix::PrintBedPickupPresentation
