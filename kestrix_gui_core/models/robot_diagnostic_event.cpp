/*
 * Reads diagnostic events from controller JSON and derives the key by which repeated notices are
 * recognised. A single event is read strictly and throws when malformed, while the list reader
 * catches that per element and keeps the others in order. Integers go through one lenient helper,
 * because they arrive in several forms.
 */
#include "kestrix_gui_core/models/robot_diagnostic_event.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

#include <cmath>

namespace kestrix {

namespace {

// Controllers send integers as JSON integers, other numbers or decimal texts; reals are
// truncated towards zero. Anything else counts as absent.
std::optional<qint64> wireInteger(const QJsonValue &value)
{
    // Tried first so that large integers are not rounded by passing through a double.
    if (const auto integer = jsonInteger(value)) {
        return integer;
    }
    if (const auto number = jsonFiniteNumber(value)) {
        // Outside qint64 the truncation has no meaning; treat it as absent.
        constexpr double kLimit = 9223372036854775808.0;
        const double truncated = std::trunc(*number);
        // The bounds differ on purpose: -2^63 fits in qint64, but 2^63 is one past its maximum,
        // and casting it would be undefined.
        if (truncated >= -kLimit && truncated < kLimit) {
            return static_cast<qint64>(truncated);
        }
        return std::nullopt;
    }
    if (value.isString()) {
        bool ok = false;
        // The whole text must be an integer: "42" gives 42, while "42.7" fails and counts as
        // absent, unlike the number 42.7, which gives 42.
        const qint64 parsed = value.toString().toLongLong(&ok, 10);
        if (ok) {
            return parsed;
        }
    }
    return std::nullopt;
}

} // namespace

RobotDiagnosticEvent::RobotDiagnosticEvent(RobotDiagnosticLayer layer, RobotDiagnosticSeverity severity, QString code,
                                           std::optional<qint64> canId)
    : _layer(layer), _severity(severity), _code(std::move(code)), _canId(canId)
{
}

RobotDiagnosticEvent RobotDiagnosticEvent::fromJson(const QJsonObject &json)
{
    const QJsonValue layer = json.value(QLatin1String("layer"));
    const QJsonValue severity = json.value(QLatin1String("severity"));
    const QJsonValue code = json.value(QLatin1String("code"));
    // Both must be readable as integers for the event to be accepted, but their values are not
    // kept.
    const bool stamped = wireInteger(json.value(QLatin1String("timestamp_us"))).has_value() &&
                         wireInteger(json.value(QLatin1String("sequence"))).has_value();
    if (!layer.isString() || !severity.isString() || !code.isString() || code.toString().isEmpty() || !stamped) {
        throw FormatException(QStringLiteral("Invalid robot diagnostic event"));
    }
    std::optional<qint64> canId = wireInteger(json.value(QLatin1String("can_id")));
    // A negative id is dropped, not treated as an error. This also keeps -1 free for the dedupe
    // key, where it stands for no id.
    if (canId && *canId < 0) {
        canId.reset();
    }
    return RobotDiagnosticEvent(robotDiagnosticLayerFromWireCode(layer.toString()),
                                robotDiagnosticSeverityFromWireCode(severity.toString()), code.toString(), canId);
}

QList<RobotDiagnosticEvent> RobotDiagnosticEvent::listFromJson(const QJsonValue &json)
{
    QList<RobotDiagnosticEvent> events;
    // An absent or differently shaped list reads as no events.
    if (!json.isArray()) {
        return events;
    }
    const QJsonArray elements = json.toArray();
    for (const QJsonValue &element : elements) {
        if (!element.isObject()) {
            continue;
        }
        try {
            events.append(fromJson(element.toObject()));
        } catch (const FormatException &) {
            // A malformed element costs only itself; the rest of the list is still shown.
        }
    }
    return events;
}

QString RobotDiagnosticEvent::dedupeKey() const
{
    // Code "E7" without a CAN id ends the key in ":E7:-1", with id 5 in ":E7:5", so the same code
    // on two ids is notified separately. Severity is left out: an event that differs only in
    // severity counts as a repeat.
    return wireCode(_layer) + QLatin1Char(':') + _code + QLatin1Char(':') + QString::number(_canId.value_or(-1));
}

} // namespace kestrix
