/*
 * Checks the state behind the fault recovery banner: when it shows, when recovery can be started,
 * and how its message moves from requesting to accepted and then to cleared, unconfirmed or
 * refused. Two inputs drive it: the arm status, which the tests write into the provider container,
 * and the replies of the fake controller to a real recover_fault command. An acceptance alone does
 * not end an attempt; a later status, the time limit or a change of the active arm does. The arm
 * and its status are published before the banner is built on the container.
 */
#include "kestrix_gui_core/widgets/arm_command_feedback_banner_state.h"

#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"

#include "coordinator_test_support.h"
#include "support/robot_state_fixture.h"

#include <QSignalSpy>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Spelled out here in full, so a change of wording in the banner has to be repeated in these
// constants.
const QString kRequesting = QStringLiteral("正在请求清故障…");
const QString kAccepted = QStringLiteral("清故障请求已受理，等待设备确认。");
const QString kCleared = QStringLiteral("设备已确认故障清除；使能需要单独操作。");
const QString kNotConfirmed = QStringLiteral("设备尚未确认故障清除，请检查状态后重试。");
const QString kRefused = QStringLiteral("清故障失败：控制器未取得失能及故障清除确认。请查看设备反馈后重试。");

// Flags of 0 mean no fault; the tests use 4 as a fault that is present. The stop state separately
// decides whether recovery is offered.
ArmSessionStatus faultStatus(qint64 flags, const QString &stopState, const QString &reason = "driver_fault",
                             ArmConnectionPhase phase = ArmConnectionPhase::operational)
{
    ArmSessionStatus::Details details;
    details.faultFlags = flags;
    details.stopState = stopState;
    details.motionReady = phase == ArmConnectionPhase::operational;
    return ArmSessionStatus(phase, reason, details);
}

// The banner over a real coordinator that the providers create on a link to the fake controller.
class FeedbackBannerTest : public CoordinatorTest {
protected:
    // The base set-up comes first because it provides the link that is published here. A faulted
    // arm with a confirmed stop is the starting point, so recover() is available at once in each
    // test.
    void SetUp() override
    {
        CoordinatorTest::SetUp();
        coordinator.reset(); // the providers make their own
        arm = connection();
        publishArm(container, arm, link.get());
        setStatus(faultStatus(4, QStringLiteral("CONFIRMED")));
        // The 400 ms is how long an attempt waits for the device to confirm; it is short so that
        // the test of an expired attempt ends quickly.
        banner = std::make_unique<ArmCommandFeedbackBannerState>(container, 400ms);
    }

    void TearDown() override
    {
        // Destroyed before the base class takes its parts down, since a running attempt still
        // depends on them.
        banner.reset();
        CoordinatorTest::TearDown();
    }

    // Status is kept both by slot and by arm id. Both maps are written, so that every reader sees
    // the same state.
    void setStatus(const ArmSessionStatus &status)
    {
        container.set(armSessionStatusBySlotProvider,
                      container.read(armSessionStatusBySlotProvider).with(arm.slot(), status));
        container.set(armSessionStatusByArmIdProvider,
                      container.read(armSessionStatusByArmIdProvider).with(arm.armId(), status));
    }

    // Returns the outcome so that callers can assert on it, and on a timeout logs the message that
    // was shown instead.
    bool messageBecomes(const QString &text)
    {
        const bool reached = waitUntil([&] { return banner->message() == text; });
        if (!reached) {
            ADD_FAILURE() << "message: " << banner->message().toStdString();
        }
        return reached;
    }

    ProviderContainer container;
    ArmConnection arm;
    std::unique_ptr<ArmCommandFeedbackBannerState> banner;
};

} // namespace

TEST_F(FeedbackBannerTest, NothingShowsWithoutErrorFaultInvalidJointsOrMessage)
{
    // Clears the fault from the set-up, so that the error added next is the only reason to show
    // the banner.
    setStatus(faultStatus(0, QStringLiteral("UNKNOWN")));
    EXPECT_FALSE(banner->shown());
    EXPECT_TRUE(banner->errorText().isEmpty());
    container.set(armCommandErrorBySlotProvider,
                  BySlot<ArmCommandException>{{arm.slot(), ArmCommandException(QStringLiteral("session_not_ready"))}});
    EXPECT_TRUE(banner->shown());
    EXPECT_FALSE(banner->errorText().isEmpty());
    // The command error is still stored for the slot, but without a connected arm it no longer
    // counts.
    container.set(connectedArmsProvider, {});
    container.set(connectedArmInstancesProvider, {});
    EXPECT_FALSE(banner->shown()) << "no active connection, no banner";
}

TEST_F(FeedbackBannerTest, AnUnconfirmedStopKeepsRecoveryDisabledUntilConfirmed)
{
    setStatus(faultStatus(4, QStringLiteral("UNKNOWN")));
    EXPECT_TRUE(banner->hasFault());
    EXPECT_FALSE(banner->recoverEnabled());
    EXPECT_EQ(banner->recoveryUnavailableNote(),
              QStringLiteral("清故障不可用：尚未取得连续有效的停止反馈。请查看故障详情中的反馈与首次原因。"));
    setStatus(faultStatus(4, QStringLiteral("CONFIRMED")));
    EXPECT_TRUE(banner->recoverEnabled());
    EXPECT_TRUE(banner->recoveryUnavailableNote().isEmpty());
    EXPECT_EQ(banner->recoverLabel(), QStringLiteral("清故障"));
}

