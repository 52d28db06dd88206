/*
 * Sets up both ends of a command link in one process: a small WebSocket controller that accepts
 * what it is sent, and an arm whose coordinator talks to it. Opening the arm connects the link,
 * opens the session and then publishes the coordinator in a provider container, each step needing
 * the one before. The controller's handlers run from the event loop of its thread, so a benchmark
 * has to turn that loop for commands to be counted and answered. Counters and the last arrival
 * time on the controller then show when a command got there.
 */
#pragma once

// A controller end of an operational link on 127.0.0.1 and an arm whose coordinator holds an open session on it,
// for benchmarks that measure a command from its cause until the controller has the frame.

#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kestrix::bench {

inline const QString kSerial = QStringLiteral("KX6A-BENCH01");
// Used both in the controller's replies and in the arm's connection fields, so the two ends name
// the same runtime.
inline const QString kRuntimeId = QStringLiteral("0123456789abcdef0123456789abcdef");

inline QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The controller end of the link: accepts the session and every command, and counts the commands (with the
// last one's text) and the moves (with the last one's params).
class BenchController : public QObject {
public:
    BenchController()
    {
        // Port 0 lets the system pick a free port, which port() then reports, so runs side by side
        // do not collide.
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QWebSocketServer::newConnection, this, [this] {
            // Takes every waiting connection, since more than one may be queued by the time the
            // handler runs.
            while (QWebSocket *socket = _server.nextPendingConnection()) {
                // The socket would otherwise belong to the server object; as a child of the
                // controller it lives until the controller is destroyed.
                socket->setParent(this);
                QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                                 [this, socket](const QString &text) { _answer(socket, text); });
            }
        });
    }

    quint16 port() const { return _server.serverPort(); }
    // Commands received ("api_request" frames), and when the last one reached this controller's handler.
    qint64 received() const { return _received; }
    // Holds the clock's epoch until the first command arrives, so check received() before using
    // it.
    std::chrono::steady_clock::time_point lastArrival() const { return _lastArrival; }
    const QString &lastCommand() const { return _lastCommand; }
    qint64 moves() const { return _moves; }
    const QJsonObject &lastMove() const { return _lastMove; }

private:
    void _answer(QWebSocket *socket, const QString &text)
    {
        // Taken before the frame is read: from here on the time is the controller's, the same for any sender.
        const auto arrival = std::chrono::steady_clock::now();
        // Text that is not a JSON object gives an empty object, hence an empty type, and ends in
        // the branch that sends no reply.
        const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = request.value(QStringLiteral("type")).toString();
        // The request id is echoed so that the sender can match the reply to its request.
        QJsonObject reply{{"request_id", request.value(QStringLiteral("request_id"))}, {"runtime_id", kRuntimeId}};
        if (type == u"session_open") {
            reply.insert("type", "session_result");
            reply.insert("result", "accepted");
            reply.insert("fence_confirmed", true);
            reply.insert("session_id", "bench-session");
            reply.insert("resume_secret", "bench-secret");
        } else if (type == u"api_request") {
            // Counters and the saved command are updated before the reply goes out, so whoever
            // sees the reply finds them current. Session requests do not count.
            ++_received;
            _lastArrival = arrival;
            _lastCommand = text;
            // A move counts in both totals: after two "move_once" requests and one other,
            // received() is 3 and moves() is 2.
            if (request.value(QStringLiteral("method")).toString() == u"move_once") {
                ++_moves;
                _lastMove = request.value(QStringLiteral("params")).toObject();
            }
            reply.insert("type", "api_result");
            reply.insert("result", "accepted");
            // Each command gets its own operation number, raised before use and sent as a string:
            // the first is "1", the second "2".
            reply.insert("operation_id",
                         QJsonObject{{"runtime_id", kRuntimeId}, {"sequence", QString::number(++_operations)}});
        } else {
            return;
        }
        socket->sendTextMessage(compact(reply));
    }

    QWebSocketServer _server{QStringLiteral("bench-controller"), QWebSocketServer::NonSecureMode};
    qint64 _received = 0;
    std::chrono::steady_clock::time_point _lastArrival;
    QString _lastCommand;
    qint64 _moves = 0;
    QJsonObject _lastMove;
    qint64 _operations = 0;
};

