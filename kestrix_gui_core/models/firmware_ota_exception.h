#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

// The failure of a firmware update operation (manifest, package, the controller's update service, the legacy
// maintenance sequence). Its text is the Chinese message alone, shown to the operator unchanged.
class FirmwareOtaException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

} // namespace kestrix
