/*
 * Serves a list of tile maps to item views through one role and, on an update, signals only the
 * rows whose map differs as long as the row count stays the same.
 */
#include "pelbay_gui/screens/function_panel_tile_list_model.h"

namespace pelbay {

int FunctionPanelTileListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_tiles.size());
}

QVariant FunctionPanelTileListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _tiles.size() || role != TileRole) {
        return {};
    }
    return _tiles.at(index.row());
}

QHash<int, QByteArray> FunctionPanelTileListModel::roleNames() const
{
    return {{TileRole, "tile"}};
}

void FunctionPanelTileListModel::setTiles(QList<QVariantMap> tiles)
{
    // A different row count resets the model, so views rebuild their delegates; with equal counts,
    // nine maps of which one changed emit a single dataChanged.
    if (tiles.size() != _tiles.size()) {
        beginResetModel();
        _tiles = std::move(tiles);
        endResetModel();
        return;
    }
    for (qsizetype row = 0; row < tiles.size(); ++row) {
        if (_tiles.at(row) != tiles.at(row)) {
            _tiles[row] = tiles.at(row);
            emit dataChanged(index(int(row)), index(int(row)), {TileRole});
        }
    }
}

} // namespace pelbay
