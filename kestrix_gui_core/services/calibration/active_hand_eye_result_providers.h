#pragma once

#include "kestrix_gui_core/models/calibration/hand_eye_result_state.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/calibration/active_hand_eye_result_notifier.h"
#include "kestrix_gui_core/services/calibration/active_hand_eye_result_service.h"

#include <memory>

namespace kestrix {

// The one client of the controllers' active hand-eye result, on the shared gateway link factory.
inline const Provider<std::shared_ptr<ActiveHandEyeResultService>> activeHandEyeResultServiceProvider{
    "activeHandEyeResultService", [](Ref &) { return std::make_shared<ActiveHandEyeResultService>(); }};

// The selected arm's active hand-eye result; the calibration workflow invalidates it after apply and roll back.
inline const NotifierProvider<ActiveHandEyeResultNotifier> activeHandEyeResultProvider{"activeHandEyeResult"};

// Whether the 3D view draws the calibrated camera frame at the tool; the view's toggle flips it. Not stored.
inline const StateProvider<bool> showCalibrationCameraFrameProvider{"showCalibrationCameraFrame",
                                                                    [](Ref &) { return false; }};

} // namespace kestrix
