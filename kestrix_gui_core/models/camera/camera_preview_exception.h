#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

// A failure of the camera preview runtime client; its text is the Chinese message the preview shows as it is.
class CameraPreviewException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

} // namespace kestrix
