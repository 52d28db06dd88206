#pragma once

#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_stop_evidence.h"
#include "kestrix_gui_core/utils/shared_future.h"
#include "support/event_loop_wait.h"
#include "support/fake_controller.h"
#include "support/json_key_order.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrix {

// Reaches the coordinator's private steps that no public operation exposes yet (the terminal
// command path behind sequences and parking, the result parser, the failure reporter, the state
// tests of stopping).
class ArmCommandCoordinatorTestPeer {
public:
    static QCoro::Task<ArmCommandResult> sendTerminalCommand(ArmCommandCoordinator &coordinator, QJsonObject command,
                                                             std::chrono::milliseconds limit, QString owner)
    {
        const qint64 revision = ++coordinator._feedbackRevision;
        ArmWireCommand frozen = ArmCommandWire::fromCallerCommand(std::move(command));
        coordinator._freezeDiscreteTarget(frozen);
        return coordinator._sendTerminalCommand(false, std::move(frozen), limit, revision, owner,
                                                coordinator._ownerGeneration(owner), coordinator._runtimeEpoch);
    }

    static ArmCommandResult parseCommandResult(const ArmCommandCoordinator &coordinator, const QJsonObject &reply)
    {
        return coordinator._parseCommandResult(reply);
    }

    static void rethrowCommandError(ArmCommandCoordinator &coordinator, const ArmCommandException &error,
                                    std::optional<qint64> revision)
    {
        coordinator._rethrowCommandError(std::make_exception_ptr(error), revision);
    }

    static qint64 feedbackRevision(const ArmCommandCoordinator &coordinator) { return coordinator._feedbackRevision; }
    static bool motionTargetActive(const ArmCommandCoordinator &coordinator) { return coordinator._motionTargetActive; }
    static qint64 runtimeEpoch(const ArmCommandCoordinator &coordinator) { return coordinator._runtimeEpoch; }
    // Moves on each time the owner is released; equal values mean the owner kept the arm in between.
    static qint64 ownerGeneration(ArmCommandCoordinator &coordinator, const QString &owner)
    {
        return coordinator._ownerGeneration(owner);
    }

    static bool shutdownFeedbackValid(const ArmCommandCoordinator &coordinator, const QJsonObject &state, qint64 after)
    {
        return coordinator._shutdownFeedbackValid(state, after);
    }
    // What a failed stop-and-disable that lets the arm go leaves behind: the fence up and a late
    // confirmation awaited after this state sequence.
    static void awaitLateDisable(ArmCommandCoordinator &coordinator, qint64 afterStateSeq)
    {
        coordinator._quiescing = true;
        coordinator._keepQuiesced = false;
        coordinator._shutdownStateSeq = afterStateSeq;
    }
    static bool isQuiescing(const ArmCommandCoordinator &coordinator) { return coordinator._quiescing; }

    static bool shutdownStopConfirmed(const QJsonObject &state) { return ArmStopEvidence::stopConfirmed(state); }
    static bool shutdownEndEffectorDisabled(const QJsonObject &state)
    {
        return ArmStopEvidence::endEffectorDisabled(state);
    }
};

namespace testing {

using namespace std::chrono_literals;

// Waits on the event loop until the condition holds or the limit passes.
inline bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = 5000ms)
{
    return waitOnEventLoop(condition, limit);
}

// The outcome of a shared result, awaited on the event loop for at most `limit`; a result that does
// not come in time fails the test (and throws, so the test stops there).
template <typename T> T awaitWithin(const SharedFuture<T> &future, std::chrono::milliseconds limit = 5000ms)
{
    if (!waitUntil([&future] { return future.isFinished(); }, limit)) {
        ADD_FAILURE() << "no outcome within " << limit.count() << " ms";
        throw std::runtime_error("no outcome in time");
    }
    return future.result();
}

template <typename T> T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = 5000ms)
{
    return awaitWithin(share(std::move(task)), limit);
}

