/*
 * Feeds a list view from stored cards and turns each new set of cards into the smallest change
 * notices a view needs. setCards compares old and new cards row by row through the same _value
 * lookup that data() answers with, so a role is announced exactly when the view would read
 * something different. Rows are matched by position, not by key. Growth and shrinkage happen at
 * the end of the list.
 */
#include "kestrix_gui_core/screens/joint_card_list_model.h"

#include <algorithm>

namespace kestrix {

namespace {

// The comparison loop walks from the first role to the last, so a role added to the enum must stay
// between these two and get a case in _value, or its changes go unannounced.
constexpr int kFirstRole = JointCardListModel::JointRole;
constexpr int kLastRole = JointCardListModel::KeyRole;

} // namespace

JointCardListModel::JointCardListModel(QObject *parent) : QAbstractListModel(parent) {}

int JointCardListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list has no children, so a valid parent reports no rows.
    return parent.isValid() ? 0 : int(_cards.size());
}

QVariant JointCardListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= _cards.size()) {
        return {};
    }
    return _value(_cards.at(index.row()), role);
}

QHash<int, QByteArray> JointCardListModel::roleNames() const
{
    return {{JointRole, "joint"},
            {BadgeRole, "badge"},
            {TargetRole, "target"},
            {SliderValueRole, "sliderValue"},
            {MinRole, "min"},
            {MaxRole, "max"},
            {TargetTextRole, "targetText"},
            {VelocityTextRole, "velocityText"},
            {TorqueTextRole, "torqueText"},
            {KeyRole, "key"}};
}

void JointCardListModel::setCards(const QList<JointCard> &cards)
{
    const qsizetype kept = std::min(_cards.size(), cards.size());
    for (qsizetype row = 0; row < kept; ++row) {
        const QList<int> roles = _changedRoles(_cards.at(row), cards.at(row));
        if (roles.isEmpty()) {
            continue;
        }
        // Stored before the signal, because views read data() back while handling dataChanged.
        _cards[row] = cards.at(row);
        const QModelIndex changed = index(int(row));
        emit dataChanged(changed, changed, roles);
    }
    if (cards.size() > _cards.size()) {
        // Both ends are inclusive: going from 4 cards to 6 inserts rows 4 to 5.
        beginInsertRows({}, int(_cards.size()), int(cards.size() - 1));
        _cards.append(cards.mid(_cards.size()));
        endInsertRows();
    } else if (cards.size() < _cards.size()) {
        beginRemoveRows({}, int(cards.size()), int(_cards.size() - 1));
        _cards.resize(cards.size());
        endRemoveRows();
    }
}

QVariant JointCardListModel::_value(const JointCard &card, int role)
{
    switch (role) {
    case JointRole:
        return card.joint;
    case BadgeRole:
        return card.badge;
    case TargetRole:
        return card.target;
    case SliderValueRole:
        return card.sliderValue;
    case MinRole:
        return card.min;
    case MaxRole:
        return card.max;
    case TargetTextRole:
        return card.targetText;
    case VelocityTextRole:
        return card.velocityText;
    case TorqueTextRole:
        return card.torqueText;
    case KeyRole:
        return card.key;
    default:
        return {};
    }
}

QList<int> JointCardListModel::_changedRoles(const JointCard &before, const JointCard &after)
{
    QList<int> roles;
    for (int role = kFirstRole; role <= kLastRole; ++role) {
        if (_value(before, role) != _value(after, role)) {
            roles.append(role);
        }
    }
    return roles;
}

} // namespace kestrix
