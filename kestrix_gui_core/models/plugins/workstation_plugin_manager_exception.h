#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

// Why a plug-in could not be installed, rolled back, removed or unpacked, in the one Chinese text shown to the
// operator.
class WorkstationPluginManagerException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

} // namespace kestrix
