#include "kestrix_gui_core/communication/robot_transport_diagnostics.h"

#include "kestrix_gui_core/communication/link_json.h"
#include "kestrix_gui_core/utils/gui_diagnostics_redaction.h"

#include <QDateTime>
#include <QMetaMethod>

namespace kestrix {

namespace {

QJsonValue redactValue(const QJsonValue &value)
{
    return QJsonValue::fromVariant(GuiDiagnosticsRedaction::redact(value.toVariant()));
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

void RobotTransportDiagnostics::record(Direction direction, const QString &endpoint, const QString &payload)
{
    RobotTransportDiagnostics *stream = events();
    static const QMetaMethod eventSignal = QMetaMethod::fromSignal(&RobotTransportDiagnostics::eventRecorded);
    // An unobserved link must pay nothing: no parsing, no counter step, no clock start.
    if (!stream->isSignalConnected(eventSignal)) {
        return;
    }
    const std::optional<QJsonValue> parsed = parseJsonText(payload);
    const QJsonValue redactedPayload =
        parsed ? redactValue(*parsed)
               : QJsonValue(QJsonObject{{QStringLiteral("encoding"), QStringLiteral("non-json")},
                                        {QStringLiteral("length"), payload.size()}});
    const qint64 sequence = ++stream->_sequence;
    const QString utc = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
    if (!stream->_clock.isValid()) {
        stream->_clock.start();
    }
    const qint64 monotonicUs = stream->_clock.nsecsElapsed() / 1000;
    const QJsonObject event{
        {QStringLiteral("sequence"), sequence},
        {QStringLiteral("utc"), utc},
        {QStringLiteral("monotonic_us"), monotonicUs},
        {QStringLiteral("direction"), directionText(direction)},
        {QStringLiteral("endpoint"), GuiDiagnosticsRedaction::text(endpoint)},
        {QStringLiteral("payload"), redactedPayload},
    };
    QMetaObject::invokeMethod(
        stream, [stream, event] { emit stream->eventRecorded(event); }, Qt::QueuedConnection);
}

} // namespace kestrix