// Turns the event loop until the condition holds or five seconds have passed. A condition that
// already holds returns true without processing events, and the last check still accepts one that
// came true in the final turn.
inline bool pumpUntil(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return condition();
}

inline double microsecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// The result is signed: an end before the start gives a negative number, for example an arrival
// left over from an earlier command.
inline double microsecondsBetween(std::chrono::steady_clock::time_point start,
                                  std::chrono::steady_clock::time_point end)
{
    return std::chrono::duration<double, std::micro>(end - start).count();
}

// Takes the samples by value because nth_element reorders them. With an even count it returns the
// upper of the two middle values, not their mean: 4, 1, 3, 2 gives index 2, so 3. No samples gives
// 0.
inline double median(std::vector<double> samples)
{
    if (samples.empty()) {
        return 0;
    }
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

// An arm whose coordinator holds an open session on the bench controller, published as the active arm
// of a container with a known end-effector pose; `answered` counts the controller's accepted results.
struct BenchArm {
    // Members are destroyed in reverse order, so keep this one: the container holds a raw pointer
    // to the coordinator, which was given a raw pointer to the link, which connects to the
    // controller.
    BenchController controller;
    std::unique_ptr<WsCommunicator> link;
    std::unique_ptr<ArmCommandCoordinator> coordinator;
    std::unique_ptr<ProviderContainer> container;
    qint64 answered = 0;

    // Returns false when the link or the session fails or takes longer than five seconds. Members
    // made up to then stay set, but the container is still null, so use it only after true.
    bool open()
    {
        link = std::make_unique<WsCommunicator>(QStringLiteral("127.0.0.1"), QString::number(controller.port()),
                                                kSerial, true);
        const SharedFuture<> ready = share(link->initialize());
        // The timeout is tested first, so the error state is read only from a finished future.
        if (!pumpUntil([&ready] { return ready.isFinished(); }) || ready.hasError()) {
            return false;
        }
        ArmConnection::Fields fields;
        fields.serial = kSerial;
        fields.resource = QStringLiteral("arm/left");
        fields.runtimeId = kRuntimeId;
        fields.anchorId = QStringLiteral("anchor-1");
        // Times are in nanoseconds: the anchor is valid for 5 s, a discrete target for 500 ms and
        // a streamed one for 200 ms.
        fields.validForNs = 5'000'000'000;
        fields.discreteTargetTtlNs = 500'000'000;
        fields.streamTargetTtlNs = 200'000'000;
        fields.tfLimitsContract = QStringLiteral("kestrix.tf_limits.v1");
        fields.toolId = QStringLiteral("gripper_standard");
        fields.cartesianLimits = {{"max_vel", 0.5},   {"max_acc", 1.0},   {"max_jerk", 5.0},
                                  {"max_omega", 1.0}, {"max_alpha", 2.0}, {"max_beta", 10.0}};
        // The result callback captures this object, which therefore has to stay in place while the
        // coordinator lives.
        coordinator = std::make_unique<ArmCommandCoordinator>(
            link.get(), ArmConnection(fields), [] { return true; }, [this](const ArmCommandResult &) { ++answered; },
            ArmCommandCoordinator::FailureCallback());
        const SharedFuture<> session = coordinator->prepareSession();
        // The session result comes from the controller in this same process, so the loop must turn
        // here; blocking on the future would keep the controller from answering.
        if (!pumpUntil([&session] { return session.isFinished(); }) || session.hasError()) {
            return false;
        }
        std::vector<ProviderOverride> overrides;
        // Code that reads the active coordinator through this container gets the one above. The
        // provider holds only the pointer; ownership stays with the member.
        overrides.push_back(ProviderOverride::withValue<ArmCommandCoordinator *>(activeArmCommandCoordinatorProvider,
                                                                                 coordinator.get()));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        container->set(endEffectorPoseProvider, std::optional<Pose>(Pose(0.3, 0.0, 0.4, 1.0, 0.0, 0.0, 0.0)));
        return true;
    }
};

} // namespace kestrix::bench
