#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QVariantMap>

namespace kestrix {

// The cards of the capability centre, one map per plug-in (see WorkstationPluginCenterScreenState for its
// fields). Updated in place: a card whose plug-in keeps its place changes its row's data only, so a refresh never
// rebuilds the delegates under the operator's pointer. Owned by the page's state.
class WorkstationPluginCardListModel : public QAbstractListModel {
    Q_OBJECT

public:
    enum Role { CardRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setCards(QList<QVariantMap> cards);
    const QList<QVariantMap> &cards() const { return _cards; }

private:
    QList<QVariantMap> _cards;
};

} // namespace kestrix
