#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

namespace kestrix {

// A refusal of the end-effector configuration exchange, raised by EndEffectorConfigurationService. Its
// text is exactly the snake_case reason (the controller's own reason for its error frames), which the
// callers show as it stands.
class EndEffectorConfigurationException : public KestrixException {
public:
    explicit EndEffectorConfigurationException(QString reason) : KestrixException(std::move(reason)) {}

    const QString &reason() const noexcept { return message(); }
};

} // namespace kestrix
