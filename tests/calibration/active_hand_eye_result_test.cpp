/*
 * Tests how the active hand-eye calibration result is fetched from a controller, using a fake
 * controller reached over the loopback interface. The first fixture calls the service directly and
 * checks that a well-formed acknowledgement gives a result and that the other answers, silence or
 * a lost link give none. The second puts the same service behind its provider and checks the
 * states published as the selected robot changes. Replies and link closings arrive through the Qt
 * event loop, so the tests wait on that loop with time limits.
 */
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/services/calibration/active_hand_eye_result_providers.h"

#include "camera/camera_test_peers.h"
#include "models/json_literal.h"
#include "support/event_loop_wait.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace kestrix::test {
namespace {

using kestrix::testing::waitOnEventLoop;

using namespace std::chrono_literals;

// Short, because the test of a dropped reply has to sit through it. It must stay above the 300 ms
// reply delay used by the last test, or that test's fresh answer would come too late.
constexpr std::chrono::milliseconds kShortReplyWait{400};

const QJsonObject kResult = jsonObject(
    R"({"resultId": "r1", "gripperToCameraMatrix": [[1, 0, 0, 0.05], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]})");

class ActiveHandEyeResultTest : public ::testing::Test {
protected:
    void SetUp() override { _controller = startLoopbackController(); }

    // Reads the port of the running controller, so it can be called only after SetUp and before a
    // test shuts the controller down.
    std::shared_ptr<ActiveHandEyeResultService> service() const
    {
        return std::make_shared<ActiveHandEyeResultService>(loopbackLinkFactory(_controller->gatewayPort()),
                                                            kShortReplyWait);
    }

    std::optional<CalibrationResult> fetch(const QString &serial = kSerial)
    {
        // There are two levels here: the task's outcome, which is unwrapped, and the answer within
        // it, which may be none. The temporary service lives until the end of this statement, and
        // so through the whole run of the task.
        return *runToOutcome(service()->fetchActiveResult(FakeCameraRuntime::host(), serial)).value;
    }

    // Closing a link needs turns of the event loop on both ends, so the count is polled instead of
    // read once.
    bool linksClosed() const
    {
        return waitOnEventLoop([this] { return _controller->openGatewayLinkCount() == 0; }, 5s);
    }

    std::unique_ptr<testing::FakeController> _controller;
};

TEST_F(ActiveHandEyeResultTest, AnAcknowledgedResultIsRead)
{
    _controller->setActiveHandEyeResult(kResult);
    const std::optional<CalibrationResult> result = fetch();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->resultId, "r1");
    EXPECT_EQ(result->gripperToCameraMatrix->at(0).at(3), 0.05);
    // The request is compared as text, so its key order and the absence of further fields are part
    // of the check.
    EXPECT_EQ(_controller->gatewayFirstFrames(),
              QStringList{R"({"type":"active_hand_eye_result","sn":"KX6A-000123"})"});
    EXPECT_TRUE(linksClosed());

    // A result with nothing but an id is accepted, and its matrix is then absent. A matrix that is
    // present but malformed is another matter, as the next test shows.
    _controller->setActiveHandEyeResult(jsonObject(R"({"resultId": "r2"})"));
    const std::optional<CalibrationResult> bare = fetch();
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->gripperToCameraMatrix, std::nullopt);
}

TEST_F(ActiveHandEyeResultTest, EveryOtherAnswerGivesNone)
{
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> edit;
    };
    // Each edit spoils an otherwise good reply in one way. The error reply keeps the status "ok"
    // and a valid result, so its type alone is the reason to refuse it. A matrix with three rows
    // voids the whole result, not just the matrix.
    const QList<Case> cases{
        {"an error reply",
         [](QJsonObject &reply) {
             reply = {{"type", "error"}, {"status", "ok"}, {"result", kResult}};
         }},
        {"status OK", [](QJsonObject &reply) { reply.insert("status", "OK"); }},
        {"no status", [](QJsonObject &reply) { reply.remove("status"); }},
        {"status true", [](QJsonObject &reply) { reply.insert("status", true); }},
        {"null result", [](QJsonObject &reply) { reply.insert("result", QJsonValue::Null); }},
        {"result list", [](QJsonObject &reply) { reply.insert("result", QJsonArray{kResult}); }},
        {"result text", [](QJsonObject &reply) { reply.insert("result", "r1"); }},
        {"a matrix of three rows",
         [](QJsonObject &reply) {
             reply.insert("result", jsonObject(R"({"resultId": "r", "gripperToCameraMatrix": [[1, 0, 0, 0],
                                                   [0, 1, 0, 0], [0, 0, 1, 0]]})"));
         }},
        {"a result without id",
         [](QJsonObject &reply) {
             reply.insert("result", QJsonObject{{"sampleCount", 3}});
         }},
    };
    _controller->setActiveHandEyeResult(kResult);
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        // Sets the edit for the same request type on each pass, so the controller answers with the
        // current case.
        _controller->setReplyEditor("active_hand_eye_result", test.edit);
        EXPECT_EQ(fetch(), std::nullopt);
        // A refused answer must release its link too, not just a successful one.
        EXPECT_TRUE(linksClosed());
    }
}

