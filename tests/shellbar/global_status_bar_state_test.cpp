/*
 * Checks what the global status bar offers to the window: its chips, the arm selector, the
 * disconnect label and the signal that announces changes. The tests write to providers in a
 * container, and the bar derives its values from them, so chips are always looked up again after a
 * write. Most tests use scripted links and set the measurements by hand. One uses a live link to a
 * fake controller to see what happens to a measured latency when the link drops. The last test
 * counts signals, because a new sample that reads the same must not cause a redraw.
 */
#include "kestrix_gui_core/shell/global_status_bar_state.h"

#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/robot_latency_provider.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "support/event_loop_wait.h"
#include "support/robot_state_fixture.h"
#include "support/scripted_link.h"
#include "support/two_arm_fixture.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <functional>
#include <vector>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// Starts with no arm published; each test publishes the arms it needs.
class GlobalStatusBarStateTest : public ::testing::Test {
protected:
    ~GlobalStatusBarStateTest() override
    {
        // The bar refers to the container and is destroyed first. Deletions posted by either are
        // delivered before the links, which are members, go away.
        bar.reset();
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Returns an empty map for an unknown id, so a missing chip appears as empty text and false
    // flags in the checks.
    QVariantMap chip(const QString &id) const
    {
        for (const QVariant &chip : bar->chips()) {
            if (chip.toMap().value("id") == id) {
                return chip.toMap();
            }
        }
        return {};
    }

    // Keeps the bar's order, which lets tests check the position of a chip as well as its
    // presence.
    QStringList chipIds() const
    {
        QStringList ids;
        for (const QVariant &chip : bar->chips()) {
            ids << chip.toMap().value("id").toString();
        }
        return ids;
    }

    // Declared before the container, which receives pointers to them when an arm is published, so
    // they are destroyed after it.
    ScriptedLink leftLink;
    ScriptedLink rightLink;
    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>();
    std::unique_ptr<GlobalStatusBarState> bar = std::make_unique<GlobalStatusBarState>(*container);
    const ArmConnection left = makeArmConnection(ArmSlot::left, QStringLiteral("arm-left"), QStringLiteral("SN-L"));
    const ArmConnection right = makeArmConnection(ArmSlot::right, QStringLiteral("arm-right"), QStringLiteral("SN-R"));
};

} // namespace

TEST_F(GlobalStatusBarStateTest, WithoutAnArmTheDeviceIsUnnamedAndNothingCanBeTapped)
{
    // All five chips are present even without an arm; only their values and whether they can be
    // tapped depend on one.
    EXPECT_EQ(chipIds(), (QStringList{"device", "connection", "network", "speed", "camera"}));
    EXPECT_EQ(chip("device").value("value").toString(), "当前设备");
    EXPECT_FALSE(chip("device").value("tappable").toBool());
    EXPECT_EQ(chip("network").value("value").toString(), "未检测");
    EXPECT_FALSE(chip("network").value("tappable").toBool());
    EXPECT_EQ(chip("camera").value("value").toString(), "未启用");
    EXPECT_EQ(bar->disconnectLabel(), "断开");
}

TEST_F(GlobalStatusBarStateTest, ChipsFollowTheActiveArmItsRateLatencyAndSpeed)
{
    publishArm(*container, left, &leftLink);
    EXPECT_EQ(chip("device").value("value").toString(), "SN-L");
    EXPECT_TRUE(chip("device").value("tappable").toBool());
    EXPECT_EQ(chip("device").value("tapKey").toString(), "shell.status.device");
    EXPECT_EQ(chip("connection").value("valueKey").toString(), "shell.status.connection");

    // The rate is stored by arm id, so it reaches the chip only because arm-left is active. 9.96
    // is rounded to one decimal and reads 10.0Hz, whereas 40.0 in the last test reads 40Hz.
    container->set(stateHzByArmIdProvider, ByArmId<double>{}.with(QStringLiteral("arm-left"), 9.96));
    EXPECT_EQ(chip("connection").value("value").toString(), "已连接 · 10.0Hz");
    // Latency is stored by the controller's address, so the chip has to find it through the active
    // arm's ip.
    setRobotLatency(*container, left.ip(), RobotLatency::fromMilliseconds(120));
    EXPECT_EQ(chip("network").value("value").toString(), "稳定 · 120ms");
    EXPECT_TRUE(chip("network").value("tappable").toBool());
    container->set(speedModeProvider, QStringLiteral("sport"));
    EXPECT_EQ(chip("speed").value("value").toString(), "运动");
    EXPECT_EQ(chip("speed").value("color").value<QColor>(), ShellColors::kOrangeAccent);
}

