/*
 * Feeds state frames from scripted links into the provider graph and checks what the arm status,
 * joint and rate providers then show. The fixture swaps in a manual clock and keeps
 * robotStateListenerProvider listened to; publishArm() then adds arms, and pushState() delivers
 * frames. The provider's value is the number of links it follows. Time moves only through
 * clock.advance(), so watchdogs and rates are exact and need no real waiting. Some tests also look
 * at the messages written to a link or at the log, to see what a frame caused besides the new
 * state.
 */
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"

#include "support/manual_clock.h"
#include "support/robot_state_fixture.h"
#include "support/scripted_link.h"
#include "support/state_frames.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

const QString kLeftId = QStringLiteral("arm-left");
const QString kRightId = QStringLiteral("arm-right");
const QString kRestartedRuntime = QStringLiteral("fedcba9876543210fedcba9876543210");

class RobotStateListenerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock has to be in place before listen() builds the fan-out, or its first timers
        // would run on the default timings.
        RobotStateFanOutTimings timings;
        timings.clock = &clock;
        container->set(robotStateFanOutTimingsProvider, timings);
        // The shell's way of keeping the fan-out alive.
        listening = container->listen(robotStateListenerProvider, [](int) {});
    }

    // Ends the subscription before the container it belongs to. Objects released with
    // deleteLater() wait for an event loop, which is not running here, so their deletion is
    // carried out by hand while the clock and the links still exist.
    void TearDown() override
    {
        listening.reset();
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::optional<ArmSessionStatus> statusOf(const QString &armId)
    {
        return container->read(armSessionStatusByArmIdProvider).get(armId);
    }

    // Counts by category alone and does not look at an entry's level, so other entries of the same
    // category would be included.
    int warningsOfCategory(const QString &category)
    {
        int count = 0;
        for (const AppLogEntry &entry : container->read(appLogServiceProvider)->entries()) {
            count += entry.category() == category ? 1 : 0;
        }
        return count;
    }

    // The clock and the links are declared before the container and so outlive it. The container
    // holds plain pointers to them.
    ManualClock clock;
    ScriptedLink leftLink;
    ScriptedLink rightLink;
    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>();
    ProviderSubscription listening;
    const ArmConnection left = makeArmConnection(ArmSlot::left, kLeftId, QStringLiteral("SN-L"));
    const ArmConnection right = makeArmConnection(ArmSlot::right, kRightId, QStringLiteral("SN-R"));
};

} // namespace

TEST_F(RobotStateListenerTest, EachPublishedLinkFeedsItsOwnArm)
{
    // No arm is published yet, so nothing is followed; each publishArm() then raises the count by
    // one.
    EXPECT_EQ(container->read(robotStateListenerProvider), 0);
    publishArm(*container, left, &leftLink);
    publishArm(*container, right, &rightLink);
    EXPECT_EQ(container->read(robotStateListenerProvider), 2);

    // Only the right link has delivered a frame, so the left arm must not become ready through it.
    rightLink.pushState(fullArmState(right, 11));
    EXPECT_TRUE(statusOf(kRightId)->motionReady());
    EXPECT_FALSE(statusOf(kLeftId)->motionReady());
    EXPECT_EQ(container->read(activeJointStatesProvider).size(), 6) << "the right arm is the active one";

    leftLink.pushState(fullArmState(left, 11));
    EXPECT_TRUE(statusOf(kLeftId)->motionReady());
    EXPECT_TRUE(container->read(activeArmOperationalProvider));
    EXPECT_EQ(clock.runningTimers(), 2) << "one watchdog per arm";
}

TEST_F(RobotStateListenerTest, SingleLinkWithoutMapsFollowsTheActiveSlot)
{
    // Sets the single-link providers by hand instead of calling publishArm(), so the maps by arm
    // id stay empty and the link has to be matched to an arm through the active slot.
    container->set(connectedArmsProvider, BySlot<ArmConnection>{{ArmSlot::right, right}});
    container->set(communicatorProvider, static_cast<RobotCommunicator *>(&rightLink));
    container->set(activeArmSlotProvider, ArmSlot::right);
    EXPECT_EQ(container->read(robotStateListenerProvider), 1);
    rightLink.pushState(fullArmState(right, 11));
    EXPECT_EQ(container->read(jointStatesBySlotProvider).value(ArmSlot::right).size(), 6);
    EXPECT_EQ(container->read(jointStatesProvider).size(), 6);
}

