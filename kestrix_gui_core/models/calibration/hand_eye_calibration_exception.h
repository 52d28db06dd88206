#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

// A failure of the hand-eye calibration runtime client; its text is the Chinese message the calibration page
// shows as it is.
class HandEyeCalibrationException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

} // namespace kestrix