TEST_F(FeedbackBannerTest, AcceptedIsSaidOnlyAfterTheControllerAcceptedAndTheClearFollows)
{
    // A limit well past the delayed reply, so a slow machine still sees the accepted step before it runs out.
    banner = std::make_unique<ArmCommandFeedbackBannerState>(container, 3000ms);
    // Only the 300 ms delay is set. It opens a gap between the written request and its acceptance
    // in which the requesting text can be checked.
    fake->setReplyFault(QStringLiteral("recover_fault"), FakeReplyFault{false, 300ms, false});
    banner->recover();
    EXPECT_TRUE(banner->recovering());
    EXPECT_EQ(banner->recoverLabel(), QStringLiteral("等待清故障确认…"));
    EXPECT_EQ(banner->message(), kRequesting);
    awaitRequest(QStringLiteral("recover_fault"));
    EXPECT_EQ(banner->message(), kRequesting) << "written, not yet accepted";
    banner->recover();
    EXPECT_EQ(requestsFor(QStringLiteral("recover_fault")).size(), 1) << "a second press while recovering does nothing";
    ASSERT_TRUE(messageBecomes(kAccepted));
    EXPECT_TRUE(banner->recovering());

    // The fault flags dropping to 0 is what confirms the clear, and the message changes at once,
    // without waiting for the limit.
    setStatus(faultStatus(0, QStringLiteral("CONFIRMED")));
    EXPECT_EQ(banner->message(), kCleared);
    EXPECT_FALSE(banner->recovering());
    EXPECT_FALSE(banner->hasFault());
    EXPECT_TRUE(banner->shown()) << "the message alone";
}

TEST_F(FeedbackBannerTest, ARefusedRecoveryShowsTheReasonText)
{
    fake->rejectMethod(QStringLiteral("recover_fault"), QStringLiteral("stop_not_confirmed"));
    banner->recover();
    // Waits for the end of the attempt and not for a text, because the exact wording of this
    // refusal is not fixed here.
    ASSERT_TRUE(waitUntil([&] { return !banner->recovering(); }));
    EXPECT_NE(banner->message(), kRequesting);
    EXPECT_NE(banner->message(), kAccepted);
    EXPECT_FALSE(banner->message().isEmpty());
}

TEST_F(FeedbackBannerTest, NoConfirmationWithinTheLimitEndsTheAttempt)
{
    // The flags stay at 4 after the acceptance, so the attempt runs into the 400 ms limit.
    banner->recover();
    ASSERT_TRUE(messageBecomes(kNotConfirmed));
    EXPECT_FALSE(banner->recovering());

    banner->recover();
    ASSERT_TRUE(messageBecomes(kAccepted));
    // The second attempt ends through the reason in the status, at once and with a different text
    // from the one for a timeout.
    setStatus(faultStatus(4, QStringLiteral("CONFIRMED"), QStringLiteral("explicit_recovery_unconfirmed")));
    EXPECT_EQ(banner->message(), kRefused);
    EXPECT_FALSE(banner->recovering());
}

TEST_F(FeedbackBannerTest, SwitchingTheActiveArmClearsTheMessageAndTheAttempt)
{
    banner->recover();
    ASSERT_TRUE(messageBecomes(kAccepted));
    const ArmConnection other = makeArmConnection(ArmSlot::right, QStringLiteral("arm-right"), QStringLiteral("SN-R"));
    // The newly published arm becomes the active one. It needs no link because no command is sent
    // to it.
    publishArm(container, other, nullptr);
    EXPECT_TRUE(banner->message().isEmpty());
    EXPECT_FALSE(banner->recovering());
    activateArm(container, arm, link.get());
    EXPECT_TRUE(banner->message().isEmpty()) << "the old attempt does not come back";
    // The first arm's status is still a fault with a confirmed stop, so a new attempt can be
    // started.
    EXPECT_TRUE(banner->recoverEnabled());
}

TEST_F(FeedbackBannerTest, FaultDetailsNameTheArmOrNull)
{
    const QJsonObject details = QJsonDocument::fromJson(banner->faultDetailsJson().toUtf8()).object();
    EXPECT_EQ(details.value("serial").toString(), arm.serial());
    EXPECT_EQ(details.value("current_fault_flags").toInteger(), 4);
    container.set(connectedArmsProvider, {});
    container.set(connectedArmInstancesProvider, {});
    const QJsonObject without = QJsonDocument::fromJson(banner->faultDetailsJson().toUtf8()).object();
    // An absent key reads as undefined, for which isNull() is false. These checks therefore
    // require the keys to be present with an explicit null.
    EXPECT_TRUE(without.value("serial").isNull());
    EXPECT_TRUE(without.value("controller").isNull());
    EXPECT_TRUE(without.value("current_runtime_id").isNull());
}
