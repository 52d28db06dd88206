#pragma once

#include <QByteArray>
#include <QVariant>

namespace kestrix {

// Reads one MessagePack value that fills the whole buffer into JSON-like values: nil as a null QVariant,
// integers as qint64 (quint64 above its range), reals as double, strings as QString, binaries as QByteArray,
// arrays as QVariantList and maps as QVariantMap. Maps must have text keys. Throws FormatException for
// anything else: malformed or truncated data, trailing bytes, extension types, nesting deeper than 32.
QVariant readMessagePack(const QByteArray &bytes);

} // namespace kestrix
