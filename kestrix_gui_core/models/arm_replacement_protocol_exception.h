#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonObject>
#include <QString>

namespace kestrix {

// A refused arm set-up or model-file transfer: the refusal code, the Chinese message the operator
// reads and the controller's or transfer's details. Raised by the single-arm setup and the
// model-file transfer; the connect flow shows it in its binding-failure dialog.
//
// Its text (KestrixException::message(), what(), displayErrorText) is the message followed by the
// reason in full-width brackets; message() of this class is the bare message.
class ArmReplacementProtocolException : public KestrixException {
public:
    ArmReplacementProtocolException(QString reason, QString message, QString details = QString())
        : KestrixException(message + QStringLiteral("（") + reason + QStringLiteral("）")), _reason(std::move(reason)),
          _message(std::move(message)), _details(std::move(details))
    {
    }

    const QString &reason() const noexcept { return _reason; }
    const QString &message() const noexcept { return _message; }
    const QString &details() const noexcept { return _details; }
    const QString &text() const noexcept { return KestrixException::message(); }

private:
    QString _reason;
    QString _message;
    QString _details;
};

// The Chinese text of a refusal code of arm set-up; unknown codes get a generic text naming the code.
QString describeArmReplacementError(const QString &code);

// True when the "arms_list" reply's "available_sns" lists exactly one serial, and it is this one.
bool hasExactlyOneReplacementArm(const QJsonObject &armsListReply, const QString &serial);

} // namespace kestrix
