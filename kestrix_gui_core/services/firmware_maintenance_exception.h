#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

namespace kestrix {

// A refusal of the firmware maintenance handshake, raised by FirmwareMaintenanceService. Carries the snake_case
// reason code (the controller's own reason for its error replies); its text is "升级维护准备失败：" and the code.
class FirmwareMaintenanceException : public KestrixException {
public:
    explicit FirmwareMaintenanceException(QString code)
        : KestrixException(QStringLiteral("升级维护准备失败：") + code), _code(std::move(code))
    {
    }

    const QString &code() const noexcept { return _code; }

private:
    QString _code;
};

} // namespace kestrix
