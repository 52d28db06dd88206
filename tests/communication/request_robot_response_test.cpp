/*
 * Runs requestRobotResponse through a real communicator connected to a local FakeController and
 * checks which inbound frame completes a request and which failure ends it. The fixture starts the
 * controller first and then connects the link to its port. Tests that script the answer go through
 * startSilentRequest, which mutes the controller's own reply, and then send frames by hand.
 * Awaiting the returned task gives the reply object or, through awaitFailure, the expected
 * exception.
 */
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/request_robot_response.h"
#include "kestrix_gui_core/communication/robot_link_exception.h"

#include "support/fake_controller.h"
#include "support/qt_test_printers.h"
#include "support/task_helpers.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using testing::awaitFailure;
using testing::awaitTask;
using testing::FakeController;
using testing::FakeReplyFault;

constexpr int kWaitMs = 10'000;

class RequestRobotResponseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeController::Options options;
        // Port 0 asks the system for a free port. The number is known after start(), so the
        // gateway map has to be built below that call.
        options.gatewayPort = 0;
        _controller = std::make_unique<FakeController>(options);
        ASSERT_TRUE(_controller->start()) << _controller->errorString().toStdString();
        WsCommunicatorTimings timings;
        timings.initializeTimeout = 3s;
        timings.closeWait = 200ms;
        const OrderedTextMap gateway{{"ip", "127.0.0.1"},
                                     {"ws_port", QString::number(_controller->gatewayPort())},
                                     {"serial", _controller->options().serial}};
        _link = awaitTask(createCommunicator(gateway, false, timings));
    }

    // Runs while the controller still exists, so the link closes against a live peer. The
    // failed-send test has already disposed the link by then, so this also relies on a second
    // dispose() completing.
    void TearDown() override { awaitTask(_link->dispose()); }

    // Starts the request; the fake holds its own answer back so the test decides what comes first.
    QCoro::Task<QJsonObject> startSilentRequest(QSet<QString> types, std::chrono::milliseconds timeout)
    {
        // Must be set before the request goes out, or the controller's own arms_list could arrive
        // ahead of the scripted frames.
        _controller->setReplyFault("list_arms", FakeReplyFault{true, 0ms});
        auto task = requestRobotResponse(_link.get(), QJsonObject{{"type", "list_arms"}}, std::move(types), timeout);
        // Frames sent after this return follow the request on the controller's side. The check is
        // for a non-empty list, so a second call in the same test would not wait for its own
        // frame.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !_controller->gatewayFrames().isEmpty(); }, kWaitMs));
        return task;
    }

    std::unique_ptr<FakeController> _controller;
    std::unique_ptr<RobotCommunicator> _link;
};

TEST_F(RequestRobotResponseTest, ReturnsTheAnswerOfTheController)
{
    const QJsonObject reply =
        awaitTask(requestRobotResponse(_link.get(), QJsonObject{{"type", "list_arms"}}, {QStringLiteral("arms_list")}));
    EXPECT_EQ(reply.value("type").toString(), "arms_list");
    EXPECT_EQ(reply.value("sdk_protocol_version").toInt(), 3);
    // Compares the whole list, so an extra frame or another JSON spelling of the request would
    // fail.
    EXPECT_EQ(_controller->gatewayFrames(), QStringList{R"({"type":"list_arms"})"});
}

TEST_F(RequestRobotResponseTest, SkipsFramesUntilOneOfTheWantedTypes)
{
    // The first four frames are passed over: invalid JSON, an array that merely contains "error",
    // an unwanted type and an object without a type. The "error" object then wins over the ack
    // because it arrives first.
    auto task = startSilentRequest({QStringLiteral("display_name_ack"), QStringLiteral("error")}, 5s);
    _controller->sendToGateway(QStringLiteral("not json"));
    _controller->sendToGateway(QStringLiteral(R"(["error"])"));
    _controller->sendToGateway(QStringLiteral(R"({"type":"arms_list"})"));
    _controller->sendToGateway(QStringLiteral(R"({"reason":"no type"})"));
    _controller->sendToGateway(QStringLiteral(R"({"type":"error","reason":"busy"})"));
    _controller->sendToGateway(QStringLiteral(R"({"type":"display_name_ack"})"));
    const QJsonObject reply = awaitTask(std::move(task));
    EXPECT_EQ(reply, (QJsonObject{{"type", "error"}, {"reason", "busy"}}));
}

TEST_F(RequestRobotResponseTest, NonTextTypesAreComparedAsText)
{
    // The numeric type 7 has to match the text "7".
    auto task = startSilentRequest({QStringLiteral("7")}, 5s);
    _controller->sendToGateway(QStringLiteral(R"({"type":7,"n":1})"));
    EXPECT_EQ(awaitTask(std::move(task)).value("n").toInt(), 1);
}

TEST_F(RequestRobotResponseTest, TimesOutWhenNoAnswerComes)
{
    auto task = startSilentRequest({QStringLiteral("arms_list")}, 200ms);
    QElapsedTimer clock;
    clock.start();
    const auto error = awaitFailure<RobotLinkTimeoutException>(std::move(task));
    ASSERT_TRUE(error);
    // The exception carries the limit that was passed in, not the time that went by.
    EXPECT_EQ(error->duration(), 200ms);
    EXPECT_LT(clock.elapsed(), 2000);
}

TEST(RequestRobotResponseLimit, WholeExchangeIsBoundedBySixSeconds)
{
    EXPECT_EQ(kRobotResponseTimeout, 6s);
}

TEST_F(RequestRobotResponseTest, FailsWhenTheLinkClosesFirst)
{
    auto task = startSilentRequest({QStringLiteral("arms_list")}, 5s);
    _controller->dropLinks();
    const auto error = awaitFailure<RobotLinkStateException>(std::move(task));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "Robot connection closed before its response");

    // A link whose stream already ended fails the next request at once.
    QElapsedTimer clock;
    clock.start();
    const auto again = awaitFailure<RobotLinkStateException>(
        requestRobotResponse(_link.get(), QJsonObject{{"type", "list_arms"}}, {QStringLiteral("arms_list")}));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->message(), "Robot connection closed before its response");
    EXPECT_LT(clock.elapsed(), 1000);
}

TEST_F(RequestRobotResponseTest, AFailedSendFailsTheRequestAtOnce)
{
    awaitTask(_link->dispose());
    _controller->setReplyFault("list_arms", FakeReplyFault{true, 0ms});
    QElapsedTimer clock;
    clock.start();
    const auto error = awaitFailure<RobotLinkStateException>(
        requestRobotResponse(_link.get(), QJsonObject{{"type", "list_arms"}}, {QStringLiteral("arms_list")}));
    ASSERT_TRUE(error);
    // This text differs from the closed-connection message, which shows that the failure came from
    // the send itself.
    EXPECT_EQ(error->message(), "WebSocket communicator is already disposed");
    EXPECT_LT(clock.elapsed(), 1000);
}

} // namespace
} // namespace kestrix
