/*
 * Offers a list of programs to QML as rows and composes the card texts when they are read. show()
 * swaps the whole list inside a model reset, which makes attached views read everything again.
 */
#include "kestrix_gui_core/screens/store/app_store_task_model.h"

namespace kestrix {

int AppStoreTaskModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row of this flat list, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(_programs.size());
}

QVariant AppStoreTaskModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= _programs.size()) {
        return {};
    }
    const Program &program = _programs.at(index.row());
    switch (role) {
    case ProgramIdRole:
        return program.id();
    case NameRole:
        return program.name();
    case AuthorTextRole:
        return QStringLiteral("作者: ") + program.author();
    case DescriptionTextRole:
        // The placeholder stands in for a missing description; one that is present but empty stays
        // empty.
        return program.description().value_or(QStringLiteral("暂无描述"));
    case BlockCountTextRole:
        return QStringLiteral("%1 个积木").arg(program.blocks().size());
    case KeyRole:
        return QStringLiteral("store.task.") + program.id();
    default:
        return {};
    }
}

QHash<int, QByteArray> AppStoreTaskModel::roleNames() const
{
    // QML delegates bind to these names, so a new role needs an entry here as well as a case in
    // data().
    return {{ProgramIdRole, "programId"},           {NameRole, "name"},
            {AuthorTextRole, "authorText"},         {DescriptionTextRole, "descriptionText"},
            {BlockCountTextRole, "blockCountText"}, {KeyRole, "key"}};
}

void AppStoreTaskModel::show(const QList<Program> &programs)
{
    // The assignment must stay between the two reset calls, or views would use indexes of the old
    // list.
    beginResetModel();
    _programs = programs;
    endResetModel();
}

} // namespace kestrix
