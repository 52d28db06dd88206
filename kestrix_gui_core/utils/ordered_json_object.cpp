#include "kestrix_gui_core/utils/ordered_json_object.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrix {

namespace {

// The compact JSON text of one value of any type (scalars included).
QString compactJsonText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    default:
        break;
    }
    // Qt writes only documents; a one-element list lets it escape texts and format numbers exactly.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

} // namespace

OrderedJsonObject::OrderedJsonObject(std::initializer_list<std::pair<QString, QJsonValue>> entries)
{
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
    QString text = QStringLiteral("{");
    bool first = true;
    for (const auto &entry : _entries) {
        if (!first) {
            text += QLatin1Char(',');
        }
        first = false;
        text += compactJsonText(QJsonValue(entry.first));
        text += QLatin1Char(':');
        text += compactJsonText(entry.second);
    }
    text += QLatin1Char('}');
    return text;
}

} // namespace kestrix
