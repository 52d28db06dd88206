/*
 * Saves an initial pose through a loopback controller and checks both ends of the exchange: the
 * address and text handed to the sender, and the result or exception that comes back. A test sets
 * the controller's handler and, where needed, the fixture's timings, then calls save, which builds
 * a service and runs its task to an outcome. The shared record in sent shows what was attempted,
 * while the controller's gateway frames show what arrived.
 */
#include "kestrix_gui_core/services/initial_pose_service.h"

#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/state_exception.h"

#include "tests/support/event_loop_wait.h"
#include "tests/support/task_outcome.h"
#include "support/loopback_gateway.h"

#include <gmock/gmock.h>

#include <limits>

namespace kestrix {
namespace {

using namespace std::chrono_literals;
using test::runToOutcome;
using testing::FakeController;
using testing::SentRequests;

// Limits a busy machine never reaches; the silent-controller tests shorten only the reply wait they are about.
constexpr JsonWebSocketExchangeTimings kPatientTimings{15s, 15s, 15s};
constexpr std::chrono::milliseconds kShortReply = 300ms;
const QList<double> kPose = {0.0, -0.5, 1.25, 0.0, 1.5, -3.0};

class InitialPoseServiceTest : public testing::LoopbackGatewayTest {
protected:
    // Built anew for each call, so a limit changed in timings takes effect on the next save;
    // changing it after save has run does nothing for that outcome.
    InitialPoseService service() const
    {
        return InitialPoseService(gatewaySender(timings));
    }
    // Fixes all arguments but the host and the positions. A failed save is kept in the outcome, so
    // a test can read its message or call rethrow to check its type.
    test::TaskOutcome<InitialPoseSaveResult> save(const QString &host, const QList<double> &positions) const
    {
        return runToOutcome(service().saveCurrentPose("KX6", host, "FLOOR", positions, "LEFT", "KX6A-000123"));
    }

    JsonWebSocketExchangeTimings timings = kPatientTimings;
};

TEST_F(InitialPoseServiceTest, SendsTheOrderedRequestToPort8888AndReadsTheRestartFlag)
{
    // Only a JSON true sets the flag: a missing value and the text "true" both give false without
    // failing the save.
    const struct {
        const char *name;
        QJsonObject reply;
        bool expected;
    } cases[] = {
        {"restart needed", {{"type", "initial_pose_saved"}, {"requires_restart", true}}, true},
        {"no flag", {{"type", "initial_pose_saved"}}, false},
        {"flag as text", {{"type", "initial_pose_saved"}, {"requires_restart", "true"}}, false},
    };
    for (const auto &row : cases) {
        const QJsonObject reply = row.reply;
        controller().setGatewayHandler("save_initial_pose", [reply](const QJsonObject &) { return reply; });
        // Cleared so that the exact list comparison below sees one request per row; without it the
        // second row would find two.
        sent->texts.clear();
        const auto outcome = save("127.0.0.1", kPose);
        ASSERT_TRUE(outcome.value) << row.name << ": " << test::failureMessageOf<KestrixException>(outcome).toStdString();
        EXPECT_EQ(outcome.value->requiresRestart, row.expected) << row.name;
        // The text is compared unparsed, so key order and number format count: 0.0 is sent as 0
        // and -3.0 as -3.
        EXPECT_EQ(sent->texts, QStringList{R"({"type":"save_initial_pose","sn":"KX6A-000123","slot":"LEFT",)"
                                           R"("mount":"FLOOR","arm_model":"KX6","positions":[0,-0.5,1.25,0,1.5,-3],)"
                                           R"("confirm":"save_initial_pose"})"})
            << row.name;
    }
    // The list of texts holds only the last row's request, but the rows send identical text, so
    // the comparison holds whichever row the first frame came from.
    EXPECT_EQ(controller().gatewayFrames().value(0), sent->texts.value(0)) << "the wire text is the request";
    EXPECT_EQ(sent->addresses.value(0), QUrl("ws://127.0.0.1:8888"));
    // The controller notices the closed link only when the event loop runs, hence a wait and not
    // an immediate check.
    EXPECT_TRUE(testing::waitOnEventLoop([this] { return controller().openGatewayLinkCount() == 0; }, 3s));
}

TEST_F(InitialPoseServiceTest, WrongPositionsOrABlankHostFailBeforeAnythingIsSent)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // Five and seven values bracket the required six, and a host of two spaces counts as empty.
    const struct {
        const char *name;
        QString host;
        QList<double> positions;
        QString expected;
    } cases[] = {
        {"five positions", "127.0.0.1", {0, 0, 0, 0, 0}, "Current pose must contain exactly 6 joint values"},
        {"seven positions", "127.0.0.1", {0, 0, 0, 0, 0, 0, 0}, "Current pose must contain exactly 6 joint values"},
        {"a NaN", "127.0.0.1", {0, 0, nan, 0, 0, 0}, "Current pose must contain only finite joint values"},
        {"an infinity", "127.0.0.1", {0, 0, 0, 0, 0, -infinity}, "Current pose must contain only finite joint values"},
        {"blank host", "  ", kPose, "Robot host must not be empty"},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(test::failureMessageOf<KestrixException>(save(row.host, row.positions)), row.expected) << row.name;
    }
    // The table reads messages through the base exception type; these two lines pin the concrete
    // types.
    EXPECT_THROW(save("127.0.0.1", {0, 0, 0, 0, 0}).rethrow(), StateException);
    EXPECT_THROW(save("", kPose).rethrow(), FormatException);
    // An empty address list shows that the checks ran before the sender was called, not merely
    // that no connection succeeded.
    EXPECT_TRUE(sent->addresses.isEmpty());
    EXPECT_TRUE(controller().gatewayFrames().isEmpty());
}

TEST_F(InitialPoseServiceTest, AnErrorReplyIsUnexpected)
{
    controller().setGatewayHandler("save_initial_pose", [](const QJsonObject &) {
        return QJsonObject{{"type", "error"}};
    });
    const auto outcome = save("127.0.0.1", kPose);
    EXPECT_EQ(test::failureMessageOf<StateException>(outcome), QStringLiteral("Unexpected initial pose response: error"));
}

TEST_F(InitialPoseServiceTest, ASilentControllerTimesOutQuotingTheHostAsGiven)
{
    timings.reply = kShortReply;
    controller().setGatewayHandler("save_initial_pose", [](const QJsonObject &) { return QJsonObject(); });
    // The trailing space is deliberate: the message must quote the host with it, while the address
    // below must be built without it.
    const auto outcome = save("127.0.0.1 ", kPose);
    try {
        outcome.rethrow();
        ADD_FAILURE() << "a silent controller was answered";
    } catch (const RobotLinkTimeoutException &timeout) {
        EXPECT_EQ(timeout.message(),
                  QStringLiteral("记录初始姿态超时：请确认控制器在线、GUI 连接的是当前设备 IP（127.0.0.1 "
                                 "），并且 8888 端口可访问"));
        // The other two limits are 15 s, so 300 ms identifies the reply wait as the one that
        // expired.
        EXPECT_EQ(timeout.duration(), kShortReply);
    }
    EXPECT_EQ(sent->addresses, QList<QUrl>{QUrl("ws://127.0.0.1:8888")});
}

} // namespace
} // namespace kestrix
