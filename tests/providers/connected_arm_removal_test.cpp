/*
 * Publishes two arms in a fixture, then removes the left one from the connection maps and checks
 * what is left, in which order listeners hear of it, and when its link stops counting as
 * published. The removal has two halves, one by arm id and one by slot, and a link drops out after
 * both have run unless it is also named as the single link.
 */
#include "kestrix_gui_core/providers/connected_arm_removal.h"

#include "support/robot_state_fixture.h"
#include "support/scripted_link.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

const QString kLeftId = QStringLiteral("arm-left");
const QString kRightId = QStringLiteral("arm-right");

// Two published arms, and the order in which the connection maps tell their listeners of a change.
class ConnectedArmRemovalTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        publishArm(container, left, &leftLink);
        publishArm(container, right, &rightLink);
        follow(connectedArmInstancesProvider, "instances");
        follow(communicatorByArmIdProvider, "linksByArmId");
        follow(armSessionStatusByArmIdProvider, "statusesByArmId");
        follow(connectedArmsProvider, "arms");
        follow(communicatorBySlotProvider, "linksBySlot");
        follow(armSessionStatusBySlotProvider, "statusesBySlot");
    }

    // Appends the name to the shared log on every change of the provider. The subscription has to
    // be kept, because listening ends when it is destroyed. SetUp calls this after publishing, so
    // the log starts empty and holds just what a test causes.
    template <class P> void follow(const P &provider, const char *name)
    {
        subscriptions.push_back(container.listen(provider, [this, name](const auto &) { stored << name; }));
    }

    // The container is declared before the subscriptions, so it is destroyed after them and they
    // end while it still exists.
    ProviderContainer container;
    const ArmConnection left = makeArmConnection(ArmSlot::left, kLeftId, QStringLiteral("SN-L"));
    const ArmConnection right = makeArmConnection(ArmSlot::right, kRightId, QStringLiteral("SN-R"));
    ScriptedLink leftLink;
    ScriptedLink rightLink;
    std::vector<ProviderSubscription> subscriptions;
    QStringList stored;
};

} // namespace

TEST_F(ConnectedArmRemovalTest, TheConnectionMapsForgetOnlyTheGivenArmInTheSharedOrder)
{
    removeArmIdsFromConnectionMaps(container, {kLeftId});
    removeSlotsFromConnectionMaps(container, {ArmSlot::left});

    // The three maps keyed by arm id report first, then the two keyed by slot. "statusesBySlot" is
    // followed as well, so its absence proves that neither call touches the slot statuses.
    EXPECT_EQ(stored, QStringList({"instances", "linksByArmId", "statusesByArmId", "arms", "linksBySlot"}));
    EXPECT_EQ(container.read(connectedArmInstancesProvider).keys(), QList<QString>{kRightId});
    EXPECT_EQ(container.read(communicatorByArmIdProvider).keys(), QList<QString>{kRightId});
    EXPECT_EQ(container.read(armSessionStatusByArmIdProvider).keys(), QList<QString>{kRightId});
    EXPECT_EQ(container.read(connectedArmsProvider).keys(), QList<ArmSlot>{ArmSlot::right});
    EXPECT_EQ(container.read(communicatorBySlotProvider).keys(), QList<ArmSlot>{ArmSlot::right});
    EXPECT_EQ(container.read(armSessionStatusBySlotProvider).size(), 2) << "each caller clears the slot statuses itself";
}

TEST_F(ConnectedArmRemovalTest, ALinkStaysPublishedWhileAnyMapOrTheSingleLinkStillNamesIt)
{
    EXPECT_TRUE(publishedCommunicators(container).contains(&leftLink));
    removeArmIdsFromConnectionMaps(container, {kLeftId});
    EXPECT_TRUE(publishedCommunicators(container).contains(&leftLink)) << "still named by its slot";
    removeSlotsFromConnectionMaps(container, {ArmSlot::left});
    EXPECT_FALSE(publishedCommunicators(container).contains(&leftLink));

    // Both maps have forgotten the left link by now, so this one entry is enough to make it
    // published again.
    container.set(communicatorProvider, static_cast<RobotCommunicator *>(&leftLink));
    EXPECT_TRUE(publishedCommunicators(container).contains(&leftLink)) << "named as the single link";
    // The right link is still found through its maps: the single link adds to the published set
    // and does not replace it.
    EXPECT_TRUE(publishedCommunicators(container).contains(&rightLink));
}
