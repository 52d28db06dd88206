#pragma once

#include "kestrix_gui_core/models/blocks/block.h"

#include <QAbstractListModel>
#include <QList>
#include <QtQml/qqmlregistration.h>

namespace kestrix {

// The blocks of the page's canvas, one row per block in program order, identified by block id. Edits are
// applied in place (an insert, a removal, a move, changed rows), never by a reset, so that the item under
// the operator's hand survives. Owned by the block page's state.
class BlockListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by the block page's state")

public:
    enum Role {
        BlockIdRole = Qt::UserRole + 1,
        NumberRole,
        LabelRole,
        DescriptionRole,
        IconRole,
        ColorRole,
        SelectedRole,
        ExecutingRole,
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Shows these blocks with the selected position (-1 for none) and whether a run is in progress.
    void show(const QList<Block> &blocks, int selected, bool running);

private:
    // Brings the rows to `blocks` by one structural change when one explains the difference.
    void _applyStructure(const QList<Block> &blocks);

    QList<Block> _blocks;
    int _selected = -1;
    bool _running = false;
};

} // namespace kestrix
