/*
 * Runs the disconnect service against two fake arm controllers and checks both the commands those
 * controllers receive and the state left in the provider container. Connection data goes from the
 * two-arm fixture into the container, the service turns it into targets, and each target's
 * coordinator sends the stop, move and disable commands. An attempt is a shared future that makes
 * progress only while the event loop runs, so the tests wait on conditions instead of blocking.
 * Arms have to be published and their control sessions open before a disconnect is attempted.
 */
#include "kestrix_gui_core/services/arm_disconnect_service.h"

#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/product_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "support/event_loop_wait.h"
#include "support/robot_state_fixture.h"
#include "support/two_arm_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until the condition holds and gives false when the limit passes first.
// Links, fake controllers and futures all need that loop, so a plain sleep would stall them.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 8000ms)
{
    return waitOnEventLoop(condition, limit);
}

// The failure of a finished attempt; none when it succeeded or did not finish in time.
std::optional<QString> failureCode(const SharedFuture<> &attempt, std::chrono::milliseconds limit = 8000ms)
{
    // The result is read only after the future has finished. On a timeout the test is marked as
    // failed and the text "unfinished" is returned, which matches neither an expected success nor
    // one of the expected codes.
    if (!waitUntil([&] { return attempt.isFinished(); }, limit)) {
        ADD_FAILURE() << "the attempt did not end in time";
        return QStringLiteral("unfinished");
    }
    try {
        // Reading the result rethrows the stored failure. An ArmCommandException gives its code
        // and another standard exception its message, so callers compare a single string in both
        // cases.
        attempt.result();
    } catch (const ArmCommandException &error) {
        return error.code();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return std::nullopt;
}

// A legacy single link: no coordinator, slot or arm id.
ConnectedRobotTarget legacyTarget(RobotCommunicator *link)
{
    // The other fields keep their empty defaults, and the empty coordinator is what the service
    // has to notice.
    ConnectedRobotTarget target;
    target.communicator = link;
    return target;
}

// Holds the fake arms, the provider container and the service under test. A test that sends
// commands calls publishBoth() first, because that creates the coordinators and waits for their
// sessions.
class ArmDisconnectServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(arms.start()); }

    void TearDown() override
    {
        // The service was built on the container and therefore goes first. Objects released
        // through deleteLater() are freed only when their DeferredDelete events are delivered, and
        // sending these here does it while the fake arms still exist.
        service.reset();
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The optional callback may change the fields of either arm before it is published, for
    // example to give one slot an unusable initial pose.
    void publishBoth(const std::function<void(ArmSlot, ArmConnection::Fields &)> &adjust = {})
    {
        arms.publish(*container, adjust);
        // The coordinators exist from the first read and open their control sessions.
        ASSERT_EQ(service->connectedRobotTargets().size(), 2);
        ASSERT_TRUE(arms.waitForControlSessions(*container));
    }

    // The pointer is tested first, so a link object that has already been deleted counts as closed
    // instead of being dereferenced.
    bool linkOpen(ArmSlot slot) const { return arms.link(slot) && !arms.link(slot)->hasRawStreamEnded(); }

    // Members are destroyed in reverse order, so the arms outlive the container and the service.
    // The service's initialiser dereferences the container, which must therefore be declared
    // before it.
    TwoArmFixture arms;
    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>();
    std::unique_ptr<ArmDisconnectService> service = std::make_unique<ArmDisconnectService>(*container);
};

} // namespace

TEST_F(ArmDisconnectServiceTest, TargetsFollowTheArmIdsInPublishOrderThenSlotsThenTheLegacyLink)
{
    // Publishing alone is enough here, since this test only reads targets and sends no command.
    arms.publish(*container);
    QList<ConnectedRobotTarget> targets = service->connectedRobotTargets();
    ASSERT_EQ(targets.size(), 2);
    EXPECT_EQ(*targets.at(0).armId, "arm-left");
    EXPECT_EQ(*targets.at(1).slot, ArmSlot::right);
    EXPECT_NE(targets.at(0).coordinator, nullptr);

    // Slot path: without arm-id entries, left before right.
    container->set(connectedArmInstancesProvider, ByArmId<ArmConnection>{});
    // Both arm-id maps are now empty while the slot maps still hold the two arms. The targets keep
    // their arm ids even so, as the check for "arm-right" shows.
    container->set(communicatorByArmIdProvider, ByArmId<RobotCommunicator *>{});
    targets = service->connectedRobotTargets();
    ASSERT_EQ(targets.size(), 2);
    EXPECT_EQ(*targets.at(0).slot, ArmSlot::left);
    EXPECT_EQ(*targets.at(1).armId, "arm-right");

    // Legacy path: one link and a record with address and serial, nothing else.
    container->set(connectedArmsProvider, BySlot<ArmConnection>{});
    // With the slot maps empty too, only the single communicator and the selected robot's record
    // are left to build a target from.
    container->set(communicatorBySlotProvider, BySlot<RobotCommunicator *>{});
    targets = service->connectedRobotTargets();
    ASSERT_EQ(targets.size(), 1);
    EXPECT_EQ(targets.first().coordinator, nullptr);
    EXPECT_FALSE(targets.first().slot.has_value());

    // The single communicator is still set at this point; taking away the record alone is enough
    // to leave no target.
    container->set(selectedRobotProvider, std::optional<OrderedTextMap>{});
    EXPECT_TRUE(service->connectedRobotTargets().isEmpty());
}

