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
// Endpoints remembered with their redacted texts: a station has a few links, each of them asks per frame.
constexpr qsizetype kRememberedEndpoints = 64;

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

bool mightHoldSecretKey(const StateFrameEnvelope &envelope)
{
    for (const auto &[key, value] : envelope.members) {
        if (mightHoldSecret(key)) {
            return true;
        }
    }
    return false;
}

// The redacted payload of a state frame read by the envelope scan, made from its members as `redactJson`
// makes it from the envelope's object, without building that object first; only for envelopes whose keys
// cannot be masked (`redactJson` would settle which of two coinciding keys wins).
QJsonObject redactedEnvelope(const StateFrameEnvelope &envelope, const QString &redactedFrame)
{
    QJsonObject payload;
    for (const auto &[key, value] : envelope.members) {
        payload.insert(key, GuiDiagnosticsRedaction::text(value));
    }
    payload.insert(kFrameKey, redactedFrame);
    return payload;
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

RobotTransportDiagnostics::Listeners RobotTransportDiagnostics::_listeners()
{
    static const QMetaMethod eventSignal = QMetaMethod::fromSignal(&RobotTransportDiagnostics::eventRecorded);
    static const QMetaMethod stateSignal = QMetaMethod::fromSignal(&RobotTransportDiagnostics::stateRecorded);
    static const QMetaMethod messageSignal = QMetaMethod::fromSignal(&RobotTransportDiagnostics::messageRecorded);
    const RobotTransportDiagnostics *stream = events();
    return {stream->isSignalConnected(eventSignal), stream->isSignalConnected(stateSignal),
            stream->isSignalConnected(messageSignal)};
}

void RobotTransportDiagnostics::record(Direction direction, const QString &endpoint, const QString &payload)
{
    // An unobserved link must pay nothing: no parsing, no counter step, no clock start.
    const Listeners listeners = _listeners();
    if (!listeners.any()) {
        return;
    }
    RobotTransportDiagnostics *stream = events();
    stream->_publish(listeners, direction, stream->_endpointText(endpoint),
                     [&payload] { return payloadOf(parseJsonText(payload), payload.size()); }, {});
}

void RobotTransportDiagnostics::recordReceived(const QUrl &link, const RobotInboundFrame &frame)
{
    const Listeners listeners = _listeners();
    if (!listeners.any()) {
        return;
    }
    RobotTransportDiagnostics *stream = events();
    const QString endpoint = stream->_linkText(link);
    if (const StateFrameEnvelope *envelope = frame.scannedEnvelope(); envelope && !mightHoldSecretKey(*envelope)) {
        // A state frame has, as a rule, nothing to mask: its text is then read only for an event of the stream.
        if (!mightHoldSecret(QByteArrayView(envelope->frame))) {
            stream->_publish(
                listeners, Direction::received, endpoint,
                [&] { return redactedEnvelope(*envelope, QString::fromUtf8(envelope->frame)); }, frame.stateMap());
            return;
        }
        const QString received = QString::fromUtf8(envelope->frame);
        const QString redacted = GuiDiagnosticsRedaction::text(received);
        const QJsonObject state =
            redacted == received ? frame.stateMap() : recordedState(frame, redacted, QJsonValue());
        stream->_publish(
            listeners, Direction::received, endpoint, [&] { return redactedEnvelope(*envelope, redacted); }, state);
        return;
    }
    const std::optional<QJsonObject> &message = frame.message();
    if (!message) {
        stream->_publish(listeners, Direction::received, endpoint,
                         [&frame] { return payloadOf(parseJsonText(frame.text()), frame.text().size()); }, {});
        return;
    }
    const QJsonObject payload = GuiDiagnosticsRedaction::redactJson(*message).toObject();
    const bool stateFrame = message->value(QStringLiteral("type")).toString() == u"state_frame";
    stream->_publish(
        listeners, Direction::received, endpoint, [&payload] { return payload; },
        stateFrame ? recordedState(frame, payload.value(kFrameKey), message->value(kFrameKey)) : QJsonObject());
}

QString RobotTransportDiagnostics::_endpointText(const QString &endpoint)
{
    if (const auto known = _endpointTexts.constFind(endpoint); known != _endpointTexts.constEnd()) {
        return *known;
    }
    if (_endpointTexts.size() >= kRememberedEndpoints) {
        _endpointTexts.clear();
    }
    return *_endpointTexts.insert(endpoint, GuiDiagnosticsRedaction::text(endpoint));
}

QString RobotTransportDiagnostics::_linkText(const QUrl &link)
{
    if (const auto known = _linkTexts.constFind(link); known != _linkTexts.constEnd()) {
        return *known;
    }
    if (_linkTexts.size() >= kRememberedEndpoints) {
        _linkTexts.clear();
    }
    return *_linkTexts.insert(link, GuiDiagnosticsRedaction::text(link.toString()));
}

void RobotTransportDiagnostics::_publish(const Listeners &listeners, Direction direction, const QString &endpoint,
                                         const std::function<QJsonValue()> &makePayload, const QJsonObject &state)
{
    const qint64 sequence = ++_sequence;
    if (!_clock.isValid()) {
        _clock.start();
    }
    const bool toStates = listeners.states && !state.isEmpty();
    const bool toMessages = listeners.messages && state.isEmpty();
    QJsonObject event;
    if (listeners.events || toMessages) {
        event = QJsonObject{
            {QStringLiteral("sequence"), sequence},
            {QStringLiteral("utc"), QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
            {QStringLiteral("monotonic_us"), _clock.nsecsElapsed() / 1000},
            {QStringLiteral("direction"), directionText(direction)},
            {QStringLiteral("endpoint"), endpoint},
            {QStringLiteral("payload"), makePayload()},
        };
    }
    QMetaObject::invokeMethod(
        this,
        [this, event, state, endpoint, toEvents = listeners.events, toStates, toMessages] {
            if (toEvents) {
                emit eventRecorded(event, state);
            }
            if (toStates) {
                emit stateRecorded(endpoint, state);
            }
            if (toMessages) {
                emit messageRecorded(event);
            }
        },
        Qt::QueuedConnection);
}

} // namespace kestrix
