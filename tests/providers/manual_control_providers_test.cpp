/*
 * Checks the providers behind manual control: the speed table, the control mode, the key that
 * identifies the active arm, and the per-arm states stored under that key. Tests publish an arm,
 * which also makes it the active one, and then read the derived values. A stored state matters by
 * its mere presence, since it caps the active speed mode until it is reset.
 */
#include "kestrix_gui_core/providers/manual_control_providers.h"

#include "support/robot_state_fixture.h"

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// The model is not a parameter of the fixture helper, so the fields are taken out, changed and
// wrapped in a new connection. The serial is fixed to SN-7, which the legacy resource key below
// relies on.
ArmConnection armOfModel(ArmModel model, const QString &armId, ArmSlot slot = ArmSlot::left)
{
    ArmConnection::Fields fields = makeArmConnection(slot, armId, QStringLiteral("SN-7")).fields();
    fields.armModel = model;
    return ArmConnection(fields);
}

} // namespace

TEST(ManualControlProvidersTest, SpeedTableAndDefaults)
{
    ProviderContainer container;
    EXPECT_EQ(container.read(speedModeProvider), QStringLiteral("normal"));
    const auto table = container.read(speedParamsProvider);
    EXPECT_EQ(table.value(QStringLiteral("safe")), (SpeedParams{5.0, 5.0, 3.0}));
    EXPECT_EQ(table.value(QStringLiteral("normal")), (SpeedParams{30.0, 50.0, 10.0}));
    EXPECT_EQ(table.value(QStringLiteral("sport")), (SpeedParams{80.0, 100.0, 20.0}));
    EXPECT_EQ(speedScaleForMode(QStringLiteral("safe")), 0.15);
    EXPECT_EQ(speedScaleForMode(QStringLiteral("normal")), 0.5);
    EXPECT_EQ(speedScaleForMode(QStringLiteral("sport")), 1.0);
    // An unknown mode has no scale at all; it does not fall back to the one for normal.
    EXPECT_FALSE(speedScaleForMode(QStringLiteral("turbo")));
    EXPECT_EQ(container.read(requestedArmControlModeProvider), ArmControlMode::dynamic);
}

TEST(ManualControlProvidersTest, Mk5ArmsRunDynamicWhateverWasRequested)
{
    ProviderContainer container;
    container.set(requestedArmControlModeProvider, ArmControlMode::precise);
    EXPECT_EQ(container.read(armControlModeProvider), ArmControlMode::precise) << "no arm: the mk6 default";

    // The request for precise stays stored while the mk5 arm overrides it, which is why precise
    // comes back below without a second request.
    publishArm(container, armOfModel(ArmModel::mk5, QStringLiteral("a5")), nullptr);
    EXPECT_EQ(container.read(armControlModeProvider), ArmControlMode::dynamic);
    // Publishing the mk6 arm in the right slot makes it active, so the mode is now decided by its
    // model although the mk5 arm is still connected.
    publishArm(container, armOfModel(ArmModel::mk6, QStringLiteral("a6"), ArmSlot::right), nullptr);
    EXPECT_EQ(container.read(armControlModeProvider), ArmControlMode::precise);
}

TEST(ManualControlProvidersTest, ResourceKeyIsTheArmIdOrTheLegacySlotAndSerial)
{
    ProviderContainer container;
    EXPECT_FALSE(container.read(activeArmResourceKeyProvider));
    EXPECT_EQ(container.read(activeArmManualControlStateProvider), ArmManualControlState());

    // This arm has no id, so the key is built from the slot and the serial: left and SN-7 give
    // legacy:left:SN-7.
    publishArm(container, armOfModel(ArmModel::mk6, QString()), nullptr);
    EXPECT_EQ(container.read(activeArmResourceKeyProvider), QStringLiteral("legacy:left:SN-7"));

    publishArm(container, armOfModel(ArmModel::mk6, QStringLiteral("arm-9"), ArmSlot::right), nullptr);
    EXPECT_EQ(container.read(activeArmResourceKeyProvider), QStringLiteral("arm-9"));
}

TEST(ManualControlProvidersTest, NotifierStoresUpdatesAndResetsPerKey)
{
    ProviderContainer container;
    publishArm(container, armOfModel(ArmModel::mk6, QStringLiteral("arm-1")), nullptr);
    auto &states = container.notifier(armManualControlStatesProvider);
    // Asking for an arm that has no entry yields a default state with hold off.
    EXPECT_FALSE(states.stateFor(QStringLiteral("arm-1")).holdEnabled());
    // The callback receives the current state, here the default one, and its result is stored.
    // Only hold is changed, so the speed mode still reads normal afterwards.
    states.update(QStringLiteral("arm-1"), [](const ArmManualControlState &state) { return state.copyWith(true); });
    EXPECT_TRUE(container.read(activeArmManualControlStateProvider).holdEnabled());
    EXPECT_EQ(container.read(activeArmManualControlStateProvider).speedMode(), QStringLiteral("normal"));
    states.reset(QStringLiteral("arm-1"));
    EXPECT_FALSE(container.read(activeArmManualControlStateProvider).holdEnabled());
    // Reset removes the entry instead of storing a default one. A default entry would go on
    // capping the speed mode.
    EXPECT_TRUE(container.read(armManualControlStatesProvider).isEmpty());
}

// A stored manual-control state asks for "normal" but never overrides a slower choice.
TEST(ManualControlProvidersTest, ActiveSpeedModeNeverExceedsTheOperatorsChoice)
{
    struct Row {
        QString chosen;
        bool stored;
        QString expected;
    };
    // The slower of the two modes wins once a state is stored: sport scales by 1.0 and normal by
    // 0.5, so sport drops to normal, while safe with 0.15 stays.
    const QList<Row> rows{
        {"safe", false, "safe"},  {"normal", false, "normal"}, {"sport", false, "sport"},
        {"safe", true, "safe"},   {"normal", true, "normal"},  {"sport", true, "normal"},
    };
    for (const Row &row : rows) {
        // A new container per row keeps a stored state from reaching the next row.
        ProviderContainer container;
        publishArm(container, armOfModel(ArmModel::mk6, QStringLiteral("arm-1")), nullptr);
        container.set(speedModeProvider, row.chosen);
        if (row.stored) {
            // Returning the state unchanged still creates the entry, and the entry alone is what
            // caps the mode.
            container.notifier(armManualControlStatesProvider)
                .update(QStringLiteral("arm-1"), [](const ArmManualControlState &state) { return state; });
        }
        EXPECT_EQ(container.read(activeSpeedModeProvider), row.expected) << row.chosen.toStdString() << row.stored;
    }
}

TEST(ManualControlProvidersTest, ActiveSpeedModeFollowsTheChoiceAgainAfterReset)
{
    ProviderContainer container;
    publishArm(container, armOfModel(ArmModel::mk6, QStringLiteral("arm-1")), nullptr);
    container.set(speedModeProvider, QStringLiteral("sport"));
    auto &states = container.notifier(armManualControlStatesProvider);
    states.update(QStringLiteral("arm-1"), [](const ArmManualControlState &state) { return state.copyWith(true); });
    EXPECT_EQ(container.read(activeSpeedModeProvider), QStringLiteral("normal"));
    states.reset(QStringLiteral("arm-1"));
    // The choice of sport was never overwritten, only capped, so it shows again without being set
    // a second time.
    EXPECT_EQ(container.read(activeSpeedModeProvider), QStringLiteral("sport"));
}
