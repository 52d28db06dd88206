// One state frame from a controller through a real link reaches every reader of that link (the state
// providers, the arm's coordinator, the transport diagnostics and the fault log observer) with the same
// decoded values, and a frame the readers must refuse is refused once.
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/communication/robot_transport_diagnostics.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/diagnostics/app_fault_log_observer.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"

#include "support/fake_controller.h"
#include "support/qt_test_printers.h"
#include "support/robot_state_fixture.h"
#include "support/task_helpers.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Upper bound for one wait in milliseconds. QTest::qWaitFor runs the event loop and returns as
// soon as its condition holds, so a passing test does not spend this time.
constexpr int kWaitMs = 10'000;
const QString kArmId = QStringLiteral("arm-left");
const QString kSessionId = QStringLiteral("bridge-session-1");

// One call of the fault observer's sink, kept whole so that a test can count the calls and look at
// their details afterwards.
struct LoggedFault {
    AppLogLevel level;
    QString message;
    AppLogDetailsInput details;
};

// Returns the value of the first detail with this key. A missing key gives an invalid QVariant,
// which reads as 0 through toLongLong, so an absent detail fails a comparison with a non-zero
// number.
QVariant loggedDetail(const LoggedFault &entry, const QString &key)
{
    for (const auto &[name, value] : entry.details) {
        if (name == key) {
            return value;
        }
    }
    return {};
}

