/*
 * Translates the state of the hand-eye calibration into what the user sees: a label, colour and
 * hint for each phase, names for profiles and boards, a setup hint, a matrix as text and a colour
 * matrix for brightness. The functions work from their arguments alone, with no shared state or
 * order of calls. The phase functions each keep their own grouping of phases, so a new phase has
 * to be placed in each of them.
 */
#include "kestrix_gui_core/screens/calibration/hand_eye_calibration_presentation.h"

#include "kestrix_gui_core/models/calibration/hand_eye_calibration_view_state.h"

#include <QStringList>

namespace kestrix::HandEyeCalibrationPresentation {

namespace {

using Phase = CalibrationUiPhase;

// Serves the idle phase and also any value the colour switch does not cover.
const QColor kGrey(0x9E, 0x9E, 0x9E);
const QColor kOrangeAccent(0xFF, 0xAB, 0x40);
const QColor kRedAccent(0xFF, 0x52, 0x52);
const QColor kGreenAccent(0x69, 0xF0, 0xAE);

} // namespace

QString _phaseLabel(CalibrationUiPhase phase, const std::optional<CalibrationRuntimeStatus> &runtimeStatus)
{
    switch (phase) {
    case Phase::idle:
        return QStringLiteral("待开始");
    case Phase::startingRuntime:
        return QStringLiteral("准备中");
    case Phase::runtimeUnavailable:
        return QStringLiteral("暂不可用");
    case Phase::runtimeReady:
        return QStringLiteral("可开始");
    case Phase::startingSession:
        return QStringLiteral("采样准备中");
    case Phase::sessionActive:
        return QStringLiteral("采样中");
    case Phase::solving:
        return QStringLiteral("计算中");
    case Phase::resultReady:
        // The only label that depends on the runtime. A finished result is announced only while
        // the runtime reports ready; with no status, or one that is not ready, the text is the
        // same as for runtimeReady.
        return runtimeStatus && runtimeStatus->isReady() ? QStringLiteral("结果已生成") : QStringLiteral("可开始");
    case Phase::applyInProgress:
        return QStringLiteral("保存中");
    case Phase::rollbackInProgress:
        return QStringLiteral("恢复中");
    case Phase::error:
        return QStringLiteral("出现异常");
    }
    return {};
}

// Grey stands for not started, red for unavailable or failed, orange for work in progress, and
// green for a ready runtime, running sampling or a finished result. Solving is therefore orange
// although sampling before it is green.
QColor _phaseColor(CalibrationUiPhase phase)
{
    switch (phase) {
    case Phase::idle:
        return kGrey;
    case Phase::runtimeUnavailable:
    case Phase::error:
        return kRedAccent;
    case Phase::runtimeReady:
    case Phase::sessionActive:
    case Phase::resultReady:
        return kGreenAccent;
    case Phase::startingRuntime:
    case Phase::startingSession:
    case Phase::solving:
    case Phase::applyInProgress:
    case Phase::rollbackInProgress:
        return kOrangeAccent;
    }
    return kGrey;
}

QString phaseHint(CalibrationUiPhase phase)
{
    switch (phase) {
    case Phase::idle:
        return QStringLiteral("准备完成后即可开始标定。");
    case Phase::startingRuntime:
        return QStringLiteral("正在准备标定环境，请稍候...");
    case Phase::runtimeUnavailable:
        return QStringLiteral("暂时还不能开始标定。\n请确认设备已连接，并稍后再试。");
    case Phase::runtimeReady:
        return QStringLiteral("准备完成。\n请选择相机和标定板后开始采样。");
    case Phase::startingSession:
        return QStringLiteral("正在准备采样，请稍候...");
    // From active sampling onwards the hint stays the same, so it does not change while solving,
    // saving or restoring; the label carries the difference.
    case Phase::sessionActive:
    case Phase::solving:
    case Phase::resultReady:
    case Phase::applyInProgress:
    case Phase::rollbackInProgress:
        return QStringLiteral("画面预览和采样提示会显示在这里。\n请根据页面提示一步步完成标定。");
    case Phase::error:
        return QStringLiteral("标定过程中出现异常，请刷新后重试。");
    }
    return {};
}

// Lists the accepted phases by name, so a newly added phase counts as not ready until it is
// entered here. startingSession is not among them.
bool isReadyPhase(CalibrationUiPhase phase)
{
    return phase == Phase::runtimeReady || phase == Phase::sessionActive || phase == Phase::resultReady ||
           phase == Phase::solving || phase == Phase::applyInProgress || phase == Phase::rollbackInProgress;
}

QString _formatProfileLabel(int position, const CalibrationProfile &profile)
{
    // Trimming makes a source of blanks count as none, so the entry never appears as an empty
    // line.
    const QString source = profile.source.value_or(QString()).trimmed();
    if (!source.isEmpty()) {
        return source;
    }
    // position starts at 0: the first unnamed profile is the recommended one and the next reads
    // "参数方案 2".
    return position == 0 ? QStringLiteral("推荐参数") : QStringLiteral("参数方案 %1").arg(position + 1);
}

QString _formatBoardLabel(int position, const CalibrationBoardPreset &board)
{
    // Numbered from 1 for the reader: position 0 with 7 by 5 squares gives "标定板 1 (7x5)".
    return QStringLiteral("标定板 %1 (%2x%3)").arg(position + 1).arg(board.squaresX).arg(board.squaresY);
}

QString _buildConfigHint(const HandEyeCalibrationViewState &state)
{
    // The checks run in order and the first gap is the one reported. With neither cameras nor
    // boards the user is told about the camera first.
    if (state.cameras.isEmpty()) {
        return QStringLiteral("当前没有可用相机，请检查后重试。");
    }
    if (state.visibleProfiles().isEmpty()) {
        return QStringLiteral("当前没有可用的相机参数，请稍后重试。");
    }
    if (state.boards.isEmpty()) {
        return QStringLiteral("当前没有可用的标定板设置，请稍后重试。");
    }
    return QStringLiteral("请选择相机、相机参数和标定板后开始标定。");
}

QString _formatMatrix(const QList<QList<double>> &matrix)
{
    QStringList rows;
    for (const QList<double> &row : matrix) {
        QStringList values;
        for (const double value : row) {
            // Padding to 12 characters lines up the columns in a fixed-width font: 1.0 becomes
            // "1.000000" with four blanks before it. Longer numbers are not cut, so 123456.5 takes
            // 13 characters and shifts the rest of its row.
            values.append(QString::number(value, 'f', 6).rightJustified(12, u' '));
        }
        rows.append(values.join(u' '));
    }
    // An empty matrix gives an empty text, and rows may differ in length.
    return rows.join(u'\n');
}

QList<double> _brightnessColorMatrix(double brightness)
{
    const double b = brightness;
    // Four rows of five, for red, green, blue and alpha, with the last column as offset. The three
    // colours are scaled by b and alpha is kept: 1 leaves the picture unchanged, 0 makes it black,
    // and 1.5 lifts 0.4 to 0.6. The factor is not limited here.
    return {b, 0, 0, 0, 0, 0, b, 0, 0, 0, 0, 0, b, 0, 0, 0, 0, 0, 1, 0};
}

} // namespace kestrix::HandEyeCalibrationPresentation
