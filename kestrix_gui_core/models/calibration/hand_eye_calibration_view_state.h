#pragma once

#include "kestrix_gui_core/models/calibration/calibration_catalog.h"
#include "kestrix_gui_core/models/calibration/calibration_result.h"
#include "kestrix_gui_core/models/calibration/calibration_runtime_event.h"
#include "kestrix_gui_core/models/calibration/calibration_runtime_status.h"
#include "kestrix_gui_core/models/calibration/calibration_session.h"
#include "kestrix_gui_core/models/calibration/calibration_ui_phase.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

// Everything the hand-eye calibration page shows of its workflow, as HandEyeCalibrationController publishes it.
// Copied and changed field by field; the controller publishes each new copy whole. Immutable value.
struct HandEyeCalibrationViewState {
    CalibrationUiPhase phase = CalibrationUiPhase::idle;
    std::optional<CalibrationRuntimeStatus> runtimeStatus;
    QList<CalibrationCameraInfo> cameras;
    QList<CalibrationProfile> profiles;
    QList<CalibrationBoardPreset> boards;
    std::optional<QString> selectedCameraId;
    std::optional<QString> selectedProfileId;
    std::optional<QString> selectedBoardId;
    std::optional<CalibrationSessionState> session;
    std::optional<CalibrationPreviewMetrics> metrics;
    // Newest first.
    QList<CalibrationSampleSummary> samples;
    std::optional<CalibrationResult> result;
    std::optional<QString> feedbackMessage;
    std::optional<QString> errorMessage;

    // The profiles of the selected camera in their order; all of them while no camera is selected.
    QList<CalibrationProfile> visibleProfiles() const;
    // A result exists (or was just solved) on a runtime that is ready for a new round.
    bool canRestartCalibration() const;

    friend bool operator==(const HandEyeCalibrationViewState &, const HandEyeCalibrationViewState &) = default;
};

} // namespace kestrix