TEST_F(ArmDisconnectServiceTest, ParksLeftThenRightAtTheirInitialPosesDisablesAndClosesTheLinks)
{
    // Makes the two arms start differently: the left one enabled, the right one disabled. That is
    // why only the right arm's command list begins with "enable_hold".
    arms.disableJoints(ArmSlot::right);
    publishBoth();
    // A user's speed and control mode are set on purpose. The parking move is still expected to
    // carry speed_scale 1.0 and mode 4.
    container->set(speedModeProvider, QStringLiteral("sport"));
    container->set(requestedArmControlModeProvider, ArmControlMode::precise);

    // The list is kept because the coordinator of its first target is examined after the links
    // have closed.
    const QList<ConnectedRobotTarget> targets = service->connectedRobotTargets();
    EXPECT_EQ(failureCode(service->disconnectRobotTargets(targets)), std::nullopt);

    // Only the arm whose stop left it disabled is held first; the right arm moves after the left is disabled.
    EXPECT_EQ(arms.methods(ArmSlot::left), (QStringList{"move_once", "set_gripper_torque", "disable"}));
    EXPECT_EQ(arms.methods(ArmSlot::right), (QStringList{"enable_hold", "move_once", "set_gripper_torque", "disable"}));
    const QStringList timeline = arms.timeline();
    // Compares the last left disable with the first right command, so no left disable may come
    // later than the right arm's start. The exact lists above establish that both entries exist; a
    // missing one would have index -1.
    EXPECT_LT(timeline.lastIndexOf("L:disable"), timeline.indexOf("R:enable_hold"));

    const QJsonObject leftMove = arms.requestsFor(ArmSlot::left, "move_once").first().value("params").toObject();
    QJsonArray expected;
    for (double value : TwoArmFixture::kLeftInitialPose) {
        expected.append(value);
    }
    EXPECT_EQ(leftMove.value("target").toObject().value("q_rad").toArray(), expected);
    const QJsonObject requirements = leftMove.value("requirements").toObject();
    EXPECT_EQ(requirements.value("speed_scale").toDouble(), 1.0);
    EXPECT_EQ(requirements.value("mode").toInt(), 4);
    EXPECT_EQ(requirements.value("path").toString(), "JOINT");

    // The links may close a little after the attempt has finished, so this waits for both instead
    // of checking once.
    EXPECT_TRUE(waitUntil([&] { return !linkOpen(ArmSlot::left) && !linkOpen(ArmSlot::right); }));
    EXPECT_TRUE(targets.first().coordinator->isQuiescing()) << "the coordinator stays cached and quiesced";
    EXPECT_FALSE(service->isDisconnecting());
}

