// Command dispatch of an arm's coordinator: one `send` from the call until its frame is handed to the
// operational link (a real WebSocket on 127.0.0.1), and until a controller on the other end has it. Each
// is set beside a bare `QWebSocket::sendTextMessage` of the same bytes to the same controller, measured in
// the same run: the counters give both medians and their ratio. Run the release build:
// build/release/bench/arm_command_bench

#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_owners.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

using namespace kestrix;

namespace {

const QString kSerial = QStringLiteral("KX6A-BENCH01");
const QString kRuntimeId = QStringLiteral("0123456789abcdef0123456789abcdef");

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The controller end of the link: accepts the session and every command.
class BenchController : public QObject {
public:
    BenchController()
    {
        _server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = _server.nextPendingConnection()) {
                socket->setParent(this);
                QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                                 [this, socket](const QString &text) { _answer(socket, text); });
            }
        });
    }

    quint16 port() const { return _server.serverPort(); }
    // Commands received ("api_request" frames).
    qint64 received() const { return _received; }
    const QString &lastCommand() const { return _lastCommand; }

private:
    void _answer(QWebSocket *socket, const QString &text)
    {
        const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString type = request.value(QStringLiteral("type")).toString();
        QJsonObject reply{{"request_id", request.value(QStringLiteral("request_id"))}, {"runtime_id", kRuntimeId}};
        if (type == u"session_open") {
            reply.insert("type", "session_result");
            reply.insert("result", "accepted");
            reply.insert("fence_confirmed", true);
            reply.insert("session_id", "bench-session");
            reply.insert("resume_secret", "bench-secret");
        } else if (type == u"api_request") {
            ++_received;
            _lastCommand = text;
            reply.insert("type", "api_result");
            reply.insert("result", "accepted");
            reply.insert("operation_id",
                         QJsonObject{{"runtime_id", kRuntimeId}, {"sequence", QString::number(++_operations)}});
        } else {
            return;
        }
        socket->sendTextMessage(compact(reply));
    }

    QWebSocketServer _server{QStringLiteral("bench-controller"), QWebSocketServer::NonSecureMode};
    qint64 _received = 0;
    QString _lastCommand;
    qint64 _operations = 0;
};

bool pumpUntil(const std::function<bool()> &condition)
{
    const QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return condition();
}

struct BenchArm {
    BenchController controller;
    std::unique_ptr<WsCommunicator> link;
    std::unique_ptr<ArmCommandCoordinator> coordinator;
    qint64 answered = 0;

    bool open()
    {
        link = std::make_unique<WsCommunicator>(QStringLiteral("127.0.0.1"), QString::number(controller.port()),
                                                kSerial, true);
        const SharedFuture<> ready = share(link->initialize());
        if (!pumpUntil([&ready] { return ready.isFinished(); }) || ready.hasError()) {
            return false;
        }
        ArmConnection::Fields fields;
        fields.serial = kSerial;
        fields.resource = QStringLiteral("arm/left");
        fields.runtimeId = kRuntimeId;
        fields.anchorId = QStringLiteral("anchor-1");
        fields.validForNs = 5'000'000'000;
        fields.discreteTargetTtlNs = 500'000'000;
        coordinator = std::make_unique<ArmCommandCoordinator>(
            link.get(), ArmConnection(fields), [] { return true; }, [this](const ArmCommandResult &) { ++answered; },
            ArmCommandCoordinator::FailureCallback());
        const SharedFuture<> session = coordinator->prepareSession();
        return pumpUntil([&session] { return session.isFinished(); }) && !session.hasError();
    }
};

const QJsonObject kGripperTarget{{"type", "set_gripper"}, {"target_pos", 0.02}};

double microsecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> samples)
{
    if (samples.empty()) {
        return 0;
    }
    const auto middle = samples.begin() + static_cast<std::ptrdiff_t>(samples.size() / 2);
    std::nth_element(samples.begin(), middle, samples.end());
    return *middle;
}

