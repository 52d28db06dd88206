#pragma once

#include <QByteArray>
#include <QVariant>

namespace kestrix {

// Compact JSON text (no blanks between tokens, UTF-8, characters outside ASCII unescaped) of a JSON-like
// value, keeping the key order of `OrderedVariantMap`s; QVariantMap and QJsonObject come out in their own
// (sorted) order. Integers are written exactly, finite reals in their shortest form that reads back the same;
// a real that JSON cannot spell (not a number, infinities) and values without a JSON form are written as
// null or as their text, so the result is always valid JSON.
QByteArray writeCompactJson(const QVariant &value);

} // namespace kestrix
