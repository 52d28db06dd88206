#pragma once

#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QRegularExpression>
#include <QString>
#include <QVariant>

#include <optional>

// The readers every plug-in file (catalogue, registry, "plugin.json") uses for its values, and the patterns its
// identities must match. Optional readers never fail on a wrong type: a value of the wrong kind reads as absent.
// Required readers and the shape checks raise FormatException with the one Chinese text of the rule.

namespace kestrix::plugin_values {

// ^[a-z0-9][a-z0-9._-]{0,63}$: a plug-in id is also a folder name, so it can hold no separator and no "..".
const QRegularExpression &pluginIdPattern();
const QRegularExpression &sha256Pattern();
const QRegularExpression &environmentKeyPattern();

bool isPluginId(const QString &text);
// Three decimal numbers each within 64 bits, an optional pre-release and optional build identifiers.
bool isSemanticVersion(const QString &text);

// The trimmed text of a non-blank JSON string; none otherwise.
std::optional<QString> optionalString(const OrderedVariantMap &json, const QString &key);
// The optional text, else FormatException "<keyName> 缺失".
QString requireString(const OrderedVariantMap &json, const QString &key, const QString &keyName);
// An ISO 8601 date-time text as microseconds since the epoch; none for anything that is not one.
std::optional<qint64> parseDateTime(const OrderedVariantMap &json, const QString &key);

bool isObject(const QVariant &value);
bool isList(const QVariant &value);
bool isText(const QVariant &value);
// Absent or JSON null.
bool isMissing(const OrderedVariantMap &json, const QString &key);

// A JSON integer, or a text holding a decimal integer.
std::optional<qint64> integerOrIntegerText(const QVariant &value);

// Raised for a value of the wrong JSON type where the format demands one: "<key> 类型错误".
[[noreturn]] void throwTypeError(const QString &key);

} // namespace kestrix::plugin_values
