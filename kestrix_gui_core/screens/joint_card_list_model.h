#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

namespace kestrix {

// What one joint card of the joint page shows.
struct JointCard {
    int joint = 0;
    QString badge;
    double target = 0.0;
    double sliderValue = 0.0;
    double min = 0.0;
    double max = 0.0;
    QString targetText;
    QString velocityText;
    QString torqueText;
    QString key;
};

// The joint cards of the joint page as a list model that JointControlScreenState owns and updates in
// place: a new set of cards changes only the roles that differ, and rows come and go only when the
// number of cards does. The view's delegates, and a slider the operator is dragging, therefore live
// through the state frames that stream in while the page is shown.
class JointCardListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the joint page's state owns its cards")

public:
    enum Role {
        JointRole = Qt::UserRole + 1,
        BadgeRole,
        TargetRole,
        SliderValueRole,
        MinRole,
        MaxRole,
        TargetTextRole,
        VelocityTextRole,
        TorqueTextRole,
        KeyRole,
    };

    explicit JointCardListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const QList<JointCard> &cards() const { return _cards; }
    void setCards(const QList<JointCard> &cards);

private:
    static QVariant _value(const JointCard &card, int role);
    static QList<int> _changedRoles(const JointCard &before, const JointCard &after);

    QList<JointCard> _cards;
};

} // namespace kestrix