// QJsonObject keeps its keys sorted, so equal objects give equal text and frames can be compared
// as strings.
QString compactText(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Puts all readers on one real link to a fake controller. A test changes controller->arm(), takes
// nextState(), sends it, and then waits for its sequence number before it checks anything.
class StateFrameReadersTest : public ::testing::Test {
protected:
    // The order matters: the controller must listen before the link connects, the connection id
    // exists only after that, and the readers need both the link and the arm connection. A failed
    // ASSERT leaves SetUp early and skips the test body, but TearDown still runs.
    void SetUp() override
    {
        FakeController::Options options;
        options.gatewayPort = 0;
        controller = std::make_unique<FakeController>(options);
        ASSERT_TRUE(controller->start()) << controller->errorString().toStdString();
        WsCommunicatorTimings timings;
        timings.closeWait = 200ms;
        link = awaitTask(createCommunicator(
            {{"ip", "127.0.0.1"}, {"ws_port", QString::number(controller->bridgePort())}, {"serial", options.serial}},
            true, timings));
        // The controller learns of the connection through the event loop, so its id may not be
        // there yet when the communicator is returned. The arm connection and each frame sent by
        // the tests carry this id.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->lastConnectionId().isEmpty(); }, kWaitMs));
        connectionId = controller->lastConnectionId();

        // The connection starts from the controller's present runtime id, epoch and sequence
        // number, so the first nextState() is exactly one step ahead of it. The fields are taken
        // out and rebuilt because the bridge connection id has to be set as well.
        ArmConnection::Fields fields = makeArmConnection(ArmSlot::left, kArmId, options.serial, controller->runtimeId(),
                                                         controller->stateEpoch(), controller->stateSeq())
                                           .fields();
        fields.bridgeConnectionId = connectionId;
        connection = ArmConnection(fields);
        publishArm(*container, connection, link.get());
        // The callback ignores the value. The subscription is kept in a member so that it lasts
        // for the whole test.
        listening = container->listen(robotStateListenerProvider, [](int) {});
        coordinator = std::make_unique<ArmCommandCoordinator>(link.get(), connection, [] { return true; });
        // The sink writes to the fixture instead of a log, so a test sees the level, message and
        // details just as the observer passed them on.
        faults = std::make_unique<AppFaultLogObserver>(
            [this](AppLogLevel level, const QString &message, const AppLogDetailsInput &details) {
                logged.append({level, message, details});
            });
    }

    // Takes things down in the reverse order of their use: the readers were given a raw pointer to
    // the link, so they go before it is disposed of.
    void TearDown() override
    {
        // The sink appends to logged, which is declared after faults and would be destroyed before
        // it. Resetting the observer here ends that use first.
        faults.reset();
        coordinator.reset();
        listening.reset();
        container.reset();
        // The link is null when SetUp stopped before creating it.
        if (link) {
            awaitTask(link->dispose());
        }
        // Objects released with deleteLater would otherwise wait for an event loop that may next
        // run in another test, and outlive this one.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The next state of the fake arm, as its next frame will carry it.
    QJsonObject nextState()
    {
        // Raises the number before the state is built, so each call gives a state with a new
        // sequence number, even if that state is later damaged by the test.
        controller->setStateSeq(controller->stateSeq() + 1);
        return controller->fullArmState(connectionId);
    }

    void send(const QJsonObject &state)
    {
        controller->sendToBridge(FakeController::stateFrameEnvelope(state, connectionId, kSessionId));
    }

    std::optional<ArmSessionStatus> status() const
    {
        return container->read(armSessionStatusByArmIdProvider).get(kArmId);
    }

    // Waits for this exact number, not for one at least as high, so pass the number of the last
    // good frame sent. The status is empty until the provider has a value for the arm, hence the
    // check before it is read.
    bool waitForStateSeq(qint64 seq) const
    {
        return QTest::qWaitFor([&] { return status() && status()->stateSeq() == seq; }, kWaitMs);
    }

    // The state-frame events of the transport diagnostics: the event and the state that came with it.
    static QList<QList<QVariant>> stateFrameEvents(const QSignalSpy &events)
    {
        QList<QList<QVariant>> found;
        for (const QList<QVariant> &arguments : events) {
            const QJsonObject event = arguments.at(0).toJsonObject();
            // The spy also records other traffic, so counts are taken only from received messages
            // whose payload is a state frame.
            if (event.value("direction") == QStringLiteral("received") &&
                event.value("payload").toObject().value("type") == QStringLiteral("state_frame")) {
                found.append(arguments);
            }
        }
        return found;
    }

    // Gives the "field" detail of each robot_state entry with exactly this message. An entry
    // logged twice appears twice, so the list shows both which field was named and how often.
    QStringList warnings(const QString &message) const
    {
        QStringList fields;
        for (const AppLogEntry &entry : container->read(appLogServiceProvider)->entries()) {
            if (entry.category() != QStringLiteral("robot_state") || entry.message() != message) {
                continue;
            }
            for (const auto &[key, value] : entry.details()) {
                if (key == QStringLiteral("field")) {
                    fields.append(value);
                }
            }
        }
        return fields;
    }

    // Members are destroyed in reverse order, so the controller, declared first, outlives the link
    // that is connected to it.
    std::unique_ptr<FakeController> controller;
    std::unique_ptr<RobotCommunicator> link;
    QString connectionId;
    ArmConnection connection;
    // GoogleTest builds a new fixture for each test, so no provider state passes from one test to
    // the next.
    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>();
    ProviderSubscription listening;
    std::unique_ptr<ArmCommandCoordinator> coordinator;
    std::unique_ptr<AppFaultLogObserver> faults;
    QList<LoggedFault> logged;
};

} // namespace

TEST_F(StateFrameReadersTest, EveryReaderGetsTheSameDecodedFrame)
{
    // Non-zero flags give the fault observer something to log. The reason below holds Chinese
    // text, quotes and a backslash, which must survive being escaped twice: once in the frame and
    // once more in the envelope that carries the frame as a string.
    controller->arm().faultFlags = 4;
    controller->arm().joints[1].position = 0.42;
    controller->arm().stateReason = QStringLiteral("关节 \"3\" 过热\\ok");
    // The spies are connected before the frame is sent, as a QSignalSpy records only what is
    // emitted after its creation.
    QSignalSpy accepted(coordinator.get(), &ArmCommandCoordinator::stateFrameAccepted);
    QSignalSpy events(RobotTransportDiagnostics::events(), &RobotTransportDiagnostics::eventRecorded);
    QSignalSpy raw(link.get(), &RobotCommunicator::rawMessageReceived);
    const QJsonObject state = nextState();
    send(state);
    ASSERT_TRUE(waitForStateSeq(state.value("state_seq").toInteger()));
    // The state provider having the new number does not prove that the other readers have run, so
    // the test waits for them separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateFrameEvents(events).size() == 1 && !logged.isEmpty(); }, kWaitMs));

    QJsonObject decoded = state;
    // The session id travels in the envelope, not in the arm's own state. The decoded state
    // therefore has one key more than the state that was sent.
    decoded.insert("bridge_session_id", kSessionId);
    ASSERT_EQ(accepted.size(), 1);
    EXPECT_EQ(accepted.at(0).at(0).toJsonObject(), decoded) << "the coordinator";
    EXPECT_EQ(raw.size(), 1);
    EXPECT_EQ(raw.at(0).at(0).toString(), FakeController::stateFrameEnvelope(state, connectionId, kSessionId));

    const QList<QVariant> recorded = stateFrameEvents(events).at(0);
    EXPECT_EQ(recorded.at(1).toJsonObject(), decoded) << "the state beside the transport event";
    const QJsonObject payload = recorded.at(0).toJsonObject().value("payload").toObject();
    // The recorded text is compared with the state as sent, without the session id that was added
    // on decoding.
    EXPECT_EQ(payload.value("frame").toString(), compactText(state)) << "the recorded frame is the frame received";
    EXPECT_EQ(payload.value("bridge_connection_id").toString(), connectionId);

    ASSERT_EQ(logged.size(), 1) << "the fault observer";
    EXPECT_EQ(logged.at(0).level, AppLogLevel::error);
    EXPECT_EQ(loggedDetail(logged.at(0), "state_reason").toJsonValue(), state.value("state_reason"));
    EXPECT_EQ(loggedDetail(logged.at(0), "runtime_id").toJsonValue(), state.value("runtime_id"));
    EXPECT_EQ(loggedDetail(logged.at(0), "fault_flags").toLongLong(), 4);

    const ArmSessionStatus arm = *status();
    EXPECT_EQ(arm.faultFlags(), 4) << "the state providers";
    // An arm without joints gives an empty set here, so the size check fails cleanly instead of an
    // empty optional being read.
    const JointStates joints = container->read(jointStatesByArmIdProvider).get(kArmId).value_or(JointStates());
    ASSERT_EQ(joints.size(), 6);
    const QJsonArray sentJoints = state.value("joints").toArray();
    // Joint numbers start at 1 and array positions at 0, so joint 2 is sentJoints.at(1), which
    // carries the 0.42 set above.
    EXPECT_DOUBLE_EQ(joints.value(2).position(), sentJoints.at(1).toObject().value("position").toDouble());
}

TEST_F(StateFrameReadersTest, SecretsInAStateFrameReachTheDiagnosticsAndTheLogMaskedAndTheProvidersAsSent)
{
    // The flags are needed for the observer to log at all; without an entry the masking in the log
    // could not be checked.
    controller->arm().faultFlags = 2;
    controller->arm().stateReason = QStringLiteral("Bearer hunter2");
    QSignalSpy accepted(coordinator.get(), &ArmCommandCoordinator::stateFrameAccepted);
    QSignalSpy events(RobotTransportDiagnostics::events(), &RobotTransportDiagnostics::eventRecorded);
    const QJsonObject state = nextState();
    send(state);
    ASSERT_TRUE(waitForStateSeq(state.value("state_seq").toInteger()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateFrameEvents(events).size() == 1 && !logged.isEmpty(); }, kWaitMs));

    ASSERT_EQ(accepted.size(), 1);
    // The coordinator works on the real state, so its copy keeps the text unmasked.
    EXPECT_EQ(accepted.at(0).at(0).toJsonObject().value("state_reason").toString(), "Bearer hunter2");
    const QList<QVariant> recorded = stateFrameEvents(events).at(0);
    const QString frame = recorded.at(0).toJsonObject().value("payload").toObject().value("frame").toString();
    // The diagnostics hold the state twice, as frame text and as a decoded object, and both copies
    // have to be masked. The scheme word stays and only the token after it is replaced.
    EXPECT_FALSE(frame.contains("hunter2")) << frame.toStdString();
    EXPECT_TRUE(frame.contains("Bearer [REDACTED]")) << frame.toStdString();
    EXPECT_EQ(recorded.at(1).toJsonObject().value("state_reason").toString(), "Bearer [REDACTED]");
    ASSERT_EQ(logged.size(), 1);
    EXPECT_EQ(loggedDetail(logged.at(0), "state_reason").toJsonValue(), QJsonValue("Bearer [REDACTED]"));
}

