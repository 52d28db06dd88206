/*
 * Watches the joint cards of the page while the fake arm keeps streaming state frames. One test
 * changes a joint's measured values and checks that just its measured texts are announced; the
 * other drags a slider and checks whose value the card shows during and after the drag. Both wait
 * until the joints are enabled and holding, and use awaitFrames to let the stream act on the page
 * before they judge it.
 */
#include "joints/joint_page_fixture.h"

#include <QSignalSpy>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// The joint cards of the page while the arm streams its state.
class JointCardsTest : public JointPageTest {
protected:
    // Takes the joint number counted from 1, while rows count from 0: joint 3 is row 2.
    const JointCard &card(int joint) const { return page->jointCards()->cards().at(joint - 1); }

    // Lets the page take this many further state frames.
    void awaitFrames(int count)
    {
        // The spy is created inside the call, so only frames accepted from now on count. A failed
        // assertion leaves just this helper, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        QSignalSpy frames(coordinator.get(), &ArmCommandCoordinator::stateFrameAccepted);
        ASSERT_TRUE(waitUntil([&] { return frames.count() >= count; }, 3000ms));
    }
};

TEST_F(JointCardsTest, StateFramesChangeOnlyTheMeasuredTextsOfTheCards)
{
    openPage();
    enable();
    ASSERT_TRUE(waitUntil([&] { return page->anyJointEnabled() && page->holdEnabled(); }));
    // Lets changes caused by enabling pass before the spies are attached, otherwise they would be
    // counted as effects of the state frames.
    ASSERT_NO_FATAL_FAILURE(awaitFrames(2));
    JointCardListModel *cards = page->jointCards();
    ASSERT_EQ(cards->rowCount(), 6);
    QSignalSpy changedRoles(cards, &QAbstractItemModel::dataChanged);
    QSignalSpy inserted(cards, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(cards, &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(cards, &QAbstractItemModel::modelReset);
    QSignalSpy redraws(page.get(), &JointControlScreenState::changed);
    QSignalSpy slidersEnabled(page.get(), &JointControlScreenState::slidersEnabledChanged);
    QSignalSpy offeredModes(page.get(), &JointControlScreenState::offeredControlModesChanged);
    QSignalSpy commandState(page.get(), &JointControlScreenState::commandStateChanged);
    QSignalSpy armControlMode(page.get(), &JointControlScreenState::armControlModeChanged);
    QSignalSpy endEffector(page.get(), &JointControlScreenState::endEffectorChanged);

    // Index 2 is joint 3, the only one that changes.
    fake->arm().joints[2].torque = 0.8;
    fake->arm().joints[2].velocity = 0.4;
    ASSERT_TRUE(waitUntil([&] { return card(3).torqueText == QStringLiteral("0.8 N·m"); }));
    EXPECT_EQ(card(3).velocityText, QStringLiteral("0.4 rad/s"));
    // Five further frames repeat the same values, giving any surplus notice time to show up.
    ASSERT_NO_FATAL_FAILURE(awaitFrames(5));

    EXPECT_GE(redraws.count(), 1);
    // Counts cannot be negative, so a sum of 0 means that none of the signals was sent.
    EXPECT_EQ(inserted.count() + removed.count() + reset.count(), 0);
    ASSERT_FALSE(changedRoles.isEmpty());
    // The arguments of dataChanged are the first index, the last index and the roles, read here as
    // items 0 and 2.
    for (const QList<QVariant> &notice : changedRoles) {
        EXPECT_EQ(notice.at(0).value<QModelIndex>().row(), 2);
        for (int role : notice.at(2).value<QList<int>>()) {
            EXPECT_TRUE(role == JointCardListModel::TorqueTextRole || role == JointCardListModel::VelocityTextRole)
                << "role " << role;
        }
    }
    EXPECT_EQ(slidersEnabled.count(), 0);
    EXPECT_EQ(offeredModes.count(), 0);
    // Nothing else the page shows changed, so no binding of the view is evaluated again.
    EXPECT_EQ(commandState.count() + armControlMode.count() + endEffector.count(), 0);
}

TEST_F(JointCardsTest, ADraggedCardShowsTheHandUntilTheDragEndsThenThePageTarget)
{
    struct Row {
        const char *name;
        bool paused;
    };
    // Paused, the page keeps its target: the end of the drag puts the slider back there.
    const QList<Row> rows{{"taken", false}, {"refused while paused", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        openPage();
        enable();
        ASSERT_TRUE(waitUntil([&] { return page->anyJointEnabled() && page->holdEnabled(); }));
        if (row.paused) {
            page->togglePause();
        }
        // In the paused row the old target is read before the drag, since that is the value the
        // slider has to return to.
        const double target = row.paused ? page->localTargets().at(0) : 0.7;
        page->beginJointDrag(1);
        page->changeJoint(1, 0.7);
        // The frames arriving during the drag must neither pull the slider away from the hand at
        // 0.7 nor alter the page's target.
        ASSERT_NO_FATAL_FAILURE(awaitFrames(3));
        EXPECT_DOUBLE_EQ(card(1).sliderValue, 0.7);
        EXPECT_DOUBLE_EQ(page->localTargets().at(0), target);

        page->endJointDrag(1);
        // Checked directly after the drag ends: the card has to show the page's target at once,
        // without waiting for the next frame.
        EXPECT_DOUBLE_EQ(card(1).sliderValue, target);
        ASSERT_NO_FATAL_FAILURE(awaitFrames(2));
        EXPECT_DOUBLE_EQ(card(1).sliderValue, target);
        closePage();
    }
}

} // namespace
