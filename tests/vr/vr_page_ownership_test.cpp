/*
 * Checks who may reset the shared VR providers when one page's state replaces another or closes.
 * The tests put every provider in use, then build, dispose or destroy a VrTeleoperationState and
 * read the same container back. Disposal may leave its reset to a later event, so the order of
 * dispose, construction and event processing is what separates the cases.
 */
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_providers.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"
#include "support/event_loop_wait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace kestrix;
using namespace std::chrono_literals;

namespace {

// Gives a null port for every slot, so the states under test have no arm to drive.
VrTeleoperationState::Options noArms()
{
    VrTeleoperationState::Options options;
    options.portForSlot = [](ArmSlot) { return std::shared_ptr<VrArmPort>(); };
    return options;
}

// What a page would have set while in use: every VR provider away from its resting value.
void setEverything(ProviderContainer &container)
{
    container.set(vrGlobalEnabledProvider, true);
    container.set(vrClientConnectedProvider, true);
    container.set(vrServerRunningProvider, true);
    container.set(vrDynamicModeActivatedBySlotProvider, QMap<ArmSlot, bool>{{ArmSlot::left, true}});
    const auto pose = std::make_shared<const VrPoseMap>(VrPoseMap{0.1, 0.2, 0.3});
    for (const QString &side : {kVrSideLeft, kVrSideRight}) {
        // The update gets the current map by value and returns the changed copy, so the entry
        // written for the first side survives when the second is added.
        container.update<QMap<QString, bool>>(vrIsFollowingBySideProvider, [side](auto map) {
            map.insert(side, true);
            return map;
        });
        container.update<QMap<QString, bool>>(vrTriggerHoldBySideProvider, [side](auto map) {
            map.insert(side, true);
            return map;
        });
        container.update<QMap<QString, VrPoseRef>>(vrZeroHandPosesProvider, [side, pose](auto map) {
            map.insert(side, pose);
            return map;
        });
        container.update<QMap<QString, VrPoseRef>>(vrZeroEefPosesProvider, [side, pose](auto map) {
            map.insert(side, pose);
            return map;
        });
        container.update<QMap<QString, QVariantMap>>(vrLastSentPosesProvider, [side, pose](auto map) {
            map.insert(side, pose->toVariantMap());
            return map;
        });
    }
}

// Reads through the per-side providers although setEverything writes the maps behind them, so a
// side with no entry must read as false or as an empty pose.
void expectEverythingOff(ProviderContainer &container)
{
    EXPECT_FALSE(container.read(vrGlobalEnabledProvider));
    EXPECT_FALSE(container.read(vrClientConnectedProvider));
    EXPECT_FALSE(container.read(vrServerRunningProvider));
    EXPECT_TRUE(container.read(vrDynamicModeActivatedBySlotProvider).isEmpty());
    for (const QString &side : {kVrSideLeft, kVrSideRight}) {
        EXPECT_FALSE(container.read(vrIsFollowingProvider(side))) << side.toStdString();
        EXPECT_FALSE(container.read(vrTriggerHoldProvider(side))) << side.toStdString();
        EXPECT_FALSE(container.read(vrZeroHandPoseProvider(side))) << side.toStdString();
        EXPECT_FALSE(container.read(vrZeroEefPoseProvider(side))) << side.toStdString();
        EXPECT_FALSE(container.read(vrLastSentPoseProvider(side))) << side.toStdString();
    }
}

TEST(VrPageOwnershipTest, TheOlderStatesDeferredResetLeavesTheNewerStatesValues)
{
    ProviderContainer container;
    auto older = std::make_unique<VrTeleoperationState>(container, noArms());
    setEverything(container);
    // The new page is built while the old one is still being torn down.
    older->dispose();
    // Built after the dispose but before any event has run, so the older state's reset is still
    // pending when ownership passes on.
    auto newer = std::make_unique<VrTeleoperationState>(container, noArms());
    EXPECT_FALSE(older->isActive());
    EXPECT_TRUE(newer->isActive());
    // Construction puts the providers back to rest, so they are set again; otherwise a late reset
    // by the older state would change nothing that could be seen.
    setEverything(container);
    // Gives the deferred reset its chance to run. Destroying the older state is then tried
    // separately, with events processed once more after it.
    QCoreApplication::processEvents();
    older.reset();
    QCoreApplication::processEvents();

    EXPECT_TRUE(newer->isActive());
    EXPECT_TRUE(container.read(vrGlobalEnabledProvider));
    EXPECT_TRUE(container.read(vrIsFollowingProvider(kVrSideRight)));
    EXPECT_TRUE(container.read(vrZeroHandPoseProvider(kVrSideLeft)));
    EXPECT_TRUE(container.read(vrPageOwnershipProvider)->owner);
}

TEST(VrPageOwnershipTest, ClosingLeavesEveryProviderOffAndNoOwner)
{
    for (const bool destroyAtOnce : {false, true}) {
        SCOPED_TRACE(destroyAtOnce ? "destroyed with its dispose" : "disposed, then the next event");
        ProviderContainer container;
        // Set before the state is built, so the check at the end covers both opening and closing.
        container.set(vrActiveControllerProvider, QString("left"));
        auto state = std::make_unique<VrTeleoperationState>(container, noArms());
        setEverything(container);
        state->dispose();
        EXPECT_FALSE(state->isActive());
        if (destroyAtOnce) {
            // No event is processed on this path, so destruction itself must finish the reset
            // before the checks below.
            state.reset();
        } else {
            // Only one provider is waited for, and the rest are checked straight after, so the
            // reset has to clear them all within the same event.
            ASSERT_TRUE(
                kestrix::testing::waitOnEventLoop([&] { return !container.read(vrGlobalEnabledProvider); }, 5s));
        }
        expectEverythingOff(container);
        EXPECT_FALSE(container.read(vrPageOwnershipProvider)->owner);
        // The tracked controller chosen last stays chosen.
        EXPECT_EQ(container.read(vrActiveControllerProvider), "left");
    }
}

TEST(VrPageOwnershipTest, OpeningStartsFromRestingValues)
{
    ProviderContainer container;
    setEverything(container);
    // The checks follow with no event in between, so the constructor must reset leftover values
    // itself. The container is declared first and therefore outlives the state that uses it.
    VrTeleoperationState state(container, noArms());
    expectEverythingOff(container);
    EXPECT_TRUE(state.isActive());
}

} // namespace