TEST_F(ActiveHandEyeResultTest, NoAnswerInTimeOrAClosedLinkGivesNone)
{
    _controller->setActiveHandEyeResult(kResult);
    // The request arrives but no reply is sent, so the fetch ends when kShortReplyWait runs out.
    _controller->setReplyFault("active_hand_eye_result", {.drop = true});
    EXPECT_EQ(fetch(), std::nullopt);
    EXPECT_TRUE(linksClosed());

    // The controller cuts the connection while it is handling the request, so the client loses its
    // link before an answer.
    _controller->setGatewayHandler("active_hand_eye_result", [this](const QJsonObject &) {
        _controller->dropLinks();
        return QJsonObject();
    });
    EXPECT_EQ(fetch(), std::nullopt);

    // Nobody listening on the gateway: the link never opens.
    const quint16 closedPort = _controller->gatewayPort();
    _controller.reset();
    EXPECT_EQ(*runToOutcome(ActiveHandEyeResultService(loopbackLinkFactory(closedPort), kShortReplyWait)
                                .fetchActiveResult(FakeCameraRuntime::host(), kSerial))
                   .value,
              std::nullopt);
}

class ActiveHandEyeResultProviderTest : public ActiveHandEyeResultTest {
protected:
    // The base set-up has to run first, because service() needs the port of a started controller.
    void SetUp() override
    {
        ActiveHandEyeResultTest::SetUp();
        _container = std::make_unique<ProviderContainer>(
            std::vector<ProviderOverride>{ProviderOverride::withValue(activeHandEyeResultServiceProvider, service())});
        // Records each state as it is published, which lets a test look at states that were
        // replaced before it could read them.
        _subscription = _container->listen(activeHandEyeResultProvider,
                                           [this](const HandEyeResultState &state) { _published.append(state); });
    }

    // Replaces the whole record of the selected robot. The values are passed on untrimmed, so
    // trimming is left to the provider.
    void select(const QString &ip, const QString &serial)
    {
        _container->set(selectedRobotProvider, std::optional<OrderedTextMap>(OrderedTextMap{
                                                   {"ip", ip}, {"serial", serial}, {"ws_port", "8888"}}));
    }

    // Settled means no longer loading; the state may hold a result or none, so callers check that
    // themselves.
    bool settled()
    {
        return waitOnEventLoop([this] { return !_container->read(activeHandEyeResultProvider).loading; }, 5s);
    }

    std::unique_ptr<ProviderContainer> _container;
    ProviderSubscription _subscription;
    QList<HandEyeResultState> _published;
};