// The command failure a shared result ends with; a success fails the test.
template <typename T>
ArmCommandException failureOf(const SharedFuture<T> &future, std::chrono::milliseconds limit = 5000ms)
{
    try {
        awaitWithin(future, limit);
    } catch (const ArmCommandException &error) {
        return error;
    } catch (const std::exception &error) {
        ADD_FAILURE() << "failed with another error: " << error.what();
        return ArmCommandException(QStringLiteral("unexpected_error"));
    }
    ADD_FAILURE() << "expected a failure, but the result succeeded";
    return ArmCommandException(QStringLiteral("unexpected_success"));
}

template <typename T> ArmCommandException failureOfTask(QCoro::Task<T> task, std::chrono::milliseconds limit = 5000ms)
{
    return failureOf(share(std::move(task)), limit);
}

// A joint target the fake arm accepts.
inline QJsonObject jointMove()
{
    return {{"type", "move_once"},
            {"target", QJsonObject{{"type", "JOINT"}, {"q_rad", QJsonArray{0.1, 0.2, 0.3, 0.0, 0.0, 0.0}}}},
            {"requirements", QJsonObject{{"path", "JOINT"}, {"mode", 1}}}};
}

// A link whose writes can be held back, standing in for a socket that is slow to take a frame. Reads
// and everything else go to the real link underneath.
class GatedLink : public RobotCommunicator {
public:
    explicit GatedLink(RobotCommunicator *inner) : _inner(inner)
    {
        connect(inner, &RobotCommunicator::rawMessageReceived, this, &RobotCommunicator::rawMessageReceived);
        connect(inner, &RobotCommunicator::messageReceived, this, &RobotCommunicator::messageReceived);
        connect(inner, &RobotCommunicator::stateReceived, this, &RobotCommunicator::stateReceived);
        connect(inner, &RobotCommunicator::rawStreamFailed, this, &RobotCommunicator::rawStreamFailed);
        connect(inner, &RobotCommunicator::rawStreamEnded, this, &RobotCommunicator::rawStreamEnded);
    }

    void hold() { _gate = SharedPromise<>(); }
    void release() { _gate.complete(); }
    // Writes fail as a link that is no longer ready fails them.
    void refuseWrites(bool refused) { _refused = refused; }

    QCoro::Task<void> sendRawText(const QString &text) override
    {
        const QString frame = text;
        const SharedFuture<> gate = _gate.future();
        co_await gate;
        if (_refused) {
            throw RobotLinkStateException(QStringLiteral("transport_not_ready"));
        }
        QCoro::Task<void> write = _inner->sendRawText(frame);
        co_await write;
    }
    using RobotCommunicator::initialize;
    QCoro::Task<void> initialize(std::chrono::milliseconds timeout) override { return _inner->initialize(timeout); }
    void startHeartbeat(std::function<void(const RobotLatency &)> sink) override
    {
        _inner->startHeartbeat(std::move(sink));
    }
    void stopHeartbeat() override { _inner->stopHeartbeat(); }
    QCoro::Task<void> dispose() override { return _inner->dispose(); }
    bool hasRawStreamEnded() const override { return _inner->hasRawStreamEnded(); }

private:
    RobotCommunicator *_inner;
    bool _refused = false;
    SharedPromise<> _gate = [] {
        SharedPromise<> open;
        open.complete();
        return open;
    }();
};

// One arm of a fake controller on 127.0.0.1, its operational link and a coordinator on that link
// with shortened waits. The callbacks' calls are collected for the tests.
class CoordinatorTest : public ::testing::Test {
protected:
    static ArmCommandCoordinator::Timings fastTimings()
    {
        ArmCommandCoordinator::Timings timings;
        timings.replyTimeout = 400ms;
        timings.sessionRetryDelay = 150ms;
        timings.operationPollInterval = 20ms;
        timings.operationWaitLimit = 1500ms;
        timings.shutdownFeedbackLimit = 1500ms;
        return timings;
    }

    void SetUp() override
    {
        FakeController::Options options;
        options.gatewayPort = 0;
        fake = std::make_unique<FakeController>(options);
        ASSERT_TRUE(fake->start()) << fake->errorString().toStdString();
        link = openLink();
        ASSERT_NE(link, nullptr);
        coordinator = makeCoordinator(connection());
    }

