#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <utility>

namespace kestrix {

// A JSON object written with its keys in insertion order. Wire messages whose key order is part of
// their form are built with it; Qt's own object sorts its keys, and so do nested objects here.
class OrderedJsonObject {
public:
    OrderedJsonObject() = default;
    OrderedJsonObject(std::initializer_list<std::pair<QString, QJsonValue>> entries);

    // Adds a key at the end, or replaces the value of an existing key in its place.
    OrderedJsonObject &insert(const QString &key, const QJsonValue &value);

    bool contains(const QString &key) const;
    // The value under `key`; undefined when the key is absent.
    QJsonValue value(const QString &key) const;
    QStringList keys() const;

    // Compact JSON text, each value written as Qt's compact JSON writes it.
    QString toJsonText() const;
    // The same members in Qt's own (key-sorted) object, for readers that look values up by key.
    QJsonObject toJsonObject() const;

private:
    QList<std::pair<QString, QJsonValue>> _entries;
};

} // namespace kestrix
