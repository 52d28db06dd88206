#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

// A failed address probe as the operator reads it, and whether trying the same address again may help.
// Raised by ManualRobotDiscoveryService; its message is shown by the connection page as it stands.
class ManualRobotDiscoveryException : public KestrixException {
public:
    ManualRobotDiscoveryException(QString message, bool retryable)
        : KestrixException(std::move(message)), _retryable(retryable)
    {
    }

    bool retryable() const { return _retryable; }

private:
    bool _retryable;
};

} // namespace kestrix