TEST_F(StateFrameReadersTest, AnInnerFrameThatIsNotJsonReachesNoStateReader)
{
    QSignalSpy accepted(coordinator.get(), &ArmCommandCoordinator::stateFrameAccepted);
    QSignalSpy states(link.get(), &RobotCommunicator::stateReceived);
    QSignalSpy events(RobotTransportDiagnostics::events(), &RobotTransportDiagnostics::eventRecorded);
    const QJsonObject before = nextState();
    // Dropping the last character removes the closing brace of the inner frame. The envelope
    // around it remains valid JSON, so the failure comes at the second decoding step.
    controller->sendToBridge(compactText(
        {{"type", "state_frame"}, {"frame", compactText(before).chopped(1)}, {"bridge_connection_id", connectionId}}));
    // The good frame also serves as a marker: messages on one link arrive in order, so once its
    // number shows, the broken one has been through the readers and the counts below are final.
    const QJsonObject after = nextState();
    send(after);
    ASSERT_TRUE(waitForStateSeq(after.value("state_seq").toInteger()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return stateFrameEvents(events).size() == 2; }, kWaitMs));

    EXPECT_EQ(states.size(), 1) << "only the well-formed frame";
    EXPECT_EQ(accepted.size(), 1);
    // An event whose frame could not be decoded has an empty state beside it.
    EXPECT_TRUE(stateFrameEvents(events).at(0).at(1).toJsonObject().isEmpty());
    EXPECT_EQ(stateFrameEvents(events).at(0).at(0).toJsonObject().value("payload").toObject().value("frame"),
              QJsonValue(compactText(before).chopped(1)))
        << "the diagnostics still record what arrived";
}