TEST_F(RobotStateListenerTest, RemovingAnArmEndsItsSubscriptionAndWatchdog)
{
    publishArm(*container, left, &leftLink);
    leftLink.pushState(fullArmState(left, 11));
    EXPECT_EQ(clock.runningTimers(), 1);
    // The arm is taken out of the maps by id and by slot as well as the single link, since the
    // previous test shows that one link alone is enough to be followed.
    container->set(communicatorByArmIdProvider, ByArmId<RobotCommunicator *>{});
    container->set(connectedArmInstancesProvider, ByArmId<ArmConnection>{});
    container->set(communicatorBySlotProvider, BySlot<RobotCommunicator *>{});
    container->set(communicatorProvider, static_cast<RobotCommunicator *>(nullptr));
    EXPECT_EQ(container->read(robotStateListenerProvider), 0);
    EXPECT_EQ(clock.runningTimers(), 0);
    const std::optional<ArmSessionStatus> before = statusOf(kLeftId);
    // The link object still exists and can deliver a frame. Together with the 2 s that pass, it
    // must leave the status as it was, because both the subscription and the watchdog are gone.
    leftLink.pushState(fullArmState(left, 12));
    clock.advance(2s);
    EXPECT_EQ(statusOf(kLeftId), before) << "no frame and no watchdog reach a removed arm";
}

TEST_F(RobotStateListenerTest, SilentLinkTurnsStaleWithRateZeroThroughTheProviders)
{
    publishArm(*container, left, &leftLink);
    // Pushes 21 frames 50 ms apart. They span 20 gaps, or 1 s, which gives the 20.0 Hz expected
    // below.
    for (qint64 seq = 11; seq <= 31; ++seq) {
        leftLink.pushState(fullArmState(left, seq));
        clock.advance(50ms);
    }
    EXPECT_EQ(container->read(activeStateHzProvider), 20.0);
    EXPECT_EQ(container->read(activeArmConnectionStatusProvider), QStringLiteral("已连接"));
    // The loop already ended with a 50 ms step, so the link has now been silent for 750 ms.
    clock.advance(700ms);
    EXPECT_EQ(container->read(activeArmConnectionStatusProvider), QStringLiteral("状态超时"));
    EXPECT_EQ(container->read(activeStateHzProvider), 0.0);
    EXPECT_FALSE(container->read(activeArmOperationalProvider));
}

TEST_F(RobotStateListenerTest, RuntimeChangeInvalidatesTheBuiltCoordinatorOnce)
{
    publishArm(*container, left, &leftLink);
    // Reading the provider builds the coordinator, which writes its first session_open. A runtime
    // change can invalidate only a coordinator that exists.
    ArmCommandCoordinator *coordinator = container->read(activeArmCommandCoordinatorProvider);
    ASSERT_NE(coordinator, nullptr);
    EXPECT_EQ(leftLink.writtenOfType(QStringLiteral("session_open")), 1);
    leftLink.pushState(fullArmState(left, 11));

    // The new runtime starts again at sequence 0. That is lower than the 11 seen before but is
    // accepted, because numbers are compared within one runtime.
    QJsonObject restarted = fullArmState(left, 0);
    restarted.insert("runtime_id", kRestartedRuntime);
    restarted.insert("state_epoch", "epoch-2");
    leftLink.pushState(restarted);
    // The second frame of the new runtime brings no further change, so it must not cause another
    // reopen.
    restarted.insert("state_seq", 1);
    leftLink.pushState(restarted);
    // Lets queued work run before the written messages are counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(leftLink.writtenOfType(QStringLiteral("session_open")), 2) << "the old session is gone: one reopen";
    EXPECT_EQ(statusOf(kLeftId)->stateSeq(), 1);

    // A rebuild starts from the published (older) record: the first frame repeats the change,
    // which the coordinator already has.
    container->set(robotStateFanOutTimingsProvider, container->read(robotStateFanOutTimingsProvider));
    restarted.insert("state_seq", 2);
    leftLink.pushState(restarted);
    QCoreApplication::processEvents();
    EXPECT_EQ(leftLink.writtenOfType(QStringLiteral("session_open")), 2);
    EXPECT_EQ(statusOf(kLeftId)->stateSeq(), 2);
    // The same object as at the start: the coordinator was invalidated and reopened its session,
    // but was not replaced.
    EXPECT_EQ(container->read(activeArmCommandCoordinatorProvider), coordinator);
}

