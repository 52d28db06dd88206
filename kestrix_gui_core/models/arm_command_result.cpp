/*
 * Keeps the outcome of one command and judges its operation id only when asked. The id is stored
 * unchecked, so a result with a malformed id can still be built and reported.
 */
#include "kestrix_gui_core/models/arm_command_result.h"

#include <QRegularExpression>

namespace kestrix {

ArmCommandResult::ArmCommandResult(QString requestId, ArmCommandResultType type, qint64 epoch, qint64 seq,
                                   std::optional<QString> reason, QJsonValue operationId)
    : _requestId(std::move(requestId)), _type(type), _epoch(epoch), _seq(seq), _reason(std::move(reason)),
      _operationId(std::move(operationId))
{
}

std::optional<QJsonObject> ArmCommandResult::validOperationId() const
{
    if (!isValidOperationId(_operationId)) {
        return std::nullopt;
    }
    return _operationId.toObject();
}

bool ArmCommandResult::isValidOperationId(const QJsonValue &value)
{
    // The whole text must match: 31 digits, or an upper-case A, are refused.
    static const QRegularExpression runtimeIdPattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    if (!value.isObject()) {
        return false;
    }
    const QJsonObject id = value.toObject();
    const QJsonValue runtimeId = id.value(QLatin1String("runtime_id"));
    const QJsonValue sequence = id.value(QLatin1String("sequence"));
    // The sequence has to be text: "7" passes, the number 7 does not. Its content is not examined
    // beyond being non-empty.
    return runtimeId.isString() && runtimeIdPattern.match(runtimeId.toString()).hasMatch() && sequence.isString() &&
           !sequence.toString().isEmpty();
}

} // namespace kestrix
