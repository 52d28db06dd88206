#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

namespace kestrix {

// A name the controller did not store: the Chinese message shown to the operator and the reason code
// ("unsupported_feature", "invalid_sn", "missing_sn", "invalid_ack", "timeout" or the controller's own).
class RobotDisplayNameSyncException : public KestrixException {
public:
    RobotDisplayNameSyncException(QString message, QString reason)
        : KestrixException(std::move(message)), _reason(std::move(reason))
    {
    }

    const QString &reason() const noexcept { return _reason; }

private:
    QString _reason;
};

} // namespace kestrix
