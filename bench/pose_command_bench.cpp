// One slider event of the pose page, from the call until a controller on the other end of the
// operational link (a real WebSocket on 127.0.0.1) has the "move_once" frame: the target resolved, the
// limits built and published through the page's target session. Beside it, measured in the same run,
// a bare `ArmTargetSession::publish` of the same target and requirements on the same coordinator: the
// counters give both medians and their ratio. Run the release build:
// build/release/bench/pose_command_bench

#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/pose/pose_control_screen.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/arm_command_coordinator_providers.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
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

// The controller end of the link: accepts the session and every command, and counts the moves with
// the last one's params.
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
    qint64 moves() const { return _moves; }
    const QJsonObject &lastMove() const { return _lastMove; }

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
            if (request.value(QStringLiteral("method")).toString() == u"move_once") {
                ++_moves;
                _lastMove = request.value(QStringLiteral("params")).toObject();
            }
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
    qint64 _moves = 0;
    QJsonObject _lastMove;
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

// An arm whose coordinator holds an open session on the bench controller, published as the active arm
// of a container with a known end-effector pose.
struct BenchArm {
    BenchController controller;
    std::unique_ptr<WsCommunicator> link;
    std::unique_ptr<ArmCommandCoordinator> coordinator;
    std::unique_ptr<ProviderContainer> container;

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
        fields.streamTargetTtlNs = 200'000'000;
        fields.tfLimitsContract = QStringLiteral("kestrix.tf_limits.v1");
        fields.toolId = QStringLiteral("gripper_standard");
        coordinator = std::make_unique<ArmCommandCoordinator>(
            link.get(), ArmConnection(fields), [] { return true; }, [](const ArmCommandResult &) {},
            ArmCommandCoordinator::FailureCallback());
        const SharedFuture<> session = coordinator->prepareSession();
        if (!pumpUntil([&session] { return session.isFinished(); }) || session.hasError()) {
            return false;
        }
        std::vector<ProviderOverride> overrides;
        overrides.push_back(ProviderOverride::withValue<ArmCommandCoordinator *>(activeArmCommandCoordinatorProvider,
                                                                                 coordinator.get()));
        container = std::make_unique<ProviderContainer>(std::move(overrides));
        container->set(endEffectorPoseProvider, std::optional<Pose>(Pose(0.3, 0.0, 0.4, 1.0, 0.0, 0.0, 0.0)));
        return true;
    }
};

void BM_SliderEventUntilControllerHasTheMove(benchmark::State &state)
{
    BenchArm arm;
    if (!arm.open()) {
        state.SkipWithError("no loopback controller");
        return;
    }
    PoseControlScreenState page(*arm.container, Clock::system());
    // The bare path streams on a session of its own under another owner, with what the page sent.
    page.changeAxis(0, 0.2);
    if (!pumpUntil([&arm] { return arm.controller.moves() >= 1; })) {
        state.SkipWithError("the page sent nothing");
        return;
    }
    const QJsonObject requirements = arm.controller.lastMove().value("requirements").toObject();
    QJsonObject target = arm.controller.lastMove().value("target").toObject();
    ArmTargetSession bare(arm.coordinator.get(), ArmCommandOwners::forFeature(QStringLiteral("bench_bare")),
                          requirements);
    std::vector<double> pagePath;
    std::vector<double> barePath;
    double x = 0.2;
    for (auto _ : state) {
        // Each event a new place, so that no target repeats the one before.
        x = x > 0.4 ? 0.2 : x + 0.001;
        const qint64 before = arm.controller.moves();
        const auto start = std::chrono::steady_clock::now();
        page.changeAxis(0, x);
        pumpUntil([&arm, before] { return arm.controller.moves() > before; });
        const double pageTime = microsecondsSince(start);

        target.insert("position_m", QJsonArray{x, 0.0, 0.4 + 1e-6});
        const qint64 bareBefore = arm.controller.moves();
        const auto bareStart = std::chrono::steady_clock::now();
        startGuarded(bare.publish(target, {}, requirements));
        pumpUntil([&arm, bareBefore] { return arm.controller.moves() > bareBefore; });
        const double bareTime = microsecondsSince(bareStart);

        state.SetIterationTime(pageTime / 1e6);
        pagePath.push_back(pageTime);
        barePath.push_back(bareTime);
    }
    const double pageMedian = median(pagePath);
    const double bareMedian = median(barePath);
    state.counters["page_median_us"] = pageMedian;
    state.counters["bare_median_us"] = bareMedian;
    state.counters["ratio"] = bareMedian > 0 ? pageMedian / bareMedian : 0;
}
BENCHMARK(BM_SliderEventUntilControllerHasTheMove)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}