TEST_F(RobotStateListenerTest, AnUnbuiltCoordinatorIsNotCreatedByARuntimeChange)
{
    publishArm(*container, left, &leftLink);
    leftLink.pushState(fullArmState(left, 11));
    QJsonObject restarted = fullArmState(left, 5);
    restarted.insert("runtime_id", kRestartedRuntime);
    leftLink.pushState(restarted);
    // The coordinator provider was not read in this test, so none was built. Creating one just to
    // invalidate it would show up here as a session_open.
    EXPECT_EQ(leftLink.writtenOfType(QStringLiteral("session_open")), 0);
    // The state itself still follows the new runtime, although its number 5 is below 11.
    EXPECT_EQ(statusOf(kLeftId)->stateSeq(), 5);
}

TEST_F(RobotStateListenerTest, MalformedFramesLeaveOneWarningPerKind)
{
    publishArm(*container, left, &leftLink);
    leftLink.pushState(fullArmState(left, 11));
    // Sends 200 bad frames, numbered 12 to 211. Odd ones have broken joints and even ones a broken
    // eef_pose, 100 of each, yet the log gets one entry per kind.
    for (qint64 seq = 12; seq < 212; ++seq) {
        QJsonObject state = fullArmState(left, seq);
        state.insert(seq % 2 ? "joints" : "eef_pose", "garbage");
        leftLink.pushState(state);
    }
    EXPECT_EQ(warningsOfCategory(QStringLiteral("robot_state")), 2);
    // A well-formed frame is taken again right away, so the bad ones have not blocked the link.
    leftLink.pushState(fullArmState(left, 300));
    EXPECT_EQ(statusOf(kLeftId)->stateSeq(), 300);
}

// A frame numbered far ahead of the stream is refused like a frame of another session: the genuine
// frames after it keep the arm live, and the log says once for the link why frames were dropped.
TEST_F(RobotStateListenerTest, FramesNumberedFarAheadDoNotSilenceTheArm)
{
    publishArm(*container, left, &leftLink);
    qint64 seq = 11;
    leftLink.pushState(fullArmState(left, seq));
    // Pushes one frame with the given number and requires the arm's whole status to stay equal, so
    // a refused frame may not even move the sequence.
    const auto farAhead = [&](qint64 stateSeq) {
        const std::optional<ArmSessionStatus> before = statusOf(kLeftId);
        leftLink.pushState(fullArmState(left, stateSeq, false));
        EXPECT_EQ(statusOf(kLeftId), before) << stateSeq << " changed the arm";
    };
    // Forty genuine frames over 2 s raise the number from 11 to 51. The second odd frame arrives
    // when seq is 30 and so carries 1000030; the next genuine frame, 31, has to be accepted after
    // it.
    for (int frame = 1; frame <= 40; ++frame) {
        clock.advance(50ms);
        if (frame == 5) {
            farAhead(9007199254740993);
        }
        if (frame == 20) {
            farAhead(seq + 1'000'000);
        }
        leftLink.pushState(fullArmState(left, ++seq));
    }
    EXPECT_EQ(container->read(activeArmConnectionStatusProvider), QStringLiteral("已连接"));
    // seq is 51 here. Had a refused number been taken as the latest, the frames after it would
    // have looked old and been dropped.
    EXPECT_EQ(statusOf(kLeftId)->stateSeq(), seq);
    EXPECT_TRUE(container->read(activeArmOperationalProvider));

    QStringList warnings;
    for (const AppLogEntry &entry : container->read(appLogServiceProvider)->entries()) {
        if (entry.category() == QStringLiteral("robot_state")) {
            warnings << entry.message();
        }
    }
    // Two frames were refused but one entry is expected. Comparing the full list also rules out
    // other entries of this category.
    EXPECT_EQ(warnings, QStringList{QStringLiteral("状态帧序号跳变过大，已丢弃该帧")});
}

