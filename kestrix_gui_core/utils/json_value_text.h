#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace kestrix {

// Lenient readings of JSON values that controllers and settings files send in loose shapes
// (numbers as text, integers as whole doubles). Shared by the value records that parse them.

// The text form of a value as it appears in error messages and text conversions: texts as they
// are, numbers in their shortest exact form (whole doubles keep a ".0"), null as "null", arrays
// and objects as compact JSON.
QString jsonValueText(const QJsonValue &value);

// True when the value is a JSON number that holds a whole value representable as a 64-bit integer.
bool isJsonInteger(const QJsonValue &value);

// A decimal floating-point text (optional sign, digits, fraction, exponent) or one of "NaN",
// "Infinity", "-Infinity"; blanks around it are ignored. Magnitudes beyond the double range
// read as infinities. Anything else gives none.
std::optional<double> parseNumberText(const QString &text);

// A decimal integer text with an optional sign; blanks around it are ignored. Out of the 64-bit
// range or anything else gives none.
std::optional<qint64> parseIntegerText(const QString &text);

// The value as a number: a JSON number as it is, a text through parseNumberText, else none.
std::optional<double> numberFromValueText(const QJsonValue &value);

} // namespace kestrix
