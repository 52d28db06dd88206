#pragma once

#include "kestrix_gui_core/models/blocks/program.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace kestrix {

// The cards of the store page, one row per program shown, in the page's order. The rows change only when the
// search text does, so a new list replaces them whole. Owned by the store page's state.
class AppStoreTaskModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the store page's state")

public:
    enum Role {
        ProgramIdRole = Qt::UserRole + 1,
        NameRole,
        AuthorTextRole,
        DescriptionTextRole,
        BlockCountTextRole,
        KeyRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void show(const QList<Program> &programs);

private:
    QList<Program> _programs;
};

} // namespace kestrix
