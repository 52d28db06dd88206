#pragma once

#include "kestrix_gui_core/models/arm_command_exception.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringView>

#include <optional>

namespace kestrix {

class ArmConnection;

// What the client keeps beside a command and never writes to the controller: the anchor and
// lifetime frozen when a target was made, and the number diagnostics gave the target when it was
// produced.
struct ArmCommandClientData {
    std::optional<QString> frozenAnchorId;
    std::optional<qint64> frozenValidForNs;
    std::optional<qint64> diagnosticInputId;
};

// A command on its way to the controller: the members the controller is asked with, and beside them
// what only the client uses.
struct ArmWireCommand {
    QJsonObject command;
    ArmCommandClientData client;

    QString type() const { return command.value(QLatin1String("type")).toString(); }
};

// The identity of an open control session as each of its requests carries it, and the sequence
// number of its last command.
struct ArmControlSession {
    QString owner;
    QString sessionId;
    QString runtimeId;
    QString resumeSecret;
    qint64 requestSeq = 0;
};

// The anchor and lifetime a time-limited target is written with.
struct ArmTargetAnchor {
    QString anchorId;
    qint64 validForNs = 0;
};

// The control-session protocol as the coordinator reads and writes it: every frame it sends, built
// here and nowhere else, the command, result and operation vocabulary, and small readers of
// controller values. Stateless; used by `ArmCommandCoordinator`, `ArmTargetSession` and the pages
// that make move commands.
namespace ArmCommandWire {

inline constexpr int kProtocolVersion = 3;

// A client failure carrying only its reason code.
inline ArmCommandException failure(const QString &code)
{
    return ArmCommandException(code);
}

// --- commands

// A command as a caller of the coordinator's public interface hands it over: the client keys it may
// still carry ("_frozen_anchor_id", "_frozen_valid_for_ns", "_diagnostic_input_id") are taken out of
// the command and kept beside it.
ArmWireCommand fromCallerCommand(QJsonObject command);
// One "move_once" to the target under the requirements.
QJsonObject moveOnce(const QJsonObject &target, const QJsonObject &requirements);

// --- frames

QString sessionOpenFrame(const ArmConnection &connection, const QString &owner, const QString &runtimeId,
                         const QString &requestId);
QString resumeFrame(const ArmConnection &connection, const ArmControlSession &session, const QString &requestId);
// The "api_request" of a command in the session's order. A stream command's params drop the
// production times of its targets and carry the anchor's lifetime.
QString commandFrame(const ArmConnection &connection, const ArmControlSession &session, const QString &requestId,
                     qint64 requestSeq, const std::optional<ArmTargetAnchor> &anchor, const ArmWireCommand &command);
// An "api_request" outside the session's command order (read-only queries, operation snapshots); it
// names the session when one is given.
QString queryFrame(const QString &runtimeId, const QString &requestId, qint64 requestSeq, QStringView method,
                   const QJsonObject &params, const ArmControlSession *session = nullptr);
// A "get_operation" query for one operation.
QString operationQueryFrame(const QString &runtimeId, const QString &requestId, qint64 requestSeq,
                            const QJsonObject &operationId, const ArmControlSession *session = nullptr);

// --- vocabulary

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

} // namespace ArmCommandWire

} // namespace kestrix
