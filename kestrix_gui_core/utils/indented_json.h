#pragma once

#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QJsonValue>
#include <QList>
#include <QString>

#include <utility>

namespace kestrix {

// A JSON object whose members are written in the given order, indented by two spaces per level,
// for texts people read and copy (fault details). Nested objects keep their own (sorted) order.
QString indentedJson(const QList<std::pair<QString, QJsonValue>> &members);
// The same for a JSON-like object that keeps its key order at every level (files whose order is part of their
// form, such as the plug-in registry).
QString indentedOrderedJson(const OrderedVariantMap &object);

} // namespace kestrix
