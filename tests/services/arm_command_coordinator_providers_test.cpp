/*
 * Checks how the coordinator providers create, share, replace and dispose ArmCommandCoordinator
 * objects. The tests publish arm connections and scripted links into a ProviderContainer, read the
 * providers and compare the returned pointers, because sharing or replacing shows up as the same
 * or a different object. Disposal has two stages: isDisposed() turns true at once, while the
 * object itself goes away only when deferred deletes run. Tests that count destructions therefore
 * call runDeferredDeletes() first.
 */
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"

#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include "support/robot_state_fixture.h"
#include "support/scripted_link.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

const QString kLeftId = QStringLiteral("arm-left");
const QString kRightId = QStringLiteral("arm-right");
// Must differ from the runtime id that makeArmConnection fills in, because the replacement test
// relies on the change being seen as a new session.
const QString kRestartedRuntime = QStringLiteral("fedcba9876543210fedcba9876543210");

// Deletions of disposed coordinators run on a later turn of the event loop.
void runDeferredDeletes()
{
    // The null receiver means every object of this thread with a pending delete, so no running
    // event loop is needed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class CoordinatorProvidersTest : public ::testing::Test {
protected:
    ~CoordinatorProvidersTest() override
    {
        // Done in the destructor body because the link members still exist here; they are
        // destroyed only after it, when the coordinators using them are already gone.
        container.reset();
        runDeferredDeletes();
    }

    // Reads the provider again on each call, so results before and after a change can be compared.
    // Null means there is no coordinator for the active arm.
    ArmCommandCoordinator *active() { return container->read(activeArmCommandCoordinatorProvider); }

    ScriptedLink leftLink;
    ScriptedLink rightLink;
    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>();
    const ArmConnection left = makeArmConnection(ArmSlot::left, kLeftId, QStringLiteral("SN-L"));
    const ArmConnection right = makeArmConnection(ArmSlot::right, kRightId, QStringLiteral("SN-R"));
};

} // namespace

TEST_F(CoordinatorProvidersTest, WithoutConnectionOrLinkThereIsNoCoordinator)
{
    EXPECT_EQ(active(), nullptr);
    EXPECT_EQ(container->read(armCommandCoordinatorForArmIdProvider(kLeftId)), nullptr);
    EXPECT_EQ(container->read(armCommandCoordinatorForSlotProvider(ArmSlot::right)), nullptr);
    publishArm(*container, left, nullptr);
    EXPECT_EQ(active(), nullptr) << "a connection without a published link has nothing to command";
}

TEST_F(CoordinatorProvidersTest, OneCoordinatorPerArmFollowsTheActiveArm)
{
    publishArm(*container, left, &leftLink);
    // No explicit activation is needed: the test relies on a freshly published arm being the
    // active one, and the same holds for the right arm below.
    ArmCommandCoordinator *leftCoordinator = active();
    ASSERT_NE(leftCoordinator, nullptr);
    EXPECT_EQ(active(), leftCoordinator) << "readers of one arm share its coordinator";
    EXPECT_EQ(leftCoordinator->connection(), left);
    EXPECT_EQ(leftLink.writtenOfType(QStringLiteral("session_open")), 1) << "creation prepares the session";
    EXPECT_EQ(container->read(armCommandCoordinatorForSlotProvider(ArmSlot::left)), leftCoordinator);

    publishArm(*container, right, &rightLink);
    ArmCommandCoordinator *rightCoordinator = active();
    ASSERT_NE(rightCoordinator, nullptr);
    EXPECT_NE(rightCoordinator, leftCoordinator);
    EXPECT_EQ(rightCoordinator->connection().serial(), QStringLiteral("SN-R"));

    // Going back to the left arm must find the earlier object, so switching arms neither disposes
    // nor rebuilds a coordinator.
    activateArm(*container, left, &leftLink);
    EXPECT_EQ(active(), leftCoordinator);
    EXPECT_FALSE(leftCoordinator->isDisposed());
}

TEST_F(CoordinatorProvidersTest, AnActiveArmIdWithoutConnectionDoesNotFallBackToTheSlot)
{
    publishArm(*container, left, &leftLink);
    ASSERT_NE(active(), nullptr);
    // A set but unknown id has to give null. Falling back to the slot here would send commands to
    // an arm other than the one selected.
    container->set(activeArmIdProvider, std::optional<QString>(QStringLiteral("arm-unknown")));
    EXPECT_EQ(active(), nullptr);
    EXPECT_TRUE(container->read(activeArmConnectionProvider)) << "the connection selector does fall back";
    // An empty optional differs from an unknown id: with no id at all, the slot decides, and that
    // leads back to the left arm's coordinator.
    container->set(activeArmIdProvider, std::optional<QString>());
    EXPECT_EQ(active(), container->read(armCommandCoordinatorForArmIdProvider(kLeftId))) << "no id: by slot";
}

