#pragma once

#include <QJsonValue>
#include <QList>
#include <QString>

#include <utility>

namespace kestrix {

// A JSON object whose members are written in the given order, indented by two spaces per level,
// for texts people read and copy (fault details). Nested objects keep their own (sorted) order.
QString indentedJson(const QList<std::pair<QString, QJsonValue>> &members);

} // namespace kestrix
