#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>

namespace kestrix {

class RobotInboundFrame;

// Process-wide recorder of controller-link traffic: every text frame a link sends or accepts is
// offered to `record`, which turns it into a redacted event on one broadcast stream (the signals of
// `events()`). The diagnostics recorder takes every event whole (`eventRecorded`); the command and fault
// log observers take the stream split (`stateRecorded`, `messageRecorded`), so that the arm's state
// frames reach them without their text. While nobody listens, `record` returns before doing any work; an
// event nobody takes whole is not built. Lives for the process.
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
    // The same stream in two parts, in the same order: an event with a state (see `eventRecorded`) as its
    // redacted "endpoint" and that state, every other event whole.
    void stateRecorded(const QString &endpoint, const QJsonObject &state);
    void messageRecorded(const QJsonObject &event);

private:
    struct Listeners {
        bool events = false;
        bool states = false;
        bool messages = false;
        bool any() const { return events || states || messages; }
    };

    RobotTransportDiagnostics() = default;

    static Listeners _listeners();
    // `makePayload` gives the redacted payload; it is called only when the event is built.
    void _publish(const Listeners &listeners, Direction direction, const QString &endpoint,
                  const std::function<QJsonValue()> &makePayload, const QJsonObject &state);
    // The redacted text of an endpoint; a link's endpoint is the same for each of its frames.
    QString _endpointText(const QString &endpoint);
    QString _linkText(const QUrl &link);

    qint64 _sequence = 0;
    QElapsedTimer _clock;
    QHash<QString, QString> _endpointTexts;
    QHash<QUrl, QString> _linkTexts;
};

} // namespace kestrix
