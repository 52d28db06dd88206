#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

// Why an arm's operational session could not be confirmed: a reason code, the last reason seen
// before a time-out, and the joints whose feedback was not valid in the last state looked at.
// Raised by `waitForOperationalArmSession`; its message is the Chinese text of
// `describeArmSessionReadinessError`, which the connect flow shows.
class ArmSessionReadinessException : public KestrixException {
public:
    ArmSessionReadinessException(QString code, std::optional<QString> detail = std::nullopt,
                                 QList<int> invalidFeedbackJoints = {});

    const QString &code() const noexcept { return _code; }
    const std::optional<QString> &detail() const noexcept { return _detail; }
    const QList<int> &invalidFeedbackJoints() const noexcept { return _invalidFeedbackJoints; }

private:
    QString _code;
    std::optional<QString> _detail;
    QList<int> _invalidFeedbackJoints;
};

// The text for the operator: the entry of the detail (else of the code), followed on a new line by
// the joint hint when joints without valid feedback were seen.
QString describeArmSessionReadinessError(const ArmSessionReadinessException &error);
QString describeArmSessionReadinessError(const QString &code, const std::optional<QString> &detail,
                                         const QList<int> &invalidFeedbackJoints);

// Which joints or which part of the joint chain probably lost its connection; "" for no joints.
// The chain is judged by the set of joints: a repeated joint number never makes a broken tail look
// like scattered joints.
QString describeInvalidFeedbackJoints(const QList<int> &canIds);

} // namespace kestrix
