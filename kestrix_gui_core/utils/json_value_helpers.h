#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace kestrix {

// Small readers shared by the decoders of controller data. Qt's JSON values do not keep
// integers apart from whole reals, so "an integer" here means a whole number that fits qint64.

// The value as an integer when it is a whole JSON number within qint64, else none.
std::optional<qint64> jsonInteger(const QJsonValue &value);

// The value as a finite real when it is a JSON number, else none.
std::optional<double> jsonFiniteNumber(const QJsonValue &value);

// How a value reads inside a text: texts as they are, "null" for null or absent,
// everything else (numbers, booleans, lists, maps) in compact JSON.
QString jsonTextForm(const QJsonValue &value);

// A decimal floating-point text (optional sign, digits, fraction, exponent) or one of "NaN",
// "Infinity", "-Infinity"; blanks around it are ignored. Magnitudes beyond the double range
// read as infinities. Anything else gives none.
std::optional<double> parseNumberText(const QString &text);

// A decimal integer text with an optional sign; blanks around it are ignored. Out of the 64-bit
// range or anything else gives none.
std::optional<qint64> parseIntegerText(const QString &text);

// A value "as text, parsed as a number", as settings files and controller replies are read:
// the text form of the value through parseNumberText (so numbers read as themselves, numeric
// texts as their number, and anything else as none).
std::optional<double> numberFromValueText(const QJsonValue &value);

} // namespace kestrix
