#pragma once

#include "kestrix_gui_core/models/calibration/calibration_result.h"

#include <optional>

namespace kestrix {

// The asynchronous value of the selected arm's active hand-eye result: loading while the controller is asked,
// then the answer (none when the arm has no result in force, or it could not be read). Immutable value.
struct HandEyeResultState {
    bool loading = false;
    std::optional<CalibrationResult> result;

    friend bool operator==(const HandEyeResultState &, const HandEyeResultState &) = default;
};

} // namespace kestrix
