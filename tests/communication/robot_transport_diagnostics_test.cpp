/*
 * Checks the diagnostics stream that reports robot traffic as JSON events. The first tests call
 * record() directly through recordOne and look at the fields, the numbering and the masking of
 * secrets. The last two connect a real communicator to a FakeController and check what the link
 * itself puts on the stream. All of them share the stream behind events(), so sequence numbers are
 * compared with each other rather than with fixed values, and a listener must be connected before
 * the traffic it wants to see.
 */
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/robot_transport_diagnostics.h"

#include "support/fake_controller.h"
#include "support/qt_test_printers.h"
#include "support/task_helpers.h"

#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

#include <gmock/gmock.h>

using namespace std::chrono_literals;

namespace kestrix {
namespace {

using Direction = RobotTransportDiagnostics::Direction;
using testing::FakeController;

constexpr int kWaitMs = 10'000;

// Records one frame and returns its event, or an empty object if none arrives in time. The spy has
// to exist before record() is called, and it is gone again when the function returns, so nothing
// started here keeps observing the stream between two calls.
QJsonObject recordOne(Direction direction, const QString &endpoint, const QString &payload)
{
    QSignalSpy events(RobotTransportDiagnostics::events(), &RobotTransportDiagnostics::eventRecorded);
    RobotTransportDiagnostics::record(direction, endpoint, payload);
    EXPECT_EQ(events.size(), 0) << "events are delivered after the recording call returns";
    EXPECT_TRUE(events.wait(kWaitMs));
    return events.isEmpty() ? QJsonObject() : events.at(0).at(0).toJsonObject();
}

TEST(RobotTransportDiagnostics, EventsCarryTheFrameInOrderedFields)
{
    // One millisecond of slack, because the event's time is read back in whole milliseconds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addMSecs(-1);
    const QJsonObject event = recordOne(Direction::received, QStringLiteral("ws://10.0.0.2:8889"),
                                        QStringLiteral(R"({"type":"arms_list","n":[1,2]})"));
    EXPECT_EQ(event.value("direction").toString(), "received");
    EXPECT_EQ(event.value("endpoint").toString(), "ws://10.0.0.2:8889");
    EXPECT_EQ(event.value("payload").toObject(), (QJsonObject{{"type", "arms_list"}, {"n", QJsonArray{1, 2}}}));
    const QString utc = event.value("utc").toString();
    EXPECT_TRUE(utc.endsWith(u'Z')) << utc.toStdString();
    EXPECT_GE(QDateTime::fromString(utc, Qt::ISODateWithMs), before);
    EXPECT_GE(event.value("monotonic_us").toInteger(), 0);
    // A missing field would read as 0, so this also shows that the number is present.
    EXPECT_GE(event.value("sequence").toInteger(), 1);
}

TEST(RobotTransportDiagnostics, NonJsonPayloadsAreDescribedByTheirLength)
{
    const QJsonObject event = recordOne(Direction::sent, QStringLiteral("KX6A-1"), QStringLiteral("hello"));
    EXPECT_EQ(event.value("direction").toString(), "sent");
    // The text itself is not handed on, just its length: "hello" gives 5.
    EXPECT_EQ(event.value("payload").toObject(), (QJsonObject{{"encoding", "non-json"}, {"length", 5}}));
    // One unit for the first character and a surrogate pair for the second make 3.
    const QJsonObject wide = recordOne(Direction::sent, QStringLiteral("KX6A-1"), QStringLiteral("中\U0001F600"));
    EXPECT_EQ(wide.value("payload").toObject().value("length").toInt(), 3); // UTF-16 code units
    // A bare number is valid JSON, so it is kept as a value and not described by its length.
    const QJsonObject scalar = recordOne(Direction::sent, QStringLiteral("KX6A-1"), QStringLiteral("42"));
    EXPECT_EQ(scalar.value("payload").toInteger(), 42);
}

TEST(RobotTransportDiagnostics, UnobservedFramesCostNothingAndSkipNoNumber)
{
    const qint64 before = recordOne(Direction::sent, QString(), QStringLiteral("{}")).value("sequence").toInteger();
    // No spy is alive during this loop, so the 1000 frames must not use up sequence numbers. The
    // next observed event therefore gets before + 1, not before + 1001.
    for (int index = 0; index < 1000; ++index) {
        RobotTransportDiagnostics::record(Direction::sent, QString(), QStringLiteral(R"({"type":"ping"})"));
    }
    const QJsonObject next = recordOne(Direction::sent, QString(), QStringLiteral("{}"));
    EXPECT_EQ(next.value("sequence").toInteger(), before + 1);
}

TEST(RobotTransportDiagnostics, SecretsInPayloadsAndEndpointsAreRedacted)
{
    // Covers three ways of masking: the whole value under a secret key, just the part after
    // "password=" inside free text, and the user part of the endpoint. The message type and the
    // host must stay readable.
    const QJsonObject event =
        recordOne(Direction::received, QStringLiteral("ws://user:pass@10.0.0.2:8889"),
                  QStringLiteral(R"({"type":"session_result","resume_secret":"s3cret","access_token":"t0k",)"
                                 R"("note":"password=hunter2"})"));
    const QJsonObject payload = event.value("payload").toObject();
    EXPECT_EQ(payload.value("resume_secret").toString(), "[REDACTED]");
    EXPECT_EQ(payload.value("access_token").toString(), "[REDACTED]");
    EXPECT_EQ(payload.value("note").toString(), "password=[REDACTED]");
    EXPECT_EQ(payload.value("type").toString(), "session_result");
    EXPECT_EQ(event.value("endpoint").toString(), "ws://[REDACTED]@10.0.0.2:8889");
}

TEST(RobotTransportDiagnostics, LinksRecordWhatTheyWriteAndAcceptButNotHeartbeats)
{
    FakeController::Options options;
    options.gatewayPort = 0;
    FakeController controller(options);
    ASSERT_TRUE(controller.start());
    WsCommunicatorTimings timings;
    timings.heartbeatInterval = 20ms;
    timings.closeWait = 200ms;
    // Connected before the link is created, so the session_hello received while connecting is
    // caught as well.
    QSignalSpy events(RobotTransportDiagnostics::events(), &RobotTransportDiagnostics::eventRecorded);
    const OrderedTextMap robot{
        {"ip", "127.0.0.1"}, {"ws_port", QString::number(controller.bridgePort())}, {"serial", options.serial}};
    std::unique_ptr<RobotCommunicator> link = testing::awaitTask(createCommunicator(robot, true, timings));
    QSignalSpy raw(link.get(), &RobotCommunicator::rawMessageReceived);
    link->startHeartbeat([](const RobotLatency &) {});
    testing::awaitTask(link->sendRawText(QStringLiteral(R"({"type":"probe"})")));
    // The ping seen by the controller proves that a heartbeat really went out, without which the
    // zero count of sent pings below would mean nothing. The inbound frames leave time for a pong
    // to be recorded.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !controller.bridgeRequests("ping").isEmpty() && raw.size() >= 2; }, kWaitMs));
    testing::awaitTask(link->dispose());
    // Events are delivered after the recording call returns, so the event loop has to turn once
    // more before the spy is read.
    QTest::qWait(0);

    QList<QJsonObject> recorded;
    for (const QList<QVariant> &arguments : events) {
        recorded.append(arguments.at(0).toJsonObject());
    }
    const auto withType = [&recorded](const QString &direction, const QString &type) {
        return std::count_if(recorded.begin(), recorded.end(), [&](const QJsonObject &event) {
            return event.value("direction").toString() == direction &&
                   event.value("payload").toObject().value("type").toString() == type;
        });
    };
    EXPECT_EQ(withType("sent", "probe"), 1);
    EXPECT_EQ(withType("sent", "ping"), 0);
    EXPECT_EQ(withType("received", "session_hello"), 1);
    EXPECT_GE(withType("received", "pong"), 1); // every accepted inbound frame, pongs included
    for (const QJsonObject &event : recorded) {
        EXPECT_NE(event.value("payload").toObject().value("encoding").toString(), "non-json")
            << "the serial announcement is not recorded";
        // The two directions name the peer differently: sent frames carry the robot's serial,
        // received ones the socket address.
        if (event.value("direction").toString() == "sent") {
            EXPECT_EQ(event.value("endpoint").toString(), options.serial);
        } else {
            EXPECT_EQ(event.value("endpoint").toString(),
                      QStringLiteral("ws://127.0.0.1:%1").arg(controller.bridgePort()));
        }
    }
    // Numbers must follow each other without a gap, so the unrecorded pings may not consume any.
    for (qsizetype index = 1; index < recorded.size(); ++index) {
        EXPECT_EQ(recorded.at(index).value("sequence").toInteger(),
                  recorded.at(index - 1).value("sequence").toInteger() + 1);
    }
}

// The log observers' view of the stream: state frames as their decoded state (masked as the diagnostics mask
// their text) beside the link's endpoint, every other event whole, all in the order the link accepted them.
TEST(RobotTransportDiagnostics, TheSplitStreamGivesStatesWithoutTheirTextAndOtherEventsWholeInOrder)
{
    FakeController::Options options;
    options.gatewayPort = 0;
    FakeController controller(options);
    ASSERT_TRUE(controller.start());
    const OrderedTextMap robot{
        {"ip", "127.0.0.1"}, {"ws_port", QString::number(controller.bridgePort())}, {"serial", options.serial}};
    std::unique_ptr<RobotCommunicator> link = testing::awaitTask(createCommunicator(robot, true, {}));
    QSignalSpy states(link.get(), &RobotCommunicator::stateReceived);
    // State frames stream once the link has announced itself.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Sends a new frame on each poll, because one sent too early may not come through. How
            // many it takes is unknown, so the test reads the counter afterwards instead of
            // assuming a number.
            controller.sendStateFrameNow();
            return !states.isEmpty();
        },
        kWaitMs));
    // What the warm-up left in flight is not looked at.
    const qint64 warmUpSeq = controller.stateSeq();
    QStringList order;
    QList<std::pair<QString, QJsonObject>> recordedStates;
    RobotTransportDiagnostics *stream = RobotTransportDiagnostics::events();
    // Declared after order and recordedStates, so it is destroyed before the containers its
    // lambdas write to.
    QObject listener; // its end ends both subscriptions
    QObject::connect(stream, &RobotTransportDiagnostics::stateRecorded, &listener,
                     [&](const QString &endpoint, const QJsonObject &state) {
                         if (state.value("state_seq").toInteger() <= warmUpSeq) {
                             return;
                         }
                         order << QStringLiteral("state");
                         recordedStates.append({endpoint, state});
                     });
    QObject::connect(stream, &RobotTransportDiagnostics::messageRecorded, &listener, [&](const QJsonObject &event) {
        // Gives entries such as "sent:probe". Nothing is filtered here, so an unexpected event
        // would show up in the order check.
        order << event.value("direction").toString() + ":" + event.value("payload").toObject().value("type").toString();
    });

    // Looks up a state frame by its number among those the link emitted, and gives an empty object
    // while it has not arrived.
    const auto received = [&](qint64 seq) {
        for (const QList<QVariant> &arguments : states) {
            if (arguments.at(0).toJsonObject().value("state_seq").toInteger() == seq) {
                return arguments.at(0).toJsonObject();
            }
        }
        return QJsonObject();
    };
    const auto recorded = [&](qint64 seq) {
        return !recordedStates.isEmpty() && recordedStates.last().second.value("state_seq").toInteger() == seq;
    };
    controller.arm().stateReason = QStringLiteral("Bearer hunter2");
    controller.sendStateFrameNow();
    // Waiting for the first state before sending the probe is what makes the expected order
    // certain.
    ASSERT_TRUE(QTest::qWaitFor([&] { return recorded(warmUpSeq + 1); }, kWaitMs));
    testing::awaitTask(link->sendRawText(QStringLiteral(R"({"type":"probe"})")));
    controller.arm().stateReason = QStringLiteral("cooling");
    controller.sendStateFrameNow();
    // The stream and the link's own signal are separate deliveries, and the last check needs the
    // frame from both.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return recorded(warmUpSeq + 2) && !received(warmUpSeq + 2).isEmpty(); }, kWaitMs));
    testing::awaitTask(link->dispose());

    EXPECT_EQ(order, QStringList({"state", "sent:probe", "state"}));
    // Has to stop the test on a mismatch, since the lines below index both entries.
    ASSERT_EQ(recordedStates.size(), 2);
    const QString endpoint = QStringLiteral("ws://127.0.0.1:%1").arg(controller.bridgePort());
    EXPECT_EQ(recordedStates.at(0).first, endpoint);
    // The same frame is checked from both sides: masked on the stream, unchanged in stateReceived.
    // Masking therefore must not alter the object that the link hands to its own readers.
    EXPECT_EQ(recordedStates.at(0).second.value("state_reason").toString(), "Bearer [REDACTED]");
    EXPECT_EQ(received(warmUpSeq + 1).value("state_reason").toString(), "Bearer hunter2")
        << "the link's own readers get the frame as sent";
    EXPECT_EQ(recordedStates.at(1).second, received(warmUpSeq + 2))
        << "a frame without secrets is handed on as the link decoded it";
}

} // namespace
} // namespace kestrix
