#pragma once

#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <initializer_list>
#include <utility>

namespace kestrix {

// A JSON-like object that keeps its keys in insertion order, for documents whose key order is part of their
// form (diagnostics events, write records, health and snapshot files). QVariantMap and QJsonObject sort their
// keys, which loses that order. Setting an existing key keeps its place. A plain value; copies share nothing
// mutable, so it may cross threads inside queued signals.
class OrderedVariantMap {
public:
    using Entry = std::pair<QString, QVariant>;

    OrderedVariantMap() = default;
    OrderedVariantMap(std::initializer_list<Entry> entries)
    {
        for (const Entry &entry : entries) {
            insert(entry.first, entry.second);
        }
    }

    void insert(const QString &key, const QVariant &value)
    {
        const qsizetype index = indexOf(key);
        if (index >= 0) {
            _entries[index].second = value;
        } else {
            _entries.append({key, value});
        }
    }

    // Adds every entry of `other` in its order (existing keys keep their place, take the new value).
    void merge(const OrderedVariantMap &other)
    {
        for (const Entry &entry : other._entries) {
            insert(entry.first, entry.second);
        }
    }

    bool remove(const QString &key)
    {
        return _entries.removeIf([&key](const Entry &entry) { return entry.first == key; }) > 0;
    }

    bool contains(const QString &key) const { return indexOf(key) >= 0; }

    QVariant value(const QString &key, const QVariant &fallback = {}) const
    {
        const qsizetype index = indexOf(key);
        return index >= 0 ? _entries.at(index).second : fallback;
    }

    QStringList keys() const
    {
        QStringList result;
        result.reserve(_entries.size());
        for (const Entry &entry : _entries) {
            result.append(entry.first);
        }
        return result;
    }

    const QList<Entry> &entries() const { return _entries; }
    qsizetype size() const { return _entries.size(); }
    bool isEmpty() const { return _entries.isEmpty(); }

    bool operator==(const OrderedVariantMap &other) const = default;

private:
    qsizetype indexOf(const QString &key) const
    {
        for (qsizetype index = 0; index < _entries.size(); ++index) {
            if (_entries.at(index).first == key) {
                return index;
            }
        }
        return -1;
    }

    QList<Entry> _entries;
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::OrderedVariantMap)
