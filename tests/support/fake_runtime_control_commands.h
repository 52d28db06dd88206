#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace kestrix::testing {

// How the fake gateway answers one kind of runtime control command.
struct FakeControlCommandScript {
    enum class Answer {
        Ack,     // the acknowledgement of the command's type
        Error,   // {"type": "error"} with the members below (e.g. "reason")
        Silence, // nothing at all
        Close,   // the gateway closes the link without answering
    };
    Answer answer = Answer::Ack;
    // Laid over the answer: "status", "reason", extra frames' members, even another "type".
    QJsonObject members;
};

// The gateway's side of the five commands that start and stop the camera runtimes of an arm
// ("start_camera_preview", "stop_camera_preview", "start_capture_runtime", "start_calibration_runtime",
// "stop_calibration_runtime"). By default each is acknowledged with the status "started" or "stopped" and its
// argument echoed. Owned by FakeController.
class FakeRuntimeControlCommands {
public:
    static bool isControlCommand(const QString &type);
    // The acknowledgement type of a control command.
    static QString acknowledgementType(const QString &type);

    void setScript(const QString &type, FakeControlCommandScript script) { _scripts.insert(type, script); }
    FakeControlCommandScript script(const QString &type) const { return _scripts.value(type); }
    // The answer to a command, or none when the script keeps silent or closes the link.
    std::optional<QJsonObject> answer(const QJsonObject &request) const;

private:
    QMap<QString, FakeControlCommandScript> _scripts;
};

} // namespace kestrix::testing
