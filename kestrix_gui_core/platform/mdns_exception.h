#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

// A failure of the multicast DNS plug-in (no mDNS service on this computer, a browse or resolve
// that the system refused or that did not answer in time). Only recorded for diagnostics.
class MdnsException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

} // namespace kestrix
