#include "kestrix_gui_core/communication/robot_transport_diagnostics.h"

#include "kestrix_gui_core/communication/link_json.h"
#include "kestrix_gui_core/communication/robot_inbound_frame.h"
#include "kestrix_gui_core/utils/gui_diagnostics_redaction.h"
#include "kestrix_gui_core/utils/secret_candidate_filter.h"

#include <QDateTime>
#include <QMetaMethod>

namespace kestrix {

namespace {

const QString kFrameKey = QStringLiteral("frame");

QJsonValue payloadOf(const std::optional<QJsonValue> &parsed, qsizetype length)
{
    return parsed ? GuiDiagnosticsRedaction::redactJson(*parsed)
                  : QJsonValue(QJsonObject{{QStringLiteral("encoding"), QStringLiteral("non-json")},
                                           {QStringLiteral("length"), length}});
}

// The state of a received state frame as its redacted payload tells it. Redaction leaves the inner frame of
// nearly every state frame as it is, and then its state is the map the link's readers already have.
QJsonObject recordedState(const RobotInboundFrame &frame, const QJsonValue &redactedFrame,
                          const QJsonValue &receivedFrame)
{
    if (frame.stateMap().isEmpty()) {
        return {};
    }
    if (redactedFrame == receivedFrame) {
        return frame.stateMap();
    }
    return parseJsonObjectText(redactedFrame.toString()).value_or(QJsonObject());
}

// The redacted payload of a state frame read by the envelope scan, made from its members as `redactJson`
// makes it from the envelope's object, without building that object first. None when a key might be
// masked: `redactJson` then settles which of two coinciding keys wins.
std::optional<std::pair<QJsonObject, bool>> redactedEnvelope(const StateFrameEnvelope &envelope)
{
    for (const auto &[key, value] : envelope.members) {
        if (mightHoldSecret(key)) {
            return std::nullopt;
        }
    }
    QJsonObject payload;
    for (const auto &[key, value] : envelope.members) {
        payload.insert(key, GuiDiagnosticsRedaction::text(value));
    }
    const QString frame = QString::fromUtf8(envelope.frame);
    const QString redacted = GuiDiagnosticsRedaction::text(frame);
    payload.insert(kFrameKey, redacted);
    return std::pair{payload, redacted == frame};
}

} // namespace

RobotTransportDiagnostics *RobotTransportDiagnostics::events()
{
    static RobotTransportDiagnostics instance;
    return &instance;
}

QString RobotTransportDiagnostics::directionText(Direction direction)
{
    return direction == Direction::sent ? QStringLiteral("sent") : QStringLiteral("received");
}

bool RobotTransportDiagnostics::_isObserved()
{
    static const QMetaMethod eventSignal = QMetaMethod::fromSignal(&RobotTransportDiagnostics::eventRecorded);
    return events()->isSignalConnected(eventSignal);
}

void RobotTransportDiagnostics::record(Direction direction, const QString &endpoint, const QString &payload)
{
    // An unobserved link must pay nothing: no parsing, no counter step, no clock start.
    if (!_isObserved()) {
        return;
    }
    events()->_publish(direction, endpoint, payloadOf(parseJsonText(payload), payload.size()), {});
}

void RobotTransportDiagnostics::recordReceived(const QUrl &link, const RobotInboundFrame &frame)
{
    if (!_isObserved()) {
        return;
    }
    if (const StateFrameEnvelope *envelope = frame.scannedEnvelope()) {
        if (const auto redacted = redactedEnvelope(*envelope)) {
            const auto &[payload, frameUnchanged] = *redacted;
            const QJsonObject state =
                frameUnchanged ? frame.stateMap() : recordedState(frame, payload.value(kFrameKey), QJsonValue());
            events()->_publish(Direction::received, link.toString(), payload, state);
            return;
        }
    }
    const std::optional<QJsonObject> &message = frame.message();
    if (!message) {
        events()->_publish(Direction::received, link.toString(),
                           payloadOf(parseJsonText(frame.text()), frame.text().size()), {});
        return;
    }
    const QJsonObject payload = GuiDiagnosticsRedaction::redactJson(*message).toObject();
    const bool stateFrame = message->value(QStringLiteral("type")).toString() == u"state_frame";
    events()->_publish(Direction::received, link.toString(), payload,
                       stateFrame ? recordedState(frame, payload.value(kFrameKey), message->value(kFrameKey))
                                  : QJsonObject());
}

void RobotTransportDiagnostics::_publish(Direction direction, const QString &endpoint, const QJsonValue &payload,
                                         const QJsonObject &state)
{
    const qint64 sequence = ++_sequence;
    const QString utc = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    if (!_clock.isValid()) {
        _clock.start();
    }
    const qint64 monotonicUs = _clock.nsecsElapsed() / 1000;
    const QJsonObject event{
        {QStringLiteral("sequence"), sequence},
        {QStringLiteral("utc"), utc},
        {QStringLiteral("monotonic_us"), monotonicUs},
        {QStringLiteral("direction"), directionText(direction)},
        {QStringLiteral("endpoint"), GuiDiagnosticsRedaction::text(endpoint)},
        {QStringLiteral("payload"), payload},
    };
    QMetaObject::invokeMethod(
        this, [this, event, state] { emit eventRecorded(event, state); }, Qt::QueuedConnection);
}

} // namespace kestrix
