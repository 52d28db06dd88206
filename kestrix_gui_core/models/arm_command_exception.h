#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

namespace kestrix {

// A failure on the command path of an arm, identified by its reason code (a client code or the
// controller's own). Raised by the coordinator, its helpers and the motion-limit builder; pages
// read its texts through the command-error describing routine.
class ArmCommandException : public KestrixException {
public:
    explicit ArmCommandException(QString code) : KestrixException(code), _code(std::move(code)) {}

    const QString &code() const noexcept { return _code; }

private:
    QString _code;
};

} // namespace kestrix
