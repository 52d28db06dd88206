#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

namespace kestrix {

class RobotInboundFrame;

// Process-wide recorder of controller-link traffic: every text frame a link sends or accepts is
// offered to `record`, which turns it into a redacted event on one broadcast stream (the signal
// `eventRecorded` of `events()`). The command and fault log observers and the diagnostics recorder
// listen; while nobody listens, `record` returns before doing any work. Lives for the process.
class RobotTransportDiagnostics final : public QObject {
    Q_OBJECT
public:
    enum class Direction { sent, received };

    // The broadcast stream: connect to `eventRecorded`. Events reach listeners from the event loop,
    // after the call that recorded them has returned, in the order recorded.
    static RobotTransportDiagnostics *events();

    // Offers one frame: `endpoint` is the arm serial for sent frames and the link address for
    // received ones.
    static void record(Direction direction, const QString &endpoint, const QString &payload);
    // Offers one frame a link accepted from `link`, decoded once for all of the link's readers.
    static void recordReceived(const QUrl &link, const RobotInboundFrame &frame);

    static QString directionText(Direction direction);

signals:
    // `state` is, for a received "state_frame" whose inner frame is a JSON object, that state as the link's
    // state readers got it, its texts redacted as the payload's are; empty for every other event. A reader
    // that needs the state takes it from here instead of parsing the payload's "frame" text again.
    void eventRecorded(const QJsonObject &event, const QJsonObject &state);

private:
    RobotTransportDiagnostics() = default;

    static bool _isObserved();
    void _publish(Direction direction, const QString &endpoint, const QJsonValue &payload, const QJsonObject &state);

    qint64 _sequence = 0;
    QElapsedTimer _clock;
};

} // namespace kestrix
