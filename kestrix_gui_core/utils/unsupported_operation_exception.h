#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

// An action this device or its setup cannot perform (no gripper, no initial pose, nothing to play); the
// message is the operator's text.
class UnsupportedOperationException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

} // namespace kestrix