TEST_F(ArmDisconnectServiceTest, AFailedMoveKeepsTheLinksDisablesOnlyThatArmAndRetryStartsFromTheStop)
{
    publishBoth();
    // The left arm is parked first, so its failure shows that the sequence stops before the right
    // arm is touched.
    arms.fake(ArmSlot::left).setOperationScript(2, QStringLiteral("FAILED"), true);

    const QList<ConnectedRobotTarget> targets = service->connectedRobotTargets();
    const std::optional<QString> code = failureCode(service->disconnectRobotTargets(targets));
    ASSERT_TRUE(code.has_value());
    // Gripper torque and disable still follow the failed move, so the arm that failed does not
    // stay enabled.
    EXPECT_EQ(arms.methods(ArmSlot::left), (QStringList{"move_once", "set_gripper_torque", "disable"}));
    EXPECT_TRUE(arms.methods(ArmSlot::right).isEmpty()) << "the right arm is neither moved nor disabled";
    EXPECT_TRUE(linkOpen(ArmSlot::left));
    EXPECT_TRUE(linkOpen(ArmSlot::right));
    EXPECT_TRUE(targets.at(1).coordinator->isQuiescing()) << "the right arm's inputs stay paused";

    // Retry: the controller moves again; both arms are stopped anew and parked.
    arms.fake(ArmSlot::left).setOperationScript(2, QStringLiteral("SUCCEEDED"), true);
    EXPECT_EQ(failureCode(service->disconnectRobotTargets(service->connectedRobotTargets())), std::nullopt);
    // Counts over both attempts: none from the first, which ended at the left arm, and one from
    // the retry.
    EXPECT_EQ(arms.requestsFor(ArmSlot::right, "move_once").size(), 1);
    EXPECT_TRUE(waitUntil([&] { return !linkOpen(ArmSlot::left) && !linkOpen(ArmSlot::right); }));
}

TEST_F(ArmDisconnectServiceTest, AMissingOrNonFiniteInitialPoseBlocksEveryArmBeforeAnyMoves)
{
    // The first pose has five values, one fewer than the second, and the second has NaN as its
    // third value. The trace prints 5 or 6 to tell the rounds apart.
    for (const QList<double> &pose : {QList<double>{0, 0, 0, 0, 0}, QList<double>{0, 0, NAN, 0, 0, 0}}) {
        SCOPED_TRACE(pose.size());
        // Only the right arm, which would move second, gets the bad pose. If poses were checked
        // arm by arm, the left one would already have moved by the time the error appeared.
        publishBoth([pose](ArmSlot slot, ArmConnection::Fields &fields) {
            if (slot == ArmSlot::right) {
                fields.initialJointPositionsRad = pose;
            }
        });
        EXPECT_EQ(failureCode(service->disconnectRobotTargets(service->connectedRobotTargets())),
                  "initial_pose_unavailable");
        EXPECT_TRUE(arms.requestsFor(ArmSlot::left, "move_once").isEmpty());
        EXPECT_TRUE(arms.requestsFor(ArmSlot::right, "move_once").isEmpty());
        // The open link also lets the next round publish and use the same arms again.
        EXPECT_TRUE(linkOpen(ArmSlot::left));
    }
}

TEST_F(ArmDisconnectServiceTest, ALinkWithoutCoordinatorFailsAtOnceAndAConcurrentCallJoinsTheAttempt)
{
    publishBoth();
    const QList<ConnectedRobotTarget> legacy{legacyTarget(arms.link(ArmSlot::left))};
    // This attempt has ended by the time the next one starts, so the call below begins a new
    // attempt and does not join this one.
    EXPECT_EQ(failureCode(service->disconnectRobotTargets(legacy)), "control_coordinator_unavailable");
    EXPECT_TRUE(arms.methods(ArmSlot::left).isEmpty());

    const SharedFuture<> first = service->disconnectRobotTargets(service->connectedRobotTargets());
    EXPECT_TRUE(service->isDisconnecting());
    // On its own this list would fail with "control_coordinator_unavailable", as shown above. Its
    // success proves that the call took over the running attempt's outcome and that its own
    // targets were not used.
    const SharedFuture<> joined = service->disconnectRobotTargets(legacy);
    EXPECT_EQ(failureCode(joined), std::nullopt) << "the second call joined the running attempt";
    EXPECT_TRUE(first.isFinished());
    // A second attempt would have sent another move, so one request confirms that the two calls
    // shared the work.
    EXPECT_EQ(arms.requestsFor(ArmSlot::left, "move_once").size(), 1);
}

