#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonObject>
#include <QString>

namespace kestrix {

// A controller the GUI must not take control of (wrong protocol versions, a missing contract, a
// refused connect step). Raised by the contract check and by the connect flow with codes of its
// own; its text is its Chinese message.
class ControllerContractException : public KestrixException {
public:
    ControllerContractException(QString code, QString message)
        : KestrixException(std::move(message)), _code(std::move(code))
    {
    }

    const QString &code() const noexcept { return _code; }

private:
    QString _code;
};

// Requires "gui_protocol_version" 1 and then "sdk_protocol_version" 3 in a controller's
// "arms_list" reply; raises on the first mismatch.
void validateControllerContract(const QJsonObject &armsListReply);

} // namespace kestrix
