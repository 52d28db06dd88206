#pragma once

#include "kestrix_gui_core/models/calibration_result.h"
#include "kestrix_gui_core/providers/provider_container.h"

namespace kestrix {

// Whether the 3D view draws the calibrated camera frame at the tool.
inline const StateProvider<bool> showCalibrationCameraFrameProvider{"showCalibrationCameraFrame",
                                                                    [](Ref &) { return false; }};

// The selected arm's applied hand-eye result. The calibration subsystem fetches it and writes it
// here; until then there is none and nothing is loading.
inline const StateProvider<HandEyeResultState> activeHandEyeResultProvider{"activeHandEyeResult",
                                                                           [](Ref &) { return HandEyeResultState{}; }};

} // namespace kestrix
