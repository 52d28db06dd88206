#pragma once

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace kestrix {

// The entries of a task page's drop-down list, one {"value": id, "text": shown text} per catalogue item.
template <typename Item>
QVariantList taskCatalogEntries(const QList<Item> &items, QString Item::*idMember, QString Item::*textMember)
{
    QVariantList entries;
    for (const Item &item : items) {
        entries.append(
            QVariantMap{{QStringLiteral("value"), item.*idMember}, {QStringLiteral("text"), item.*textMember}});
    }
    return entries;
}

// The index of the item with the id, or -1 when there is no id or no item has it (the list then shows nothing).
template <typename Item>
int taskCatalogIndex(const QList<Item> &items, const std::optional<QString> &id, QString Item::*idMember)
{
    for (qsizetype i = 0; id && i < items.size(); ++i) {
        if (items[i].*idMember == *id) {
            return int(i);
        }
    }
    return -1;
}

} // namespace kestrix