TEST_F(ActiveHandEyeResultProviderTest, FollowsTheSelectedArmWithTrimmedValues)
{
    _controller->setActiveHandEyeResult(kResult);
    EXPECT_EQ(_container->read(activeHandEyeResultProvider), HandEyeResultState{});

    select(QStringLiteral("  127.0.0.1 "), QStringLiteral(" KX6A-000123  "));
    // The state turns to loading as soon as the arm is selected, before the event loop has had a
    // chance to deliver a reply.
    EXPECT_TRUE(_container->read(activeHandEyeResultProvider).loading);
    ASSERT_TRUE(settled());
    const HandEyeResultState state = _container->read(activeHandEyeResultProvider);
    ASSERT_TRUE(state.result.has_value());
    EXPECT_EQ(state.result->resultId, "r1");
    // The blanks around the serial number must be gone from the request that the controller
    // received, not just from a displayed value.
    EXPECT_EQ(_controller->gatewayRequests("active_hand_eye_result").constLast().value("sn"), "KX6A-000123");

    // The workflow applied a result: the provider asks again.
    _controller->setActiveHandEyeResult(jsonObject(R"({"resultId": "r2"})"));
    _container->invalidate(activeHandEyeResultProvider);
    EXPECT_TRUE(_container->read(activeHandEyeResultProvider).loading);
    ASSERT_TRUE(settled());
    EXPECT_EQ(_container->read(activeHandEyeResultProvider).result->resultId, "r2");
    // Two requests in total: one for the selection and one for the invalidation. The reads in
    // between sent none.
    EXPECT_EQ(_controller->gatewayRequests("active_hand_eye_result").size(), 2);

    // With no arm selected, the earlier result must not linger: the state returns to its empty
    // default at once.
    _container->set(selectedRobotProvider, std::optional<OrderedTextMap>());
    EXPECT_EQ(_container->read(activeHandEyeResultProvider), HandEyeResultState{});
}

TEST_F(ActiveHandEyeResultProviderTest, AnEmptyAddressOrSerialAsksNobody)
{
    // The first pair has a serial number that is blank after trimming, the second an empty
    // address. The record set after the loop has no serial entry at all.
    for (const auto &[ip, serial] : {std::pair{QStringLiteral("127.0.0.1"), QStringLiteral("  ")},
                                     std::pair{QString(), QStringLiteral("KX6A-000123")}}) {
        select(ip, serial);
        EXPECT_EQ(_container->read(activeHandEyeResultProvider), HandEyeResultState{});
    }
    _container->set(selectedRobotProvider, std::optional<OrderedTextMap>(OrderedTextMap{{"ip", "127.0.0.1"}}));
    EXPECT_EQ(_container->read(activeHandEyeResultProvider), HandEyeResultState{});
    // Gives a link that was wrongly started the chance to reach the controller before the count is
    // read.
    QCoreApplication::processEvents();
    EXPECT_EQ(_controller->gatewayLinkCount(), 0);
}

TEST_F(ActiveHandEyeResultProviderTest, OnlyTheAnswerToTheLatestRecordIsPublished)
{
    int asked = 0;
    _controller->setGatewayHandler("active_hand_eye_result", [&asked](const QJsonObject &) {
        // The first request is answered with "stale" and later ones with "fresh", so the id of a
        // result tells which request it belongs to.
        const QString resultId = ++asked == 1 ? QStringLiteral("stale") : QStringLiteral("fresh");
        return QJsonObject{
            {"type", "active_hand_eye_result_ack"}, {"status", "ok"}, {"result", QJsonObject{{"resultId", resultId}}}};
    });
    // The delay leaves time to change the record while the first answer is still on its way.
    _controller->setReplyFault("active_hand_eye_result", {.delay = 300ms});
    select(QStringLiteral("127.0.0.1"), kSerial);
    ASSERT_TRUE(waitOnEventLoop([&asked] { return asked == 1; }, 5s));
    _container->update<std::optional<OrderedTextMap>>(selectedRobotProvider,
                                                      [](const std::optional<OrderedTextMap> &record) {
                                                          // Just the display name changes, while address and
                                                          // serial number stay the same. A changed record is
                                                          // asked about anew all the same, and the answer to
                                                          // the earlier request no longer counts.
                                                          OrderedTextMap changed = *record;
                                                          changed.set("display_name", "左臂");
                                                          return std::optional<OrderedTextMap>(changed);
                                                      });
    // Waits for the second answer itself: between the two requests the provider may already stand idle without
    // a result.
    ASSERT_TRUE(waitOnEventLoop(
        [this, &asked] {
            return asked == 2 && _controller->openGatewayLinkCount() == 0 && !_published.isEmpty() &&
                   !_published.constLast().loading && _published.constLast().result;
        },
        5s));
    ASSERT_TRUE(_container->read(activeHandEyeResultProvider).result);
    EXPECT_EQ(_container->read(activeHandEyeResultProvider).result->resultId, "fresh");
    // Looking at the final state would miss a stale result that was shown briefly, so the whole
    // history is searched.
    for (const HandEyeResultState &state : _published) {
        EXPECT_FALSE(state.result && state.result->resultId == u"stale");
    }
}

} // namespace
} // namespace kestrix::test
