#pragma once

#include <QElapsedTimer>
#include <QJsonObject>
#include <QObject>
#include <QString>

namespace kestrix {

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

    static QString directionText(Direction direction);

signals:
    void eventRecorded(const QJsonObject &event);

private:
    RobotTransportDiagnostics() = default;

    qint64 _sequence = 0;
    QElapsedTimer _clock;
};

} // namespace kestrix