TEST_F(GlobalStatusBarStateTest, TwoArmsOfferASelectorByArmIdAndTheDisconnectAllButton)
{
    // The order of publishing matters: the right arm comes second and so becomes the active one,
    // while the selector still lists the left one first.
    publishArm(*container, left, &leftLink);
    publishArm(*container, right, &rightLink);
    ASSERT_EQ(bar->selectorItems().size(), 2);
    const QVariantMap first = bar->selectorItems().at(0).toMap();
    const QVariantMap second = bar->selectorItems().at(1).toMap();
    EXPECT_EQ(first.value("label").toString(), "SN-L");
    EXPECT_FALSE(first.value("active").toBool());
    EXPECT_TRUE(second.value("active").toBool()) << "the arm published last is active";
    EXPECT_EQ(bar->disconnectLabel(), "全部断开");

    // On the slot path alone the items read left and right arm.
    container->set(connectedArmInstancesProvider, ByArmId<ArmConnection>{});
    EXPECT_EQ(bar->selectorItems().at(0).toMap().value("label").toString(), "左臂");
    EXPECT_EQ(bar->selectorItems().at(1).toMap().value("label").toString(), "右臂");
}

TEST_F(GlobalStatusBarStateTest, TheDeveloperChipSitsBetweenConnectionAndNetworkWhileDeveloperModeIsOn)
{
    publishArm(*container, left, &leftLink);
    DeviceConfig::Fields fields;
    fields.developerMode = true;
    // The configuration is filed under the serial number, which must equal the active arm's "SN-L"
    // for the chip to appear.
    container->notifier(robotDeviceConfigsProvider).observeConfigForSerial(DeviceConfig(fields), "SN-L");
    EXPECT_EQ(chipIds(), (QStringList{"device", "connection", "developer", "network", "speed", "camera"}));
    EXPECT_EQ(chip("developer").value("value").toString(), "管理员工具");
    // Observing a second configuration for the same serial replaces the first, so the chip has to
    // disappear without a reconnect.
    fields.developerMode = false;
    container->notifier(robotDeviceConfigsProvider).observeConfigForSerial(DeviceConfig(fields), "SN-L");
    EXPECT_FALSE(chipIds().contains("developer"));
}

TEST_F(GlobalStatusBarStateTest, TheDeviceValueWidthFollowsTheWindow)
{
    // The two widths follow different rules: 1220 × 0.18 gives 219.6, but 700 × 0.18 would give
    // only 126 and not the expected 280.
    bar->setWindowWidth(700);
    EXPECT_DOUBLE_EQ(chip("device").value("maxWidth").toDouble(), 280);
    bar->setWindowWidth(1220);
    EXPECT_DOUBLE_EQ(chip("device").value("maxWidth").toDouble(), 219.6);
}

