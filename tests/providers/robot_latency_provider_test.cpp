/*
 * Checks the latency entries, which are stored per controller address. One test sets entries by
 * hand; the other runs two real communicators against a fake controller, with both heartbeats
 * writing through a sink into the same entry. Replies arrive through the Qt event loop, so that
 * test waits on it before it reads a measurement.
 */
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/providers/robot_latency_provider.h"

#include "support/fake_controller.h"
#include "support/qt_test_printers.h"
#include "support/task_helpers.h"

#include <QTest>

#include <gmock/gmock.h>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

TEST(RobotLatencyProvider, EntriesAreMeasuringUntilSetAndKeyedByIp)
{
    ProviderContainer container;
    EXPECT_EQ(container.read(robotLatencyProvider("10.0.0.2")), RobotLatency::measuring());
    setRobotLatency(container, "10.0.0.2", RobotLatency::fromMilliseconds(120));
    EXPECT_EQ(container.read(robotLatencyProvider("10.0.0.2")).level, "稳定");
    EXPECT_EQ(container.read(robotLatencyProvider("10.0.0.3")), RobotLatency::measuring());
}

TEST(RobotLatencyProvider, TwoArmsOfOneControllerShareTheEntry)
{
    testing::FakeController::Options options;
    options.gatewayPort = 0;
    testing::FakeController controller(options);
    ASSERT_TRUE(controller.start());
    WsCommunicatorTimings timings;
    // A short interval brings the first measurement quickly, well within the ten-second limit of
    // the wait below.
    timings.heartbeatInterval = 20ms;
    timings.closeWait = 200ms;
    const OrderedTextMap robot{
        {"ip", "127.0.0.1"}, {"ws_port", QString::number(controller.bridgePort())}, {"serial", options.serial}};
    auto first = testing::awaitTask(createCommunicator(robot, true, timings));
    auto second = testing::awaitTask(createCommunicator(robot, true, timings));

    ProviderContainer container;
    QList<RobotLatency> seen;
    ProviderSubscription subscription = container.listen(
        robotLatencyProvider("127.0.0.1"), [&seen](const RobotLatency &latency) { seen.append(latency); });
    // Puts a known value in first. Without it the entry would already read as measuring, and the
    // reset done by starting a heartbeat could not be seen.
    setRobotLatency(container, "127.0.0.1", RobotLatency::fromMilliseconds(900));
    first->startHeartbeat(robotLatencySink(container, QStringLiteral("127.0.0.1")));
    EXPECT_EQ(container.read(robotLatencyProvider("127.0.0.1")), RobotLatency::measuring());
    second->startHeartbeat(robotLatencySink(container, QStringLiteral("127.0.0.1")));
    // Runs the event loop while polling, since the heartbeat replies need it to be delivered.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return container.read(robotLatencyProvider("127.0.0.1")) != RobotLatency::measuring(); }, 10'000));
    const RobotLatency measured = container.read(robotLatencyProvider("127.0.0.1"));
    // The measured time differs from run to run, so the value is rebuilt from its own
    // milliseconds; equality shows that the level matches the number.
    EXPECT_EQ(measured, RobotLatency::fromMilliseconds(measured.latency));
    // At least the preset 900, the return to measuring and the first measurement.
    EXPECT_GE(seen.size(), 3);
    EXPECT_EQ(container.read(robotLatencyEntriesProvider).keys(), QStringList{"127.0.0.1"});

    // The container is declared after the links and so is destroyed before them. Disposing them
    // here ends the heartbeats while the container that their sinks write to still exists.
    testing::awaitTask(first->dispose());
    testing::awaitTask(second->dispose());
}

} // namespace
} // namespace kestrix
