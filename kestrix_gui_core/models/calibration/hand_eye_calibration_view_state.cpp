/*
 * Derives two answers from the page state without changing it: which profiles fit the selected
 * camera, and whether a new round may start.
 */
#include "kestrix_gui_core/models/calibration/hand_eye_calibration_view_state.h"

namespace kestrix {

QList<CalibrationProfile> HandEyeCalibrationViewState::visibleProfiles() const
{
    if (!selectedCameraId) {
        return profiles;
    }
    QList<CalibrationProfile> visible;
    for (const CalibrationProfile &profile : profiles) {
        if (profile.cameraId == *selectedCameraId) {
            visible.append(profile);
        }
    }
    return visible;
}

bool HandEyeCalibrationViewState::canRestartCalibration() const
{
    // An existing result suffices in any phase, but a missing status refuses both cases and is
    // tested before it is dereferenced.
    return (phase == CalibrationUiPhase::resultReady || result.has_value()) && runtimeStatus &&
           runtimeStatus->isReady();
}

} // namespace kestrix
