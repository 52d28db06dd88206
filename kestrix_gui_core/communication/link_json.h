#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace kestrix {

// Whether a JSON number holds an integer (a whole value representable as a 64-bit integer).
bool isJsonInteger(const QJsonValue &value);

// Any JSON text, scalars at the top level included; nothing when the text is not JSON.
std::optional<QJsonValue> parseJsonText(const QString &text);

// A JSON text whose top-level value is an object; nothing otherwise.
std::optional<QJsonObject> parseJsonObjectText(const QString &text);
std::optional<QJsonObject> parseJsonObjectUtf8(const QByteArray &utf8);

} // namespace kestrix
