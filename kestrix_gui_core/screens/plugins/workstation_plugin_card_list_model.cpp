/*
 * Serves plug-in cards to a view as a flat list with one role. setCards compares the plug-in ids
 * by position and then either resets the model or updates single rows.
 */
#include "kestrix_gui_core/screens/plugins/workstation_plugin_card_list_model.h"

namespace kestrix {

namespace {

const QString kPluginId = QStringLiteral("pluginId");

// Order counts: [a, b] against [b, a] differs and leads to a reset.
bool samePlugins(const QList<QVariantMap> &a, const QList<QVariantMap> &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype row = 0; row < a.size(); ++row) {
        if (a.at(row).value(kPluginId) != b.at(row).value(kPluginId)) {
            return false;
        }
    }
    return true;
}

} // namespace

int WorkstationPluginCardListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row of this flat list and has no children.
    return parent.isValid() ? 0 : int(_cards.size());
}

QVariant WorkstationPluginCardListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _cards.size() || role != CardRole) {
        return {};
    }
    return _cards.at(index.row());
}

QHash<int, QByteArray> WorkstationPluginCardListModel::roleNames() const
{
    return {{CardRole, "card"}};
}

void WorkstationPluginCardListModel::setCards(QList<QVariantMap> cards)
{
    if (!samePlugins(_cards, cards)) {
        beginResetModel();
        _cards = std::move(cards);
        endResetModel();
        return;
    }
    // The ids match row by row here, so only rows whose content differs are replaced and
    // signalled.
    for (qsizetype row = 0; row < cards.size(); ++row) {
        if (_cards.at(row) != cards.at(row)) {
            _cards[row] = cards.at(row);
            emit dataChanged(index(int(row)), index(int(row)), {CardRole});
        }
    }
}

} // namespace kestrix
