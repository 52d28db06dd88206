#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace kestrix {

// A text-keyed map that remembers insertion order and holds at most `capacity` keys: adding one
// more drops the oldest. Replacing a present key's value keeps its place. For the bounded memories
// of the traffic observers (pending requests, tracked operations, fault signatures).
template <class V>
class BoundedOrderedMap {
public:
    explicit BoundedOrderedMap(qsizetype capacity) : _capacity(capacity) {}

    // Stores the value; returns the key that had to make room, if any.
    std::optional<QString> insert(const QString &key, V value)
    {
        if (auto existing = _values.find(key); existing != _values.end()) {
            *existing = std::move(value);
            return std::nullopt;
        }
        _values.insert(key, std::move(value));
        _order.append(key);
        if (_order.size() <= _capacity) {
            return std::nullopt;
        }
        QString oldest = _order.takeFirst();
        _values.remove(oldest);
        return oldest;
    }

    const V *find(const QString &key) const
    {
        const auto found = _values.constFind(key);
        return found == _values.constEnd() ? nullptr : &*found;
    }

    bool contains(const QString &key) const { return _values.contains(key); }

    std::optional<V> take(const QString &key)
    {
        const auto found = _values.find(key);
        if (found == _values.end()) {
            return std::nullopt;
        }
        V value = std::move(*found);
        _values.erase(found);
        _order.removeOne(key);
        return value;
    }

    qsizetype size() const { return _order.size(); }
    const QList<QString> &keys() const { return _order; }

private:
    qsizetype _capacity;
    QHash<QString, V> _values;
    QList<QString> _order;
};

} // namespace kestrix
