#pragma once

#include <QList>

#include <concepts>
#include <optional>
#include <utility>

namespace kestrix {

// A small map that keeps its keys in insertion order, for the per-arm state maps whose order
// readers rely on (the first connected slot with a serial, the order links are followed in).
// Setting an existing key keeps its place. Lookups are linear: these maps hold one entry per arm
// or per joint. A value type: providers replace such maps whole, never change them in place.
template <class K, class V>
class OrderedMap {
public:
    using Entry = std::pair<K, V>;

    OrderedMap() = default;
    OrderedMap(std::initializer_list<Entry> entries)
    {
        for (const Entry &entry : entries) {
            insert(entry.first, entry.second);
        }
    }

    void insert(const K &key, V value)
    {
        for (Entry &entry : _entries) {
            if (entry.first == key) {
                entry.second = std::move(value);
                return;
            }
        }
        _entries.append({key, std::move(value)});
    }

    bool remove(const K &key)
    {
        return _entries.removeIf([&key](const Entry &entry) { return entry.first == key; }) > 0;
    }

    bool contains(const K &key) const { return find(key) != nullptr; }

    const V *find(const K &key) const
    {
        for (const Entry &entry : _entries) {
            if (entry.first == key) {
                return &entry.second;
            }
        }
        return nullptr;
    }

    std::optional<V> get(const K &key) const
    {
        if (const V *value = find(key)) {
            return *value;
        }
        return std::nullopt;
    }

    V value(const K &key, const V &fallback = V()) const
    {
        const V *found = find(key);
        return found ? *found : fallback;
    }

    // A copy with the key set to the value, or removed when there is none.
    OrderedMap with(const K &key, const std::optional<V> &value) const
    {
        OrderedMap copy = *this;
        if (value) {
            copy.insert(key, *value);
        } else {
            copy.remove(key);
        }
        return copy;
    }

    // A copy without any of the keys.
    OrderedMap without(const QList<K> &keys) const
    {
        OrderedMap copy = *this;
        for (const K &key : keys) {
            copy.remove(key);
        }
        return copy;
    }

    QList<K> keys() const
    {
        QList<K> result;
        result.reserve(_entries.size());
        for (const Entry &entry : _entries) {
            result.append(entry.first);
        }
        return result;
    }

    const QList<Entry> &entries() const & { return _entries; }
    // A temporary map hands its entries over: a reference into it would dangle in
    // `for (const auto &entry : makeMap().entries())`, which does not keep the map alive.
    QList<Entry> entries() && { return std::move(_entries); }
    auto begin() const { return _entries.begin(); }
    auto end() const { return _entries.end(); }
    qsizetype size() const { return _entries.size(); }
    bool isEmpty() const { return _entries.isEmpty(); }

    bool operator==(const OrderedMap &other) const
        requires std::equality_comparable<V>
    {
        return _entries == other._entries;
    }

private:
    QList<Entry> _entries;
};

} // namespace kestrix