// The same work done by Qt alone: a client socket of its own on the same controller, sending the very
// bytes the coordinator wrote for the command.
struct BareClient {
    QWebSocket socket;
    QString frame;
    qint64 replies = 0;

    bool open(BenchArm &arm, const QString &owner)
    {
        arm.coordinator->send(kGripperTarget, owner);
        const qint64 answered = arm.answered + 1;
        if (!pumpUntil([&arm, answered] { return arm.answered >= answered; })) {
            return false;
        }
        frame = arm.controller.lastCommand();
        QObject::connect(&socket, &QWebSocket::textMessageReceived, [this] { ++replies; });
        socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(arm.controller.port())));
        return pumpUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }) && !frame.isEmpty();
    }
};

// Medians of the coordinator's path and of the bare send, sampled in turn within one run so that both
// see the same machine load; the benchmark's own time is the coordinator's.
struct PairedSamples {
    std::vector<double> path;
    std::vector<double> bare;

    void report(benchmark::State &state) const
    {
        const double pathMedian = median(path);
        const double bareMedian = median(bare);
        state.counters["path_median_us"] = pathMedian;
        state.counters["bare_median_us"] = bareMedian;
        state.counters["ratio"] = bareMedian > 0 ? pathMedian / bareMedian : 0;
    }
};

void BM_SendUntilFrameWritten(benchmark::State &state)
{
    BenchArm arm;
    BareClient bare;
    const QString owner = ArmCommandOwners::forFeature(QStringLiteral("manual_joint"));
    if (!arm.open() || !bare.open(arm, owner)) {
        state.SkipWithError("no loopback controller");
        return;
    }
    PairedSamples samples;
    for (auto _ : state) {
        const qint64 answered = arm.answered + 1;
        const auto start = std::chrono::steady_clock::now();
        const SharedFuture<ArmCommandResult> submitted = share(arm.coordinator->send(kGripperTarget, owner));
        if (!submitted.isFinished()) {
            pumpUntil([&submitted] { return submitted.isFinished(); });
        }
        const double path = microsecondsSince(start);
        pumpUntil([&arm, answered] { return arm.answered >= answered; });

        const qint64 replies = bare.replies + 1;
        const auto bareStart = std::chrono::steady_clock::now();
        bare.socket.sendTextMessage(bare.frame);
        const double bareTime = microsecondsSince(bareStart);
        pumpUntil([&bare, replies] { return bare.replies >= replies; });

        state.SetIterationTime(path / 1e6);
        samples.path.push_back(path);
        samples.bare.push_back(bareTime);
    }
    samples.report(state);
}
BENCHMARK(BM_SendUntilFrameWritten)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_SendUntilControllerHasTheFrame(benchmark::State &state)
{
    BenchArm arm;
    BareClient bare;
    const QString owner = ArmCommandOwners::forFeature(QStringLiteral("manual_joint"));
    if (!arm.open() || !bare.open(arm, owner)) {
        state.SkipWithError("no loopback controller");
        return;
    }
    PairedSamples samples;
    for (auto _ : state) {
        const qint64 received = arm.controller.received() + 1;
        const qint64 answered = arm.answered + 1;
        const auto start = std::chrono::steady_clock::now();
        arm.coordinator->send(kGripperTarget, owner);
        pumpUntil([&arm, received] { return arm.controller.received() >= received; });
        const double path = microsecondsSince(start);
        pumpUntil([&arm, answered] { return arm.answered >= answered; });

        const qint64 bareReceived = arm.controller.received() + 1;
        const qint64 replies = bare.replies + 1;
        const auto bareStart = std::chrono::steady_clock::now();
        bare.socket.sendTextMessage(bare.frame);
        pumpUntil([&arm, bareReceived] { return arm.controller.received() >= bareReceived; });
        const double bareTime = microsecondsSince(bareStart);
        pumpUntil([&bare, replies] { return bare.replies >= replies; });

        state.SetIterationTime(path / 1e6);
        samples.path.push_back(path);
        samples.bare.push_back(bareTime);
    }
    samples.report(state);
}
BENCHMARK(BM_SendUntilControllerHasTheFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}
