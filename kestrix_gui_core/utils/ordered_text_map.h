#pragma once

#include "kestrix_gui_core/utils/ordered_map.h"

#include <QString>

namespace kestrix {

// A small map of text to text that keeps its entries in insertion order, for records whose key
// order is part of their form (the selected-robot record). Setting an existing key keeps its place.
class OrderedTextMap : public OrderedMap<QString, QString> {
public:
    using OrderedMap::OrderedMap;

    void set(const QString &key, const QString &value) { insert(key, value); }

    bool operator==(const OrderedTextMap &other) const = default;
};

} // namespace kestrix