TEST_F(ArmDisconnectServiceTest, ClearingTheLastArmsResetsTheActiveArmAndKeepsTheCoordinators)
{
    publishBoth();
    container->set(connectedControllerIpProvider, std::optional<QString>(QStringLiteral("10.0.0.5")));
    // Taken before anything is cleared, because the service derives targets from the very state
    // that the calls below remove.
    const QList<ConnectedRobotTarget> targets = service->connectedRobotTargets();

    service->clearRobotConnectionState({targets.at(1)});
    EXPECT_EQ(container->read(activeArmSlotProvider), ArmSlot::left) << "the remaining arm becomes active";
    EXPECT_EQ(*container->read(activeArmIdProvider), "arm-left");
    EXPECT_EQ(container->read(communicatorProvider), arms.link(ArmSlot::left));

    service->clearRobotConnectionState({targets.at(0)});
    EXPECT_TRUE(container->read(connectedArmsProvider).isEmpty());
    EXPECT_TRUE(container->read(connectedArmInstancesProvider).isEmpty());
    EXPECT_EQ(container->read(connectionStatusProvider), "未连接");
    EXPECT_FALSE(container->read(activeArmIdProvider).has_value());
    EXPECT_FALSE(container->read(selectedRobotProvider).has_value());
    EXPECT_EQ(container->read(communicatorProvider), nullptr);
    EXPECT_FALSE(container->read(connectedControllerIpProvider).has_value());
    // The cache must return the same coordinator object for the arm id, not merely an equal one,
    // so the pointers are compared.
    EXPECT_EQ(container->read(armCommandCoordinatorCacheProvider)->arm("arm-left"), targets.at(0).coordinator.data());
    // The link is deleted through a posted event, so the tracked pointer turns null only after
    // that event is delivered.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(arms.link(ArmSlot::left).isNull()) << "a forgotten link is released";
}

TEST_F(ArmDisconnectServiceTest, SwitchingTheActiveArmBySlotOrIdSendsNothing)
{
    publishBoth();
    service->setActiveArmId(QStringLiteral("arm-left"));
    EXPECT_EQ(container->read(activeArmSlotProvider), ArmSlot::left);
    EXPECT_EQ(container->read(selectedRobotProvider)->value("serial"), "KX6A-LEFT01");
    EXPECT_EQ(container->read(communicatorProvider), arms.link(ArmSlot::left));

    service->setActiveArmId(QStringLiteral("arm-unknown"));
    EXPECT_EQ(*container->read(activeArmIdProvider), "arm-left") << "an unknown arm id changes nothing";

    service->setActiveArmSlot(ArmSlot::right);
    EXPECT_EQ(*container->read(activeArmIdProvider), "arm-right");
    // The expected label is computed from the right slot's session status, so the check holds
    // whichever status the fixture published.
    EXPECT_EQ(container->read(connectionStatusProvider),
              armSessionStatusLabel(container->read(armSessionStatusBySlotProvider).get(ArmSlot::right)));
    // Opening the control sessions leaves these lists empty, so an entry here could only come from
    // switching the active arm.
    EXPECT_TRUE(arms.methods(ArmSlot::left).isEmpty());
    EXPECT_TRUE(arms.methods(ArmSlot::right).isEmpty());
}

TEST_F(ArmDisconnectServiceTest, StopAndDisableAllNeverMovesAndReportsTheFirstFailure)
{
    publishBoth();
    // The right controller receives the disable request but does not act on it, which provides the
    // failure to report.
    arms.fake(ArmSlot::right).setIgnoreDisable(true);
    QList<ConnectedRobotTarget> targets = service->connectedRobotTargets();
    // Adds a third target without a coordinator that shares the left arm's link. The left arm must
    // still receive exactly one disable.
    targets.append(legacyTarget(arms.link(ArmSlot::left)));
    std::exception_ptr failure;
    bool done = false;
    // The lambda captures nothing, because captures live in the closure object and not in the
    // coroutine frame. The list is passed by value, so the frame owns its copy across each
    // suspension.
    auto run = [](ArmDisconnectService *disconnect, QList<ConnectedRobotTarget> list, std::exception_ptr &out,
                  bool &finished) -> QCoro::Task<> {
        out = (co_await disconnect->stopAndDisableAll(list)).firstFailure;
        finished = true;
    };
    QCoro::Task<> task = run(service.get(), targets, failure, done);
    // The limit is longer than the default 8 s to leave time for the ignored disable to be given
    // up.
    ASSERT_TRUE(waitUntil([&] { return done; }, 20000ms));
    ASSERT_TRUE(failure);
    // Rethrowing is the way to learn the type held by an exception_ptr.
    EXPECT_THROW(std::rethrow_exception(failure), ArmCommandException);
    EXPECT_TRUE(arms.requestsFor(ArmSlot::left, "move_once").isEmpty());
    EXPECT_TRUE(arms.requestsFor(ArmSlot::right, "move_once").isEmpty());
    EXPECT_EQ(arms.requestsFor(ArmSlot::left, "disable").size(), 1);
    EXPECT_EQ(arms.requestsFor(ArmSlot::right, "disable").size(), 1);
}
