#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

// An operation was called on an object in a state that forbids it (for example writing to a
// closed writer): a programming error of the caller.
class StateException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

} // namespace kestrix
