#pragma once

#include "kestrix_gui_core/models/arm_command_exception.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace kestrix {

// The vocabulary of the control-session protocol as the coordinator reads and writes it: command
// kinds, result kinds, operation ids and small readers of controller values. Stateless; used by the
// files of `ArmCommandCoordinator` and by nothing else.
namespace ArmCommandWire {

// A client failure carrying only its reason code.
inline ArmCommandException failure(const QString &code)
{
    return ArmCommandException(code);
}

// 32 lower-case hexadecimal digits.
bool isRuntimeId(const QString &text);
bool isValidOperationId(const QJsonValue &value);
// The operation id's "runtime_id", ":" and its "sequence".
QString completionKey(const QJsonObject &operationId);

bool isReadOnlyQuery(const QString &type);
bool isPhysicalCommand(const QString &type);
bool requiresTerminalCompletion(const QString &type);
bool isStreamCommand(const QString &type);
// Commands that pass the input fence of a stopping arm.
bool isStopType(const QJsonObject &command);
// One of the eight kinds of result messages.
bool isResultKind(const QString &kind);

// The message's "type", or its "kind" when "type" is absent.
QString messageKind(const QJsonObject &message);
// A text value, or none.
std::optional<QString> text(const QJsonValue &value);
// A value as text ("reason" fields): texts as they are, other values in their JSON form; none for
// null, absent or empty values.
std::optional<QString> reasonText(const QJsonValue &value);
std::optional<qint64> integer(const QJsonValue &value);

// The command without its "type" and without the keys only the client uses.
QJsonObject paramsOf(const QJsonObject &command);
// The command without the keys only the client uses (what validation sees).
QJsonObject withoutClientKeys(const QJsonObject &command);

} // namespace ArmCommandWire

} // namespace kestrix