TEST_F(StateFrameReadersTest, AFrameWithAFieldOfTheWrongTypeIsRefusedOnceWithItsWarning)
{
    // The lambda is called at once. It sends a good frame first, so the refusals below happen on a
    // link that already works.
    const qint64 acceptedSeq = [&] {
        const QJsonObject state = nextState();
        send(state);
        return state.value("state_seq").toInteger();
    }();
    ASSERT_TRUE(waitForStateSeq(acceptedSeq));
    // The two bad frames have different sequence numbers, so the second is not simply a repeat of
    // the first. If the good frame had number n, these are n+1 and n+2, and the next good one is
    // n+3.
    for (int repeat = 0; repeat < 2; ++repeat) {
        QJsonObject malformed = nextState();
        // Puts an object where the state has an array. The rest of the frame is left as it was, so
        // "joints" is the only field to complain about.
        malformed.insert("joints", QJsonObject{{"1", 0.5}});
        send(malformed);
    }
    const QString warning = QStringLiteral("状态帧字段类型错误，已丢弃该帧");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !warnings(warning).isEmpty(); }, kWaitMs));
    // A new position for joint 1 lets the last check tell the new frame's joints from those of the
    // first.
    controller->arm().joints[0].position = 0.17;
    const QJsonObject next = nextState();
    send(next);
    ASSERT_TRUE(waitForStateSeq(next.value("state_seq").toInteger()));

    EXPECT_EQ(warnings(warning), QStringList{"joints"}) << "logged once; the repeat is counted, not logged";
    EXPECT_DOUBLE_EQ(container->read(jointStatesByArmIdProvider).get(kArmId)->value(1).position(), 0.17)
        << "the next well-formed frame is taken";
}