TEST_F(CoordinatorProvidersTest, SameSessionKeepsTheCoordinatorAndANewRuntimeReplacesIt)
{
    publishArm(*container, left, &leftLink);
    // A QPointer becomes null when its object is deleted, which lets the test tell a disposed
    // coordinator from a destroyed one without touching freed memory.
    const QPointer<ArmCommandCoordinator> first = active();
    ASSERT_TRUE(first);
    QSignalSpy destroyed(first.data(), &QObject::destroyed);

    // Display name and state sequence are not part of the device identity, so changing them must
    // rebind the existing coordinator and not replace it.
    ArmConnection::Fields renamed = left.fields();
    renamed.displayName = QStringLiteral("左臂");
    renamed.stateSeq = 99;
    const ArmConnection republished(renamed);
    ScriptedLink newLink;
    publishArm(*container, republished, &newLink);
    EXPECT_EQ(active(), first.data()) << "same device session";
    EXPECT_EQ(first->connection(), republished) << "rebound to the new record";
    EXPECT_EQ(newLink.writtenOfType(QStringLiteral("session_open")), 1) << "and to the new link";

    ArmConnection::Fields restartedFields = republished.fields();
    // Serial, slot and arm id stay as they were; the runtime id alone is enough to force a new
    // coordinator.
    restartedFields.runtimeId = kRestartedRuntime;
    publishArm(*container, ArmConnection(restartedFields), &newLink);
    ArmCommandCoordinator *second = active();
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first.data());
    EXPECT_EQ(second->connection().runtimeId(), kRestartedRuntime);
    // Still non-null although already replaced, since deletion waits for the deferred delete pass
    // below.
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isDisposed());
    runDeferredDeletes();
    EXPECT_FALSE(first);
    EXPECT_EQ(destroyed.count(), 1);
    EXPECT_EQ(active(), second);
    EXPECT_FALSE(second->isDisposed());
}

TEST_F(CoordinatorProvidersTest, ACachedCoordinatorOutlivesItsConnectionUntilRemoved)
{
    publishArm(*container, left, &leftLink);
    const QPointer<ArmCommandCoordinator> coordinator = active();
    // Removing the connection record alone does not evict the coordinator; the cache holds it
    // until removeArm is called.
    container->set(connectedArmInstancesProvider, ByArmId<ArmConnection>{});
    EXPECT_EQ(container->read(armCommandCoordinatorForArmIdProvider(kLeftId)), coordinator.data());
    container->read(armCommandCoordinatorCacheProvider)->removeArm(kLeftId);
    EXPECT_TRUE(coordinator->isDisposed());
    // Makes the next read compute its value again. By then both the cache entry and the connection
    // are gone, so the result is null.
    container->invalidate(armCommandCoordinatorForArmIdProvider(kLeftId));
    EXPECT_EQ(container->read(armCommandCoordinatorForArmIdProvider(kLeftId)), nullptr);
}

TEST_F(CoordinatorProvidersTest, DisposingTheContainerDisposesEachCoordinatorOnce)
{
    publishArm(*container, left, &leftLink);
    publishArm(*container, right, &rightLink);
    const QPointer<ArmCommandCoordinator> leftCoordinator =
        container->read(armCommandCoordinatorForSlotProvider(ArmSlot::left));
    const QPointer<ArmCommandCoordinator> rightCoordinator = active();
    // The same coordinator under an arm id and a slot is still one coordinator.
    container->read(armCommandCoordinatorCacheProvider)->putSlot(ArmSlot::right, rightCoordinator.data());
    // The spies must be attached before the container is reset, or the destroyed signals would be
    // missed.
    QSignalSpy leftDestroyed(leftCoordinator.data(), &QObject::destroyed);
    QSignalSpy rightDestroyed(rightCoordinator.data(), &QObject::destroyed);
    // The fixture destructor resets the pointer again, which does nothing on an empty unique_ptr.
    container.reset();
    runDeferredDeletes();
    EXPECT_EQ(leftDestroyed.count(), 1);
    EXPECT_EQ(rightDestroyed.count(), 1);
}

TEST_F(CoordinatorProvidersTest, SameDeviceNeedsEqualIdentityFields)
{
    EXPECT_TRUE(sameCoordinatorDevice(left, left));
    // Copies the left arm's fields and applies one change, so each expectation below depends on a
    // single field.
    auto changed = [this](auto change) {
        ArmConnection::Fields fields = left.fields();
        change(fields);
        return ArmConnection(fields);
    };
    // The address is the one field here that may change, so an arm that gets a new IP keeps its
    // coordinator.
    EXPECT_TRUE(sameCoordinatorDevice(left, changed([](auto &f) { f.ip = QStringLiteral("10.0.0.9"); })));
    EXPECT_FALSE(sameCoordinatorDevice(left, changed([](auto &f) { f.armId = QStringLiteral("x"); })));
    EXPECT_FALSE(sameCoordinatorDevice(left, changed([](auto &f) { f.serial = QStringLiteral("x"); })));
    EXPECT_FALSE(sameCoordinatorDevice(left, changed([](auto &f) { f.slot = ArmSlot::right; })));
    EXPECT_FALSE(sameCoordinatorDevice(left, changed([](auto &f) { f.resource = QStringLiteral("x"); })));
    EXPECT_FALSE(sameCoordinatorDevice(left, changed([](auto &f) { f.runtimeId = kRestartedRuntime; })));
}
