#pragma once

#include "kestrix_gui_core/models/arm_command_result_type.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace kestrix {

// The outcome of one command on an arm's control session: built by the coordinator from the
// controller's result (or when a frame was written, for `submitted`) and handed to the page
// that sent the command. Immutable value.
class ArmCommandResult {
public:
    ArmCommandResult(QString requestId, ArmCommandResultType type, qint64 epoch = 0, qint64 seq = 0,
                     std::optional<QString> reason = std::nullopt, QJsonValue operationId = QJsonValue::Undefined);

    const QString &requestId() const { return _requestId; }
    ArmCommandResultType type() const { return _type; }
    qint64 epoch() const { return _epoch; }
    qint64 seq() const { return _seq; }
    const std::optional<QString> &reason() const { return _reason; }

    // The result's "operation_id" exactly as received; undefined when the result carried none.
    const QJsonValue &operationId() const { return _operationId; }

    // The operation id when it names an operation: an object whose "runtime_id" is 32
    // lower-case hexadecimal digits and whose "sequence" is non-empty text.
    std::optional<QJsonObject> validOperationId() const;

    static bool isValidOperationId(const QJsonValue &value);

    bool operator==(const ArmCommandResult &other) const = default;

private:
    QString _requestId;
    ArmCommandResultType _type;
    qint64 _epoch;
    qint64 _seq;
    std::optional<QString> _reason;
    QJsonValue _operationId;
};

} // namespace kestrix
