#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace kestrix {

// Parsing of link frames. Controllers send JSON text; a frame that is not JSON is not an error here,
// just nothing.

// Any JSON text, scalars at the top level included; nothing when the text is not JSON.
std::optional<QJsonValue> parseJsonText(const QString &text);

// A JSON text whose top-level value is an object; nothing otherwise.
std::optional<QJsonObject> parseJsonObjectText(const QString &text);
std::optional<QJsonObject> parseJsonObjectUtf8(const QByteArray &utf8);

} // namespace kestrix
