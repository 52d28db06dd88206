#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QVariantMap>

namespace pelbay {

// The home panel's tiles, one map per tile (see FunctionPanelScreenState for its fields). The nine rows stay; a
// change of the providers changes the data of the rows it touched, so a rebuild never recreates the cards.
// Owned by the panel's state.
class FunctionPanelTileListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { TileRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setTiles(QList<QVariantMap> tiles);
    const QList<QVariantMap> &tiles() const { return _tiles; }

private:
    QList<QVariantMap> _tiles;
};

} // namespace pelbay
