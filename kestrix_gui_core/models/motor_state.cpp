/*
 * Converts one motor's JSON object to a MotorState and back. Each field goes through a typed
 * reader that takes the native JSON form or a text spelling and throws FormatException for the
 * rest, so a parsed state holds finite numbers and a mode that fits an int. A missing key arrives
 * as an undefined value and fails like a wrong type; no default is filled in. Writing uses native
 * numbers and booleans, so text spellings do not survive a round trip.
 */
#include "kestrix_gui_core/models/motor_state.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <cmath>
#include <limits>

namespace kestrix {

namespace {

double readDouble(const QJsonValue &value)
{
    double result = 0.0;
    if (value.isDouble()) {
        result = value.toDouble();
    } else if (value.isString()) {
        const auto parsed = parseNumberText(value.toString());
        if (!parsed) {
            throw FormatException(QStringLiteral("Invalid double: ") + value.toString());
        }
        result = *parsed;
    } else {
        throw FormatException(QStringLiteral("Expected number, got ") + jsonTextForm(value));
    }
    // Checked after both branches have joined, so a non-finite result is refused whether it came
    // from a JSON number or from text.
    if (!std::isfinite(result)) {
        throw FormatException(QStringLiteral("Expected finite number, got ") + jsonTextForm(value));
    }
    return result;
}

bool readBool(const QJsonValue &value)
{
    if (value.isBool()) {
        return value.toBool();
    }
    // Just the exact numbers 0 and 1 count as booleans; 2 or 0.5 falls through to the throw at the
    // end.
    if (value.isDouble() && (value.toDouble() == 0.0 || value.toDouble() == 1.0)) {
        return value.toDouble() == 1.0;
    }
    if (value.isString()) {
        const QString text = value.toString().trimmed().toLower();
        if (text == QStringLiteral("true") || text == QStringLiteral("1")) {
            return true;
        }
        if (text == QStringLiteral("false") || text == QStringLiteral("0")) {
            return false;
        }
    }
    throw FormatException(QStringLiteral("Expected bool, got ") + jsonTextForm(value));
}

int readInt(const QJsonValue &value)
{
    // Both limits of a 32-bit int are exact as doubles, so the range checks below are right at the
    // very edges.
    constexpr double kIntMin = std::numeric_limits<int>::min();
    constexpr double kIntMax = std::numeric_limits<int>::max();
    if (value.isString()) {
        const auto parsed = parseIntegerText(value.toString());
        if (!parsed) {
            throw FormatException(QStringLiteral("Invalid integer: ") + value.toString());
        }
        // Well-formed text outside the int range, such as "3000000000", skips the return and ends
        // in the "Expected integer" error, not in "Invalid integer".
        if (*parsed >= kIntMin && *parsed <= kIntMax) {
            return static_cast<int>(*parsed);
        }
    } else if (value.isDouble()) {
        const double number = value.toDouble();
        // 3.0 is read as 3 while 3.5 fails the trunc test. The range must be tested before the
        // cast, because converting a double that does not fit an int is undefined behaviour.
        if (std::isfinite(number) && std::trunc(number) == number && number >= kIntMin && number <= kIntMax) {
            return static_cast<int>(number);
        }
    }
    throw FormatException(QStringLiteral("Expected integer, got ") + jsonTextForm(value));
}

} // namespace

MotorState MotorState::fromJson(const QJsonObject &json)
{
    // Read for every joint of every state frame: Latin-1 keys compare with the object's own without conversion.
    const double position = readDouble(json.value(QLatin1String("position")));
    const double velocity = readDouble(json.value(QLatin1String("velocity")));
    const double torque = readDouble(json.value(QLatin1String("torque")));
    const bool enable = readBool(json.value(QLatin1String("enable")));
    const int mode = readInt(json.value(QLatin1String("mode")));
    return MotorState(position, velocity, torque, enable, mode);
}

QJsonObject MotorState::toJson() const
{
    return QJsonObject{{QStringLiteral("position"), _position},
                       {QStringLiteral("velocity"), _velocity},
                       {QStringLiteral("torque"), _torque},
                       {QStringLiteral("enable"), _enable},
                       {QStringLiteral("mode"), _mode}};
}

} // namespace kestrix
