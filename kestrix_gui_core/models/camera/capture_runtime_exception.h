#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

// A failure of the capture runtime client; its text is the Chinese message the calling page shows.
class CaptureRuntimeException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

} // namespace kestrix
