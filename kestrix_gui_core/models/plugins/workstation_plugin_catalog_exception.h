#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

// Why the plug-in catalogue could not be fetched, in the one Chinese text shown to the operator.
class WorkstationPluginCatalogException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

} // namespace kestrix
