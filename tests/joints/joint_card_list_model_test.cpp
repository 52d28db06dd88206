/*
 * Checks that the list model behind the joint cards tells its views as little as possible when it
 * is given a new list. A helper records the signals sent during one setCards call, and the tests
 * compare them with the roles or rows that really differ. This matters because the page hands over
 * a whole list each time, and a reset or a surplus role would make the view refresh delegates that
 * did not change.
 */
#include "kestrix_gui_core/screens/joint_card_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrix;

namespace {

// Builds the list anew on each call with equal values, so a test can edit one copy and know
// exactly which fields differ from another. Joint 3, for example, has target 0.3, text 0.3 rad and
// badge J3, and sits in row 2.
QList<JointCard> sixCards()
{
    QList<JointCard> cards;
    for (int joint = 1; joint <= 6; ++joint) {
        JointCard card;
        card.joint = joint;
        card.badge = QStringLiteral("J%1").arg(joint);
        card.target = 0.1 * joint;
        card.sliderValue = 0.1 * joint;
        card.min = -1.0;
        card.max = 1.0;
        card.targetText = QStringLiteral("%1 rad").arg(0.1 * joint, 0, 'f', 1);
        card.velocityText = QStringLiteral("0.0 rad/s");
        card.torqueText = QStringLiteral("0.0 N·m");
        card.key = QStringLiteral("joint.axis.%1.slider").arg(joint);
        cards.append(card);
    }
    return cards;
}

// What the model told its views about one new set of cards.
struct Notices {
    QList<QPair<int, QList<int>>> changedRowsAndRoles;
    int inserted = 0;
    int removed = 0;
    int resets = 0;
};

// Listens only during one setCards call. Direct signals have all been delivered when setCards
// returns, so no event loop is needed.
Notices noticesOf(JointCardListModel &model, const QList<JointCard> &cards)
{
    Notices notices;
    // Serves as the context of the connections. They end when it is destroyed on return, so no
    // lambda can later write to the local notices, even if the model is used again.
    QObject receiver;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &receiver,
                     [&](const QModelIndex &first, const QModelIndex &last, const QList<int> &roles) {
                         // A signal may cover several rows; it is unfolded into one entry per row
                         // so that the expected lists can be written row by row.
                         for (int row = first.row(); row <= last.row(); ++row) {
                             notices.changedRowsAndRoles.append({row, roles});
                         }
                     });
    // Both ends of the range are included, hence the + 1: rows 4 to 5 count as two.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &receiver,
                     [&](const QModelIndex &, int first, int last) { notices.inserted += last - first + 1; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &receiver,
                     [&](const QModelIndex &, int first, int last) { notices.removed += last - first + 1; });
    QObject::connect(&model, &QAbstractItemModel::modelReset, &receiver, [&] { ++notices.resets; });
    model.setCards(cards);
    return notices;
}

TEST(JointCardListModel, ANewSetOfCardsChangesOnlyTheRolesThatDiffer)
{
    using Role = JointCardListModel::Role;
    struct Row {
        const char *name;
        std::function<void(QList<JointCard> &)> edit;
        QList<QPair<int, QList<int>>> expected;
    };
    // The lists are compared in order, so rows have to be reported from top to bottom and the
    // roles of a row in the sequence given here. The moved slider touches three fields and
    // therefore expects three roles in one notice.
    const QList<Row> rows{
        {"the same cards again", [](QList<JointCard> &) {}, {}},
        {"a state frame's new torque",
         [](QList<JointCard> &cards) { cards[3].torqueText = QStringLiteral("1.2 N·m"); },
         {{3, {Role::TorqueTextRole}}}},
        {"new velocities on two joints",
         [](QList<JointCard> &cards) {
             cards[0].velocityText = QStringLiteral("0.3 rad/s");
             cards[5].velocityText = QStringLiteral("-0.3 rad/s");
         },
         {{0, {Role::VelocityTextRole}}, {5, {Role::VelocityTextRole}}}},
        {"a slider moved by the hand",
         [](QList<JointCard> &cards) {
             cards[1].target = 0.55;
             cards[1].sliderValue = 0.55;
             cards[1].targetText = QStringLiteral("0.6 rad");
         },
         {{1, {Role::TargetRole, Role::SliderValueRole, Role::TargetTextRole}}}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        JointCardListModel model;
        // Checks the model's general consistency on each of its signals and reports violations as
        // Qt log warnings.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        // The first fill happens before anything is recorded, so its inserted rows do not count.
        model.setCards(sixCards());
        QList<JointCard> cards = sixCards();
        row.edit(cards);
        const Notices notices = noticesOf(model, cards);
        EXPECT_EQ(notices.changedRowsAndRoles, row.expected);
        EXPECT_EQ(notices.inserted, 0);
        EXPECT_EQ(notices.removed, 0);
        EXPECT_EQ(notices.resets, 0);
        // Reads all rows back, so an update that sends the right notices but stores old values, or
        // alters a neighbouring row, is caught as well.
        for (int index = 0; index < cards.size(); ++index) {
            const QModelIndex at = model.index(index);
            EXPECT_EQ(model.data(at, Role::TorqueTextRole).toString(), cards[index].torqueText);
            EXPECT_EQ(model.data(at, Role::VelocityTextRole).toString(), cards[index].velocityText);
            EXPECT_EQ(model.data(at, Role::SliderValueRole).toDouble(), cards[index].sliderValue);
        }
    }
}

TEST(JointCardListModel, RowsComeAndGoOnlyWithTheNumberOfCards)
{
    JointCardListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
    // Filling an empty model counts purely as insertion; the new rows must not be reported as
    // changed on top of that.
    Notices notices = noticesOf(model, sixCards());
    EXPECT_EQ(notices.inserted, 6);
    EXPECT_TRUE(notices.changedRowsAndRoles.isEmpty());
    EXPECT_EQ(model.rowCount(), 6);
    EXPECT_EQ(model.data(model.index(4), JointCardListModel::KeyRole).toString(), "joint.axis.5.slider");

    // The first four cards keep their values, so shrinking removes rows 4 and 5 and says nothing
    // about the rest.
    notices = noticesOf(model, sixCards().mid(0, 4));
    EXPECT_EQ(notices.removed, 2);
    EXPECT_EQ(notices.inserted, 0);
    EXPECT_TRUE(notices.changedRowsAndRoles.isEmpty());
    EXPECT_EQ(model.rowCount(), 4);

    // Growing back from four to six inserts only the two missing rows, without a reset that would
    // rebuild the four existing ones.
    notices = noticesOf(model, sixCards());
    EXPECT_EQ(notices.inserted, 2);
    EXPECT_EQ(notices.resets, 0);
    EXPECT_EQ(model.data(model.index(5), JointCardListModel::BadgeRole).toString(), "J6");
    EXPECT_EQ(model.roleNames().value(JointCardListModel::SliderValueRole), "sliderValue");
}

} // namespace
