#pragma once

#include "kestrix_gui_core/models/calibration/calibration_catalog.h"
#include "kestrix_gui_core/models/calibration/calibration_runtime_status.h"
#include "kestrix_gui_core/models/calibration/calibration_ui_phase.h"

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

struct HandEyeCalibrationViewState;

// How the hand-eye calibration page words and colours its workflow: phase names and colours, the hints, the labels
// of profiles and boards, the matrix block and the display-brightness filter. Pure functions of their arguments.
namespace HandEyeCalibrationPresentation {

// "结果已生成" for a result on a ready runtime; "可开始" when the runtime is not (or no longer) ready.
QString _phaseLabel(CalibrationUiPhase phase, const std::optional<CalibrationRuntimeStatus> &runtimeStatus);
QColor _phaseColor(CalibrationUiPhase phase);
// The guidance the viewport and the "画面提示" box show for the phase.
QString phaseHint(CalibrationUiPhase phase);
// runtimeReady, sessionActive, resultReady, solving, applyInProgress or rollbackInProgress.
bool isReadyPhase(CalibrationUiPhase phase);
QString _formatProfileLabel(int position, const CalibrationProfile &profile);
QString _formatBoardLabel(int position, const CalibrationBoardPreset &board);
// The orange hint under the drop-downs.
QString _buildConfigHint(const HandEyeCalibrationViewState &state);
// Each value with 6 decimals, right-aligned in 12 characters; values joined by a space, rows by line breaks.
QString _formatMatrix(const QList<QList<double>> &matrix);
// The 4 x 5 colour matrix, row by row, that multiplies red, green and blue by the brightness.
QList<double> _brightnessColorMatrix(double brightness);

} // namespace HandEyeCalibrationPresentation

} // namespace kestrix
