#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// How the replies of the local workstation service (grasp, assembly and print-bed pickup endpoints) are read,
// key by key. A record reads its keys in a fixed order and the first key that breaks its rule ends the reading
// of the whole reply, so each rule either answers or throws:
// - FormatException "缺少或非法字段: <key>" for a required number that is missing, null or not a number;
// - FormatException "字段类型错误: <key>" for a nested record that is neither an object nor null.
// A numeric text is a finite decimal only: "NaN", "Infinity" and "1e999" are not numbers anywhere here, since
// what these replies carry ends up as motion targets. Pure functions.
namespace kestrix::WorkstationValueRules {

[[noreturn]] void failMissingOrInvalid(const QString &key);
[[noreturn]] void failWrongType(const QString &key);

// The finite number a value stands for: a finite JSON number, or a text holding a finite decimal (blanks
// around it allowed); none otherwise.
std::optional<double> finiteNumberOf(const QJsonValue &value);

// The value's text form when present and not null (numbers and booleans as their text), else `fallback`.
QString text(const QJsonObject &object, const QString &key, const QString &fallback = QString());
// The value's text form when present and not null, else none.
std::optional<QString> optionalText(const QJsonObject &object, const QString &key);

// True only for the JSON literal true.
bool flag(const QJsonObject &object, const QString &key);
// False only for the JSON literal false.
bool flagDefaultOn(const QJsonObject &object, const QString &key);
// The value when it is a JSON boolean, else none.
std::optional<bool> optionalFlag(const QJsonObject &object, const QString &key);

// A finite JSON number, or a text holding a finite decimal; anything else fails naming the key.
double requireDouble(const QJsonObject &object, const QString &key);
// A whole JSON number; a number with a fraction truncated toward zero; or a text holding a whole number
// (blanks around it allowed). Anything else, or a value beyond the 64-bit range, fails naming the key.
qint64 requireInt(const QJsonObject &object, const QString &key);
// The same rule applied to a value that stands under `key` in a count map.
qint64 requireIntValue(const QJsonValue &value, const QString &key);
// A finite JSON number, else none.
std::optional<double> optionalNumber(const QJsonObject &object, const QString &key);
// A finite JSON number truncated toward zero, else none.
std::optional<qint64> optionalWholeNumber(const QJsonObject &object, const QString &key);

// How a number list treats an element that is not a JSON number.
enum class ListElementRule {
    zeroWhenUnreadable, // numeric texts read as their number, anything else as 0
    numbersOnly,        // anything but a finite JSON number fails naming the key
    finiteNumbers,      // a finite JSON number or numeric text; anything else fails naming the key
};
// For a JSON array, its elements as reals by `rule`; any other value gives an empty list.
QList<double> parseDoubleList(const QJsonValue &value, const QString &key, ListElementRule rule);
// The number list under `key` by the lenient rule (zeroWhenUnreadable), for lists that never become poses.
QList<double> lenientNumberList(const QJsonObject &object, const QString &key);
// For a JSON array, the text form of each element (a null element reads "null"); else an empty list.
QStringList parseStringList(const QJsonValue &value);
// For a JSON object, each member read by the whole-number rule under its own name; else an empty map.
QMap<QString, qint64> parseIntMap(const QJsonValue &value);
// For a JSON array, its elements that are objects, in order; else an empty list.
QList<QJsonObject> parseMapList(const QJsonValue &value);

// The value when it is a JSON object, else none.
std::optional<QJsonObject> object(const QJsonObject &object, const QString &key);
// The value when it is a JSON object, else an empty object.
QJsonObject objectOrEmpty(const QJsonObject &object, const QString &key);

// The record read from the value when it is an object, from an empty object when absent or null (so the
// record's own required keys then fail); any other kind fails with a type error naming the key.
template <typename Record> Record record(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isObject()) {
        return Record::fromJson(value.toObject());
    }
    if (value.isNull() || value.isUndefined()) {
        return Record::fromJson(QJsonObject());
    }
    failWrongType(key);
}

// The record read from the value when it is an object, else none without error.
template <typename Record> std::optional<Record> recordOrNone(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject()) {
        return std::nullopt;
    }
    return Record::fromJson(value.toObject());
}

// For a JSON array, the records read from its elements that are objects, in order; other elements are
// skipped; any other value gives an empty list.
template <typename Record> QList<Record> recordList(const QJsonObject &object, const QString &key)
{
    QList<Record> records;
    for (const QJsonObject &element : parseMapList(object.value(key))) {
        records.append(Record::fromJson(element));
    }
    return records;
}

} // namespace kestrix::WorkstationValueRules
