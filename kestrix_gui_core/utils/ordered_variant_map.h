#pragma once

#include "kestrix_gui_core/utils/ordered_map.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

namespace kestrix {

// A JSON-like object that keeps its keys in insertion order, for documents whose key order is part of their
// form (diagnostics events, write records, health and snapshot files). QVariantMap and QJsonObject sort their
// keys, which loses that order. Setting an existing key keeps its place. A plain value; copies share nothing
// mutable, so it may cross threads inside queued signals.
class OrderedVariantMap : public OrderedMap<QString, QVariant> {
public:
    using OrderedMap::OrderedMap;

    // Adds every entry of `other` in its order (existing keys keep their place, take the new value).
    void merge(const OrderedVariantMap &other)
    {
        for (const Entry &entry : other.entries()) {
            insert(entry.first, entry.second);
        }
    }

    bool operator==(const OrderedVariantMap &other) const = default;
};

} // namespace kestrix

Q_DECLARE_METATYPE(kestrix::OrderedVariantMap)
