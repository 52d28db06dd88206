/*
 * Turns a runtime control command into the gateway's JSON reply. The command's type selects a
 * script, the script selects the basic reply, and the script's members are laid over it last.
 */
#include "support/fake_runtime_control_commands.h"

#include <QHash>

namespace kestrix::testing {

namespace {

const QHash<QString, QString> &acknowledgements()
{
    static const QHash<QString, QString> types{
        {QStringLiteral("start_camera_preview"), QStringLiteral("camera_preview_ack")},
        {QStringLiteral("stop_camera_preview"), QStringLiteral("camera_preview_stop_ack")},
        {QStringLiteral("start_capture_runtime"), QStringLiteral("capture_runtime_ack")},
        {QStringLiteral("start_calibration_runtime"), QStringLiteral("calibration_runtime_ack")},
        {QStringLiteral("stop_calibration_runtime"), QStringLiteral("calibration_runtime_stop_ack")},
    };
    return types;
}

} // namespace

bool FakeRuntimeControlCommands::isControlCommand(const QString &type)
{
    return acknowledgements().contains(type);
}

QString FakeRuntimeControlCommands::acknowledgementType(const QString &type)
{
    // An unknown type gives an empty string, so check isControlCommand() first.
    return acknowledgements().value(type);
}

std::optional<QJsonObject> FakeRuntimeControlCommands::answer(const QJsonObject &request) const
{
    const QString type = request.value(QStringLiteral("type")).toString();
    // A type without a script gets a default one, which acknowledges.
    const FakeControlCommandScript script = _scripts.value(type);
    QJsonObject reply;
    switch (script.answer) {
    case FakeControlCommandScript::Answer::Silence:
    case FakeControlCommandScript::Answer::Close:
        // Both cases look alike to the caller, which has to read script() to tell a close from
        // silence.
        return std::nullopt;
    case FakeControlCommandScript::Answer::Error:
        reply.insert(QStringLiteral("type"), QStringLiteral("error"));
        break;
    case FakeControlCommandScript::Answer::Ack:
        reply.insert(QStringLiteral("type"), acknowledgementType(type));
        reply.insert(QStringLiteral("status"),
                     type.startsWith(u"stop_") ? QStringLiteral("stopped") : QStringLiteral("started"));
        // Only arguments present in the request are echoed. A "stop_camera_preview" with a
        // "camera_id" yields "camera_preview_stop_ack", "stopped" and that id.
        for (const QString &argument : {QStringLiteral("camera_id"), QStringLiteral("sn")}) {
            if (request.contains(argument)) {
                reply.insert(argument, request.value(argument));
            }
        }
        break;
    }
    // Must come last: insert() replaces existing keys, which lets a script change even "type" or
    // "status".
    for (auto member = script.members.begin(); member != script.members.end(); ++member) {
        reply.insert(member.key(), member.value());
    }
    return reply;
}

} // namespace kestrix::testing
