#pragma once

#include "kestrix_gui_core/communication/state_frame_envelope.h"

#include <QJsonObject>
#include <QString>

#include <optional>

namespace kestrix {

// One accepted inbound frame of a controller link, decoded at most once for all of its readers: the
// transport diagnostics, the raw, message and state streams. Each part is decoded on first use, so a
// reader nobody attached costs nothing. Made by the link for the frame it hands on; lives for that call.
class RobotInboundFrame {
public:
    explicit RobotInboundFrame(QString text) : _text(std::move(text)) {}

    const QString &text() const { return _text; }

    // The frame's top-level object: the text starts with "{" and is a JSON object. None otherwise.
    const std::optional<QJsonObject> &message() const;

    // What the state stream carries: the pong marker ({"_is_pong": true, "timestamp"}) of a "pong" with
    // an integer timestamp, the unwrapped state of a "state_frame" envelope (its "bridge_connection_id"
    // and "bridge_session_id" joined in when they are non-empty texts), or an empty map for anything else.
    const QJsonObject &stateMap() const;

    // The inner frame text of a "state_frame" envelope whose "frame" is a text; none for other frames.
    std::optional<QString> stateFrameText() const;

    // The members of a state frame read by the envelope scan (all texts); null when the frame took the
    // JSON parser's way.
    const StateFrameEnvelope *scannedEnvelope() const;

private:
    void _decode() const;
    void _decodeByParser() const;
    void _decodeEnvelope(const StateFrameEnvelope &envelope) const;

    QString _text;
    mutable bool _decoded = false;
    mutable bool _messageBuilt = false;
    mutable std::optional<StateFrameEnvelope> _envelope;
    mutable std::optional<QJsonObject> _message;
    mutable QJsonObject _stateMap;
};

} // namespace kestrix
