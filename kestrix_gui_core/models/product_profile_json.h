#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace kestrix::product_profile_json {

// The strict field readers of product profiles. Each failure is a FormatException whose message
// is "missing " followed by the key.

// A text whose trimmed form is not empty; returns it trimmed.
QString requiredString(const QJsonObject &json, const QString &key);
// A JSON integer (a numeric text does not count).
qint64 requiredInt(const QJsonObject &json, const QString &key);
// None for none; otherwise the value as text, trimmed, with an empty result as none.
std::optional<QString> optionalString(const QJsonValue &value);

} // namespace kestrix::product_profile_json
