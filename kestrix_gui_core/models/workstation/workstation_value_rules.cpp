/*
 * Reads single values, lists and maps out of JSON replies. The require functions throw a
 * FormatException naming the key, while the optional, flag and text readers answer with none, a
 * default or a fallback. Required numbers may also come as numeric texts; the optional number
 * readers take JSON numbers only. No result depends on an earlier call.
 */
#include "kestrix_gui_core/models/workstation/workstation_value_rules.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QRegularExpression>

#include <cmath>

namespace kestrix::WorkstationValueRules {
namespace {

bool isAbsent(const QJsonValue &value)
{
    // QJsonObject::value gives Undefined for a missing key and Null for an explicit null; an empty
    // text is neither, so it counts as present.
    return value.isNull() || value.isUndefined();
}

std::optional<double> finiteDecimalText(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    const QString trimmed = text.trimmed();
    if (!decimal.match(trimmed).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const double number = trimmed.toDouble(&ok);
    // A well-formed text can still overflow: "1e999" passes the pattern but has no finite double.
    if (!ok || !std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

// Truncation toward zero of a finite real, when the result fits qint64 (2^63 itself does not).
std::optional<qint64> truncatedToInteger(double number)
{
    constexpr double kTwoPow63 = 9223372036854775808.0;
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    const double truncated = std::trunc(number);
    // The bounds are uneven because qint64 holds -2^63 but not 2^63. Casting a double outside them
    // would be undefined behaviour, so the test must come first.
    if (truncated >= kTwoPow63 || truncated < -kTwoPow63) {
        return std::nullopt;
    }
    return static_cast<qint64>(truncated);
}

} // namespace

void failMissingOrInvalid(const QString &key)
{
    throw FormatException(QStringLiteral("缺少或非法字段: ") + key);
}

void failWrongType(const QString &key)
{
    throw FormatException(QStringLiteral("字段类型错误: ") + key);
}

std::optional<double> finiteNumberOf(const QJsonValue &value)
{
    if (value.isDouble()) {
        return jsonFiniteNumber(value);
    }
    if (value.isString()) {
        return finiteDecimalText(value.toString());
    }
    return std::nullopt;
}

QString text(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const QJsonValue value = object.value(key);
    return isAbsent(value) ? fallback : jsonTextForm(value);
}

std::optional<QString> optionalText(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (isAbsent(value)) {
        return std::nullopt;
    }
    return jsonTextForm(value);
}

bool flag(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool();
}

bool flagDefaultOn(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    // Testing for an explicit false leaves a missing key, null, 0 and the text "false" all reading
    // as on.
    return !(value.isBool() && !value.toBool());
}

std::optional<bool> optionalFlag(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool()) {
        return std::nullopt;
    }
    return value.toBool();
}

double requireDouble(const QJsonObject &object, const QString &key)
{
    const std::optional<double> number = finiteNumberOf(object.value(key));
    if (!number) {
        failMissingOrInvalid(key);
    }
    return *number;
}

qint64 requireIntValue(const QJsonValue &value, const QString &key)
{
    if (value.isDouble()) {
        if (const std::optional<qint64> integer = jsonInteger(value)) {
            return *integer;
        }
        if (const std::optional<qint64> truncated = truncatedToInteger(value.toDouble())) {
            return *truncated;
        }
        failMissingOrInvalid(key);
    }
    if (value.isString()) {
        // Texts get no truncation step: one that parseIntegerText rejects falls through to the
        // failure below.
        if (const std::optional<qint64> integer = parseIntegerText(value.toString())) {
            return *integer;
        }
    }
    failMissingOrInvalid(key);
}

qint64 requireInt(const QJsonObject &object, const QString &key)
{
    return requireIntValue(object.value(key), key);
}

std::optional<double> optionalNumber(const QJsonObject &object, const QString &key)
{
    return jsonFiniteNumber(object.value(key));
}

std::optional<qint64> optionalWholeNumber(const QJsonObject &object, const QString &key)
{
    const std::optional<double> number = jsonFiniteNumber(object.value(key));
    if (!number) {
        return std::nullopt;
    }
    if (const std::optional<qint64> integer = jsonInteger(object.value(key))) {
        return integer;
    }
    // A number beyond the qint64 range gives none here, where requireIntValue would throw.
    return truncatedToInteger(*number);
}

QList<double> parseDoubleList(const QJsonValue &value, const QString &key, ListElementRule rule)
{
    QList<double> numbers;
    if (!value.isArray()) {
        return numbers;
    }
    const QJsonArray elements = value.toArray();
    numbers.reserve(elements.size());
    for (const QJsonValue &element : elements) {
        // For [1, "2.5", null], zeroWhenUnreadable gives 1, 2.5, 0; numbersOnly throws at "2.5"
        // and finiteNumbers at null.
        const std::optional<double> number =
            rule == ListElementRule::numbersOnly ? jsonFiniteNumber(element) : finiteNumberOf(element);
        if (number) {
            numbers.append(*number);
        } else if (rule == ListElementRule::zeroWhenUnreadable) {
            numbers.append(0.0);
        } else {
            failMissingOrInvalid(key);
        }
    }
    return numbers;
}

QList<double> lenientNumberList(const QJsonObject &object, const QString &key)
{
    return parseDoubleList(object.value(key), key, ListElementRule::zeroWhenUnreadable);
}

QStringList parseStringList(const QJsonValue &value)
{
    QStringList texts;
    if (!value.isArray()) {
        return texts;
    }
    for (const QJsonValue &element : value.toArray()) {
        texts.append(jsonTextForm(element));
    }
    return texts;
}

QMap<QString, qint64> parseIntMap(const QJsonValue &value)
{
    QMap<QString, qint64> counts;
    if (!value.isObject()) {
        return counts;
    }
    const QJsonObject members = value.toObject();
    for (auto member = members.begin(); member != members.end(); ++member) {
        // A failure names the inner member, not the key the map stands under: {"a": 3, "b": "x"}
        // throws naming b, and the count for a is lost.
        counts.insert(member.key(), requireIntValue(member.value(), member.key()));
    }
    return counts;
}

QList<QJsonObject> parseMapList(const QJsonValue &value)
{
    QList<QJsonObject> objects;
    if (!value.isArray()) {
        return objects;
    }
    for (const QJsonValue &element : value.toArray()) {
        // Other elements leave no gap, so an object's position in the result can differ from its
        // position in the array.
        if (element.isObject()) {
            objects.append(element.toObject());
        }
    }
    return objects;
}

std::optional<QJsonObject> object(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject()) {
        return std::nullopt;
    }
    return value.toObject();
}

QJsonObject objectOrEmpty(const QJsonObject &object, const QString &key)
{
    // The qualified name is needed because the parameter `object` hides the function of that name.
    return WorkstationValueRules::object(object, key).value_or(QJsonObject());
}

} // namespace kestrix::WorkstationValueRules