// A real link to a fake controller whose heartbeat measures round trips every 50 ms; then the controller
// aborts the link. The chip must not go on showing the last measurement as if it were current.
TEST(GlobalStatusBarLinkLossTest, AfterTheLinkDropsTheNetworkChipNoLongerShowsTheLastRoundTrip)
{
    WsCommunicatorTimings timings;
    // A short interval brings a measurement quickly and also lets several ticks pass in the short
    // wait at the end.
    timings.heartbeatInterval = std::chrono::milliseconds(50);
    TwoArmFixture arms;
    ASSERT_TRUE(arms.start(1, 50, timings));
    ProviderContainer container;
    arms.publish(container);
    GlobalStatusBarState bar(container);
    // Looks the chip up on each call, since a map read earlier would not follow the bar. If the
    // chip is missing the value is empty, which the wait below does not accept as a measurement.
    const auto network = [&bar] {
        for (const QVariant &chip : bar.chips()) {
            if (chip.toMap().value("id") == "network") {
                return chip.toMap();
            }
        }
        return QVariantMap{};
    };
    // Each measured round trip is written to the container under the left arm's address, the same
    // key the network chip reads.
    arms.link(ArmSlot::left)->startHeartbeat(robotLatencySink(container, arms.connection(ArmSlot::left).ip()));
    // A measured quality replaces "检测中" (loopback round trips may round to 0 ms, shown without a number).
    ASSERT_TRUE(waitOnEventLoop(
        [&] {
            // Accepts whichever quality was measured, because the real round-trip time differs
            // from run to run.
            const QString value = network().value("value").toString();
            return !value.isEmpty() && value != "检测中";
        },
        std::chrono::milliseconds(5000)))
        << network().value("value").toString().toStdString();

    // The controller drops the link on its side, so the test waits until the client's end has
    // noticed before it reads the chip.
    arms.fake(ArmSlot::left).dropLinks();
    ASSERT_TRUE(waitOnEventLoop([&] { return arms.link(ArmSlot::left)->hasRawStreamEnded(); },
                                std::chrono::milliseconds(5000)));
    // The old measurement must be gone as soon as the stream has ended, without waiting for
    // another heartbeat.
    EXPECT_EQ(network().value("value").toString(), "检测中");
    EXPECT_EQ(network().value("color").value<QColor>(), ShellColors::kNeutral);
    EXPECT_TRUE(network().value("tappable").toBool()) << "the controller's address is still known";
    // Heartbeat ticks over the dead link change nothing.
    waitOnEventLoop([] { return false; }, std::chrono::milliseconds(150));
    // The wait's condition is never true, so it lasts the full 150 ms, about three heartbeat
    // intervals of 50 ms.
    EXPECT_EQ(network().value("value").toString(), "检测中");
}

// Every `changed` rebuilds the chips in the window and draws it again: a new sample of the state rate or the
// latency that reads the same must not emit it, while a new reading does, once.
TEST_F(GlobalStatusBarStateTest, OnlyAReadingThatChangesWhatTheBarShowsIsAnnounced)
{
    // Arm, rate and latency are set before the spy exists, so these first readings are not
    // counted.
    publishArm(*container, left, &leftLink);
    container->set(stateHzByArmIdProvider, ByArmId<double>{}.with(QStringLiteral("arm-left"), 50.0));
    setRobotLatency(*container, left.ip(), RobotLatency::fromMilliseconds(120));
    QSignalSpy changed(bar.get(), &GlobalStatusBarState::changed);

    // A change to make and the number of signals it may cause: 0 when the bar reads the same, 1
    // when it reads differently.
    struct Step {
        const char *name;
        std::function<void()> change;
        int announced;
    };
    // The steps run in this order on one bar and build on each other. A rate of 49.8 rounds to
    // 50Hz, which is already shown, so it stays silent; 40.0 changes the text and is announced
    // once.
    const std::vector<Step> steps{
        {"a rate that still reads 50Hz",
         [&] { container->set(stateHzByArmIdProvider, ByArmId<double>{}.with(QStringLiteral("arm-left"), 49.8)); }, 0},
        {"the same latency again", [&] { setRobotLatency(*container, left.ip(), RobotLatency::fromMilliseconds(120)); },
         0},
        {"the same window width", [&] { bar->setWindowWidth(bar->windowWidth()); }, 0},
        {"a rate that reads 40Hz",
         [&] { container->set(stateHzByArmIdProvider, ByArmId<double>{}.with(QStringLiteral("arm-left"), 40.0)); }, 1},
        {"another window width", [&] { bar->setWindowWidth(bar->windowWidth() + 1); }, 1},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        // Clears the earlier signals so that each count belongs to its own step.
        changed.clear();
        step.change();
        EXPECT_EQ(changed.count(), step.announced);
    }
    // The bar must hold the new reading as well as announce it, and the later width change must
    // not disturb it.
    EXPECT_EQ(chip("connection").value("value").toString(), "已连接 · 40Hz");
}