    void TearDown() override
    {
        coordinator.reset();
        EXPECT_TRUE(fake->contractViolations().isEmpty())
            << fake->contractViolations().join(QStringLiteral("\n")).toStdString();
    }

    std::unique_ptr<WsCommunicator> openLink()
    {
        const int linksBefore = fake->bridgeLinkCount();
        auto opened = std::make_unique<WsCommunicator>(QStringLiteral("127.0.0.1"), QString::number(fake->bridgePort()),
                                                       fake->options().serial, true);
        awaitTask(opened->initialize());
        if (!waitUntil([&] { return fake->bridgeLinkCount() > linksBefore && !fake->lastConnectionId().isEmpty(); })) {
            ADD_FAILURE() << "the fake controller never saw the link";
            return nullptr;
        }
        return opened;
    }

    // The arm record the connect flow would publish for the fake arm.
    ArmConnection connection(const std::function<void(ArmConnection::Fields &)> &adjust = {}) const
    {
        ArmConnection::Fields fields;
        fields.ip = QStringLiteral("127.0.0.1");
        fields.serial = fake->options().serial;
        fields.wsPort = fake->bridgePort();
        fields.displayName = fields.serial;
        fields.resource = fake->options().resource;
        fields.bridgeConnectionId = fake->lastConnectionId();
        fields.stateEpoch = fake->stateEpoch();
        fields.armId = fake->options().armId;
        fields.tfLimitsContract = QStringLiteral("kestrix.tf_limits.v1");
        fields.runtimeId = fake->runtimeId();
        fields.anchorId = fake->anchorId();
        fields.deviceTAnchor = 1'000'000'000;
        fields.validForNs = 5'000'000'000;
        fields.discreteTargetTtlNs = 500'000'000;
        fields.streamTargetTtlNs = 200'000'000;
        if (adjust) {
            adjust(fields);
        }
        return ArmConnection(fields);
    }

    std::unique_ptr<ArmCommandCoordinator> makeCoordinator(ArmConnection record, RobotCommunicator *onLink = nullptr)
    {
        return std::make_unique<ArmCommandCoordinator>(
            onLink ? onLink : link.get(), std::move(record), [this] { return armReady; },
            [this](const ArmCommandResult &result) { accepted.push_back(result); },
            [this](const ArmCommandException &error) { failures.push_back(error.code()); }, fastTimings());
    }

    void openSession() { awaitWithin(coordinator->prepareSession()); }

    QList<QString> framesOfType(const QString &type) const
    {
        QList<QString> frames;
        for (const QString &frame : fake->bridgeFrames()) {
            if (QJsonDocument::fromJson(frame.toUtf8()).object().value(QStringLiteral("type")).toString() == type) {
                frames.append(frame);
            }
        }
        return frames;
    }

    QList<QJsonObject> requestsFor(const QString &method) const
    {
        QList<QJsonObject> requests;
        for (const QJsonObject &request : fake->bridgeRequests(QStringLiteral("api_request"))) {
            if (request.value(QStringLiteral("method")).toString() == method) {
                requests.append(request);
            }
        }
        return requests;
    }

    // The newest request of the method once the fake holds `count` of them.
    QJsonObject awaitRequest(const QString &method, qsizetype count = 1) const
    {
        if (!waitUntil([&] { return requestsFor(method).size() >= count; })) {
            ADD_FAILURE() << "no " << count << " " << method.toStdString() << " requests reached the fake";
            throw std::runtime_error("request missing");
        }
        return requestsFor(method).last();
    }

    static QJsonObject objectOf(const QString &frame) { return QJsonDocument::fromJson(frame.toUtf8()).object(); }

    std::unique_ptr<FakeController> fake;
    std::unique_ptr<WsCommunicator> link;
    std::unique_ptr<ArmCommandCoordinator> coordinator;
    bool armReady = true;
    std::vector<ArmCommandResult> accepted;
    std::vector<QString> failures;
};

} // namespace testing

} // namespace kestrix
