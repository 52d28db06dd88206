#pragma once

#include "kestrix_gui_core/communication/robot_latency.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace kestrix {

// The link to one arm controller over one WebSocket: inbound frames as a raw text stream and as
// decoded state maps, bounded sends, a latency heartbeat and a bounded close. It knows nothing of
// the control-session protocol spoken over it. Whoever creates a link owns it and disposes it; the
// operational link of an arm passes from the connect flow to the robot state providers.
//
// The streams are the signals below. A reader subscribes by connecting to them; frames that arrive
// before the first reader subscribes are held and handed to it, later readers see only what arrives
// while they are connected. `rawStreamFailed` (if at all) and then `rawStreamEnded` close the streams.
class RobotCommunicator : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultInitializeTimeout{15000};

    using QObject::QObject;
    ~RobotCommunicator() override = default;

    // Sends one text frame; fails when the link is disposed, not open, or the frame is too large.
    virtual QCoro::Task<void> sendRawText(const QString &text) = 0;

    // Waits until the socket is open; on failure the link is disposed and the error passes on.
    virtual QCoro::Task<void> initialize(std::chrono::milliseconds timeout) = 0;
    QCoro::Task<void> initialize() { return initialize(kDefaultInitializeTimeout); }

    // Starts the periodic ping; every pong's round-trip time is handed to `latencySink`, which first
    // receives the "measuring" value. The link's owner decides where the latency is published.
    // Replaces a running heartbeat; does nothing on a disposed link.
    virtual void startHeartbeat(std::function<void(const RobotLatency &)> latencySink) = 0;
    virtual void stopHeartbeat() = 0;

    // Closes the link within a bounded time; idempotent.
    virtual QCoro::Task<void> dispose() = 0;

    // Whether the raw stream has already ended for its readers (a reader that subscribes later will
    // never see `rawStreamEnded`).
    virtual bool hasRawStreamEnded() const = 0;

signals:
    void rawMessageReceived(const QString &text);
    // The top-level object of every accepted frame whose text is one (starts with "{" and is a JSON
    // object) and that `stateReceived` does not carry, decoded once and shared by every reader; emitted
    // after `rawMessageReceived`. Pongs and state frames are read from the state stream.
    void messageReceived(const QJsonObject &message);
    // One map per accepted frame that is a pong or a state frame; the map is decoded once and shared by
    // every reader. Frames that decode to an empty map are not delivered (readers ignore them anyway).
    void stateReceived(const QJsonObject &state);
    void rawStreamFailed(const QString &error);
    void rawStreamEnded();

protected:
    // Hands one accepted frame to the transport diagnostics and then to the raw, message and state
    // streams, in that order. The frame is decoded at most once, and only as far as someone reads it.
    // `link` is the address the diagnostics record for it. The link may be destroyed by a reader.
    void deliverFrame(const QString &text, const QUrl &link);
};

} // namespace kestrix
