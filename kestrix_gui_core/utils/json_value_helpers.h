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

} // namespace kestrix
