/*
 * Feeds the canvas list with one row per block and works out which row change turns the old list
 * into the new one. show is the entry for new content: _applyStructure first announces an insert,
 * removal or move found by comparing ids, then the full block data, selection and run flag are
 * stored and all rows are reported as changed. data reads these stored copies, so a change
 * elsewhere appears only after another show.
 */
#include "kestrix_gui_core/screens/blocks/block_list_model.h"

#include "kestrix_gui_core/screens/blocks/block_ui.h"

namespace kestrix {

namespace {

QList<QString> idsOf(const QList<Block> &blocks)
{
    QList<QString> ids;
    ids.reserve(blocks.size());
    for (const Block &block : blocks) {
        ids.append(block.id());
    }
    return ids;
}

// The one position at which `longer` holds an element that `shorter` lacks, or -1.
qsizetype extraAt(const QList<QString> &longer, const QList<QString> &shorter)
{
    if (longer.size() != shorter.size() + 1) {
        return -1;
    }
    // Walks to the first difference, drops that element and compares the rest: a,b,c against a,c
    // stops at 1 and matches, while a,b,c against a,d also stops at 1 but leaves a,c and gives -1.
    qsizetype first = 0;
    while (first < shorter.size() && longer.at(first) == shorter.at(first)) {
        ++first;
    }
    QList<QString> without = longer;
    without.removeAt(first);
    return without == shorter ? first : -1;
}

} // namespace

int BlockListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_blocks.size());
}

QVariant BlockListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _blocks.size()) {
        return {};
    }
    const Block &block = _blocks.at(index.row());
    const bool selected = index.row() == _selected;
    switch (role) {
    case BlockIdRole:
        return block.id();
    case NumberRole:
        return index.row() + 1;
    case LabelRole:
        return BlockUi::label(block.type());
    case DescriptionRole:
        return BlockUi::description(block);
    case IconRole:
        return BlockUi::icon(block.type());
    case ColorRole:
        return BlockUi::color(block);
    case SelectedRole:
        return selected;
    case ExecutingRole:
        return selected && _running;
    default:
        return {};
    }
}

QHash<int, QByteArray> BlockListModel::roleNames() const
{
    return {{BlockIdRole, "blockId"},   {NumberRole, "number"},     {LabelRole, "label"},
            {DescriptionRole, "description"}, {IconRole, "icon"}, {ColorRole, "blockColor"},
            {SelectedRole, "selected"}, {ExecutingRole, "executing"}};
}

void BlockListModel::show(const QList<Block> &blocks, int selected, bool running)
{
    _applyStructure(blocks);
    _blocks = blocks;
    _selected = selected;
    _running = running;
    // Rows whose id stayed may still have new parameters, numbers or selection, so the whole range
    // is announced. An empty list has no last row to name.
    if (!_blocks.isEmpty()) {
        emit dataChanged(index(0), index(static_cast<int>(_blocks.size()) - 1));
    }
}

void BlockListModel::_applyStructure(const QList<Block> &blocks)
{
    const QList<QString> before = idsOf(_blocks);
    const QList<QString> after = idsOf(blocks);
    // Only ids count here; edited contents of a kept block reach the view through show.
    if (before == after) {
        return;
    }
    if (const qsizetype added = extraAt(after, before); added >= 0) {
        beginInsertRows({}, static_cast<int>(added), static_cast<int>(added));
        _blocks.insert(added, blocks.at(added));
        endInsertRows();
        return;
    }
    if (const qsizetype removed = extraAt(before, after); removed >= 0) {
        beginRemoveRows({}, static_cast<int>(removed), static_cast<int>(removed));
        _blocks.removeAt(removed);
        endRemoveRows();
        return;
    }
    // Tries each row as the one that moved: from a,b,c to b,c,a, taking a from 0 and inserting it
    // at 2 matches, and the toolkit is told destination 3.
    for (qsizetype from = 0; from < before.size() && before.size() == after.size(); ++from) {
        QList<QString> moved = before;
        const QString id = moved.takeAt(from);
        const qsizetype to = after.indexOf(id);
        moved.insert(to, id);
        if (moved == after && to != from) {
            // The toolkit counts the destination before the row is taken out.
            beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {},
                          static_cast<int>(to > from ? to + 1 : to));
            _blocks.move(from, to);
            endMoveRows();
            return;
        }
    }
    // Reached for example when two rows are added at once; the view then rebuilds its items.
    beginResetModel();
    _blocks = blocks;
    endResetModel();
}

} // namespace kestrix
