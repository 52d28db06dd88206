#include "kestrix_gui_core/services/arm_command_wire.h"

#include "kestrix_gui_core/models/arm_command_result.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QRegularExpression>

namespace kestrix::ArmCommandWire {

namespace {

const QString kDiagnosticInputId = QStringLiteral("_diagnostic_input_id");
const QString kFrozenAnchorId = QStringLiteral("_frozen_anchor_id");
const QString kFrozenValidForNs = QStringLiteral("_frozen_valid_for_ns");

bool isOneOf(const QString &value, std::initializer_list<QLatin1StringView> set)
{
    for (const QLatin1StringView member : set) {
        if (value == member) {
            return true;
        }
    }
    return false;
}

} // namespace

bool isRuntimeId(const QString &text)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    return pattern.match(text).hasMatch();
}

bool isValidOperationId(const QJsonValue &value)
{
    return ArmCommandResult::isValidOperationId(value);
}

QString completionKey(const QJsonObject &operationId)
{
    return operationId.value(QLatin1String("runtime_id")).toString() + QLatin1Char(':') +
           operationId.value(QLatin1String("sequence")).toString();
}

bool isReadOnlyQuery(const QString &type)
{
    return isOneOf(type, {QLatin1StringView("get_status"), QLatin1StringView("get_operation"),
                          QLatin1StringView("get_request_outcome")});
}

bool isPhysicalCommand(const QString &type)
{
    return isOneOf(type, {QLatin1StringView("move_once"), QLatin1StringView("enable_hold"),
                          QLatin1StringView("start_gravity_compensation"), QLatin1StringView("set_gripper_torque"),
                          QLatin1StringView("set_gripper"), QLatin1StringView("set_screwdriver"),
                          QLatin1StringView("start_stream"), QLatin1StringView("stream_update")});
}

bool requiresTerminalCompletion(const QString &type)
{
    return isOneOf(type, {QLatin1StringView("move_once"), QLatin1StringView("enable_hold")});
}

bool isStreamCommand(const QString &type)
{
    return isOneOf(type, {QLatin1StringView("start_stream"), QLatin1StringView("stream_update")});
}

bool isStopType(const QJsonObject &command)
{
    const QString type = command.value(QLatin1String("type")).toString();
    if (isOneOf(type, {QLatin1StringView("cancel_operation"), QLatin1StringView("disable"),
                       QLatin1StringView("recover_fault")})) {
        return true;
    }
    const QJsonValue enable = command.value(QLatin1String("enable"));
    return enable.isBool() && !enable.toBool();
}

bool isResultKind(const QString &kind)
{
    return isOneOf(kind, {QLatin1StringView("session_result"), QLatin1StringView("request_result"),
                          QLatin1StringView("admission_result"), QLatin1StringView("candidate_result"),
                          QLatin1StringView("status_result"), QLatin1StringView("operation_result"),
                          QLatin1StringView("stream_update_result"), QLatin1StringView("api_result")});
}

QString messageKind(const QJsonObject &message)
{
    const QJsonValue type = message.value(QLatin1String("type"));
    if (!type.isUndefined()) {
        return type.toString();
    }
    return message.value(QLatin1String("kind")).toString();
}

std::optional<QString> text(const QJsonValue &value)
{
    if (!value.isString()) {
        return std::nullopt;
    }
    return value.toString();
}

std::optional<QString> reasonText(const QJsonValue &value)
{
    if (value.isNull() || value.isUndefined()) {
        return std::nullopt;
    }
    const QString reason = jsonTextForm(value);
    if (reason.isEmpty()) {
        return std::nullopt;
    }
    return reason;
}

std::optional<qint64> integer(const QJsonValue &value)
{
    return jsonInteger(value);
}

QJsonObject withoutClientKeys(const QJsonObject &command)
{
    QJsonObject copy = command;
    copy.remove(kDiagnosticInputId);
    copy.remove(kFrozenAnchorId);
    copy.remove(kFrozenValidForNs);
    return copy;
}

QJsonObject paramsOf(const QJsonObject &command)
{
    QJsonObject params = withoutClientKeys(command);
    params.remove(QStringLiteral("type"));
    return params;
}

} // namespace kestrix::ArmCommandWire
