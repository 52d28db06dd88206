/*
 * Decodes one inbound text frame on first use and caches the result for its readers. Every
 * accessor goes through _decode(), which tries the envelope scan first and falls back to the JSON
 * parser. Either way a state frame's inner text becomes the state map, while the message object of
 * a scanned frame is built only on request.
 */
#include "kestrix_gui_core/communication/robot_inbound_frame.h"

#include "kestrix_gui_core/communication/link_json.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"

namespace kestrix {

namespace {

const QString kTypeKey = QStringLiteral("type");
const QString kFrameKey = QStringLiteral("frame");
const QString kEnvelopeIdKeys[] = {QStringLiteral("bridge_connection_id"), QStringLiteral("bridge_session_id")};

} // namespace

const std::optional<QJsonObject> &RobotInboundFrame::message() const
{
    _decode();
    if (!_messageBuilt) {
        // Only a state frame read by the envelope scan gets here; its members are all texts.
        QJsonObject message;
        for (const auto &[key, value] : _envelope->members) {
            message.insert(key, value);
        }
        message.insert(kFrameKey, QString::fromUtf8(_envelope->frame));
        _message = std::move(message);
        _messageBuilt = true;
    }
    return _message;
}

const QJsonObject &RobotInboundFrame::stateMap() const
{
    _decode();
    return _stateMap;
}

// Yields the inner text even when it is not a JSON object, a case in which stateMap() stays empty.
std::optional<QString> RobotInboundFrame::stateFrameText() const
{
    _decode();
    if (_envelope) {
        return QString::fromUtf8(_envelope->frame);
    }
    if (!_message || _message->value(kTypeKey).toString() != u"state_frame") {
        return std::nullopt;
    }
    const QJsonValue inner = _message->value(kFrameKey);
    return inner.isString() ? std::optional<QString>(inner.toString()) : std::nullopt;
}

// Null also for a state frame that the parser had to read; the pointer refers into this object and
// must not outlive it.
const StateFrameEnvelope *RobotInboundFrame::scannedEnvelope() const
{
    _decode();
    return _envelope ? &*_envelope : nullptr;
}

void RobotInboundFrame::_decode() const
{
    if (_decoded) {
        return;
    }
    // Set before the work, so a frame that fails to decode is not tried again.
    _decoded = true;
    if (!_text.startsWith(u'{')) {
        // Marks the absent message as final; otherwise message() would go on to read an envelope
        // that does not exist.
        _messageBuilt = true;
        return;
    }
    _envelope = StateFrameEnvelope::scan(_text);
    if (_envelope) {
        _decodeEnvelope(*_envelope);
    } else {
        _decodeByParser();
    }
}

void RobotInboundFrame::_decodeEnvelope(const StateFrameEnvelope &envelope) const
{
    std::optional<QJsonObject> state = parseJsonObjectUtf8(envelope.frame);
    if (!state) {
        return;
    }
    for (const QString &key : kEnvelopeIdKeys) {
        // A non-empty envelope id replaces the one inside the state: inner "A" with envelope "B"
        // gives "B", while an empty envelope id leaves "A".
        if (const QString *value = envelope.member(key); value && !value->isEmpty()) {
            state->insert(key, *value);
        }
    }
    _stateMap = *std::move(state);
}

void RobotInboundFrame::_decodeByParser() const
{
    _message = parseJsonObjectText(_text);
    _messageBuilt = true;
    if (!_message) {
        return;
    }
    const QJsonObject &envelope = *_message;
    const QString type = envelope.value(kTypeKey).toString();
    // A pong with timestamp 42 becomes a map of _is_pong true and timestamp 42; without an integer
    // timestamp the state map stays empty.
    if (type == u"pong" && _text.contains(u"\"pong\"")) {
        if (const std::optional<qint64> timestamp = jsonInteger(envelope.value(QStringLiteral("timestamp")))) {
            _stateMap = QJsonObject{{QStringLiteral("_is_pong"), true}, {QStringLiteral("timestamp"), *timestamp}};
            return;
        }
    }
    if (type != u"state_frame") {
        return;
    }
    const QJsonValue inner = envelope.value(kFrameKey);
    if (!inner.isString()) {
        return;
    }
    std::optional<QJsonObject> state = parseJsonObjectText(inner.toString());
    if (!state) {
        return;
    }
    // Same rule as in _decodeEnvelope, so the state map does not depend on which path read the
    // frame; ids that are not texts are skipped.
    for (const QString &key : kEnvelopeIdKeys) {
        const QJsonValue value = envelope.value(key);
        if (value.isString() && !value.toString().isEmpty()) {
            state->insert(key, value);
        }
    }
    _stateMap = *std::move(state);
}

} // namespace kestrix
