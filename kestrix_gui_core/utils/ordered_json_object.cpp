/*
 * Keeps the members of a JSON object as a list of pairs, so that the order of insertion is the
 * order written out. Lookups and inserts walk the list comparing keys, and because insert replaces
 * on a match, a key occurs at most once. The text is put together member by member through
 * JsonTextWriter, as a detour through QJsonObject would sort the keys.
 */
#include "kestrix_gui_core/utils/ordered_json_object.h"

#include "kestrix_gui_core/utils/json_text_writer.h"

#include <QJsonObject>

namespace kestrix {

OrderedJsonObject::OrderedJsonObject(std::initializer_list<std::pair<QString, QJsonValue>> entries)
{
    // A key repeated in the list keeps its first place and takes its last value: a=1, b=2, a=3
    // gives a=3, b=2.
    for (const auto &entry : entries) {
        insert(entry.first, entry.second);
    }
}

OrderedJsonObject &OrderedJsonObject::insert(const QString &key, const QJsonValue &value)
{
    for (auto &entry : _entries) {
        if (entry.first == key) {
            entry.second = value;
            return *this;
        }
    }
    _entries.append({key, value});
    return *this;
}

bool OrderedJsonObject::contains(const QString &key) const
{
    for (const auto &entry : _entries) {
        if (entry.first == key) {
            return true;
        }
    }
    return false;
}

QJsonValue OrderedJsonObject::value(const QString &key) const
{
    for (const auto &entry : _entries) {
        if (entry.first == key) {
            return entry.second;
        }
    }
    // Undefined lets callers tell a missing key from one that holds null.
    return QJsonValue(QJsonValue::Undefined);
}

QStringList OrderedJsonObject::keys() const
{
    QStringList keys;
    keys.reserve(_entries.size());
    for (const auto &entry : _entries) {
        keys.append(entry.first);
    }
    return keys;
}

QJsonObject OrderedJsonObject::toJsonObject() const
{
    QJsonObject object;
    for (const auto &entry : _entries) {
        object.insert(entry.first, entry.second);
    }
    return object;
}

QString OrderedJsonObject::toJsonText() const
{
    QString text;
    // Most wire messages fit without the text growing on the way.
    text.reserve(512);
    text.append(QLatin1Char('{'));
    bool first = true;
    for (const auto &entry : _entries) {
        if (!first) {
            text.append(QLatin1Char(','));
        }
        first = false;
        JsonTextWriter::appendString(text, entry.first);
        text.append(QLatin1Char(':'));
        JsonTextWriter::appendValue(text, entry.second);
    }
    text.append(QLatin1Char('}'));
    return text;
}

} // namespace kestrix
