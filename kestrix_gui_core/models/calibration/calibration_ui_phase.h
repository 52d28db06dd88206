#pragma once

#include <QString>

namespace kestrix {

// The phase of the hand-eye calibration workflow that its page shows; the page maps its labels by this
// declaration order.
enum class CalibrationUiPhase {
    idle,
    startingRuntime,
    runtimeUnavailable,
    runtimeReady,
    startingSession,
    sessionActive,
    solving,
    resultReady,
    applyInProgress,
    rollbackInProgress,
    error,
};

// "CalibrationUiPhase." followed by the value's name.
QString calibrationUiPhaseText(CalibrationUiPhase phase);

} // namespace kestrix
