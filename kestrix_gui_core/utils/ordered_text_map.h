#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace kestrix {

// A small map of text to text that keeps its entries in insertion order, for records whose key
// order is part of their form (the selected-robot record). Setting an existing key keeps its place.
class OrderedTextMap {
public:
    using Entry = std::pair<QString, QString>;

    OrderedTextMap() = default;
    OrderedTextMap(std::initializer_list<Entry> entries)
    {
        for (const Entry &entry : entries) {
            set(entry.first, entry.second);
        }
    }

    void set(const QString &key, const QString &value)
    {
        for (Entry &entry : _entries) {
            if (entry.first == key) {
                entry.second = value;
                return;
            }
        }
        _entries.append({key, value});
    }

    bool remove(const QString &key)
    {
        return _entries.removeIf([&key](const Entry &entry) { return entry.first == key; }) > 0;
    }

    bool contains(const QString &key) const { return indexOf(key) >= 0; }

    QString value(const QString &key, const QString &fallback = QString()) const
    {
        const qsizetype index = indexOf(key);
        return index >= 0 ? _entries.at(index).second : fallback;
    }

    QStringList keys() const
    {
        QStringList result;
        for (const Entry &entry : _entries) {
            result.append(entry.first);
        }
        return result;
    }

    const QList<Entry> &entries() const { return _entries; }
    qsizetype size() const { return _entries.size(); }
    bool isEmpty() const { return _entries.isEmpty(); }

    bool operator==(const OrderedTextMap &other) const = default;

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
