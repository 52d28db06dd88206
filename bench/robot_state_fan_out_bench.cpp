// One "full_arm_state" frame from the socket to the updated robot state providers: a real link
// over loopback, the state fan-out of the published arms and every provider write of an accepted
// frame, for one and for two connected arms. Counted per frame. And one frame from the link's text to
// the providers and the arm's coordinator, beside a bare parse of the same text in the same run, with
// and without the transport diagnostics and the log observers the application attaches. Run the
// release build: build/release/bench/robot_state_fan_out_bench --benchmark_repetitions=5
#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/app_command_log_observer.h"
#include "kestrix_gui_core/services/app_fault_log_observer.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

using namespace kestrix;

const QString kRuntimeId = QStringLiteral("0123456789abcdef0123456789abcdef");
const QString kEpoch = QStringLiteral("epoch-1");

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// A frame as a six-axis arm with a gripper streams it (about 2.9 KB): joints, tool, pose, execution and
// operation blocks, driver flags, controller diagnostics and a time anchor.
QString stateFrame(const QString &serial, const QString &bridgeId, qint64 seq)
{
    const QJsonObject operationId{{"runtime_id", kRuntimeId}, {"sequence", "1842"}};
    QJsonArray joints;
    for (int id = 1; id <= 6; ++id) {
        joints.append(QJsonObject{{"can_id", id},
                                  {"position", 0.123456789 * id},
                                  {"velocity", -0.0123 * id},
                                  {"torque", 1.2345 * id},
                                  {"enable", true},
                                  {"enabled", true},
                                  {"mode", 1},
                                  {"valid", true},
                                  {"name", QStringLiteral("joint%1").arg(id)},
                                  {"status", "ok"},
                                  {"sequence", seq},
                                  {"type", "joint"}});
    }
    const QJsonObject gripper{{"position", 0.0213}, {"velocity", 0.0}, {"torque", 0.35}, {"enable", true}, {"mode", 1}};
    QJsonObject endEffector = gripper;
    endEffector.insert("type", "gripper");
    endEffector.insert("can_id", 7);
    const QJsonObject state{
        {"type", "full_arm_state"},
        {"serial_number", serial},
        {"bridge_connection_id", bridgeId},
        {"runtime_id", kRuntimeId},
        {"state_epoch", kEpoch},
        {"state_seq", seq},
        {"operational", true},
        {"state_reason", ""},
        {"operational_detail", QJsonObject{{"fault_flags", 0}, {"feedback_fresh", true}, {"all_feedback_valid", true}}},
        {"execution", QJsonObject{{"stop_state", "UNKNOWN"}, {"enabled_state", "ALL_ENABLED"}}},
        {"driver", QJsonObject{{"fault_flags", 0}, {"active_fault_flags", 0}}},
        {"operation",
         QJsonObject{{"active", true},
                     {"active_operation", true},
                     {"operation_id", operationId},
                     {"state", "RUNNING"},
                     {"activity",
                      QJsonObject{{"arm", QJsonObject{{"active", true}, {"operation_id", operationId}}},
                                  {"end_effector", QJsonObject{{"active", false}, {"operation_id", QJsonValue()}}}}}}},
        {"feedback_age_ms", 1.84},
        {"feedback_age_ns", 1840000},
        {"joints", joints},
        {"gripper", gripper},
        {"end_effector", endEffector},
        {"eef_pose",
         QJsonObject{
             {"x", 0.3121}, {"y", -0.0412}, {"z", 0.4177}, {"qw", 0.7071}, {"qx", 0.0}, {"qy", 0.7071}, {"qz", 0.0}}},
        {"eef", QJsonObject{{"feedback", QJsonObject{{"valid", true}, {"enabled", true}, {"sequence", seq}}}}},
        {"diagnostics", QJsonArray{}},
        {"controller_diagnostics", QJsonArray{QJsonObject{{"code", "temp_ok"}, {"severity", "info"}, {"joint", 3}}}},
        {"anchor_id", "anchor-1"},
        {"device_t_anchor", qint64(1234567890123)},
        {"valid_for_ns", qint64(5000000000)},
    };
    return compact({{"type", "state_frame"},
                    {"frame", compact(state)},
                    {"bridge_connection_id", bridgeId},
                    {"bridge_session_id", "bridge-session-1"}});
}

struct BenchArm {
    ArmConnection connection;
    std::unique_ptr<WsCommunicator> link;
    QWebSocket *peer = nullptr;
};

ArmConnection connectionFor(ArmSlot slot)
{
    ArmConnection::Fields fields;
    fields.slot = slot;
    fields.ip = QStringLiteral("127.0.0.1");
    fields.serial = slot == ArmSlot::left ? QStringLiteral("KX6A-000001") : QStringLiteral("KX6A-000002");
    fields.displayName = fields.serial;
    fields.resource = QStringLiteral("arm/") + enumName(slot);
    fields.bridgeConnectionId = QStringLiteral("bridge-") + fields.serial;
    fields.stateEpoch = kEpoch;
    fields.stateSeq = 0;
    fields.armId = QStringLiteral("arm-") + enumName(slot);
    fields.runtimeId = kRuntimeId;
    return ArmConnection(fields);
}

void publish(ProviderContainer &container, const BenchArm &arm)
{
    const ArmConnection &connection = arm.connection;
    RobotCommunicator *link = arm.link.get();
    container.set(activeArmSlotProvider, connection.slot());
    container.set(connectedArmsProvider, container.read(connectedArmsProvider).with(connection.slot(), connection));
    container.set(connectedArmInstancesProvider,
                  container.read(connectedArmInstancesProvider).with(connection.armId(), connection));
    container.set(activeArmIdProvider, std::optional<QString>(connection.armId()));
    container.set(communicatorBySlotProvider, container.read(communicatorBySlotProvider).with(connection.slot(), link));
    container.set(communicatorByArmIdProvider,
                  container.read(communicatorByArmIdProvider).with(connection.armId(), link));
    container.set(communicatorProvider, link);
}

qint64 acceptedSeq(ProviderContainer &container, const QString &armId)
{
    const std::optional<ArmSessionStatus> status = container.read(armSessionStatusByArmIdProvider).get(armId);
    return status ? status->stateSeq() : -1;
}

void BM_FrameFromSocketToProviders(benchmark::State &state)
{
    const int armCount = int(state.range(0));
    constexpr int kBatch = 200;
    QWebSocketServer server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode);
    server.listen(QHostAddress::LocalHost, 0);
    std::vector<QWebSocket *> pending;
    QObject::connect(&server, &QWebSocketServer::newConnection,
                     [&] { pending.push_back(server.nextPendingConnection()); });

    ProviderContainer container;
    std::vector<BenchArm> arms;
    for (int index = 0; index < armCount; ++index) {
        BenchArm arm{connectionFor(index == 0 ? ArmSlot::left : ArmSlot::right), nullptr, nullptr};
        arm.link = std::make_unique<WsCommunicator>(QStringLiteral("127.0.0.1"), QString::number(server.serverPort()),
                                                    arm.connection.serial(), false);
        QEventLoop waitOpen;
        QObject::connect(arm.link.get(), &WsCommunicator::readinessSettled, &waitOpen, &QEventLoop::quit);
        QTimer::singleShot(5000, &waitOpen, &QEventLoop::quit);
        waitOpen.exec();
        while (pending.size() < size_t(index + 1)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        arm.peer = pending.back();
        publish(container, arm);
        arms.push_back(std::move(arm));
    }
    const ProviderSubscription fanOut = container.listen(robotStateListenerProvider, [](int) {});

    qint64 seq = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<QStringList> batches(arms.size());
        for (size_t index = 0; index < arms.size(); ++index) {
            for (int frame = 1; frame <= kBatch; ++frame) {
                batches[index] << stateFrame(arms[index].connection.serial(),
                                             arms[index].connection.bridgeConnectionId(), seq + frame);
            }
        }
        seq += kBatch;
        state.ResumeTiming();
        for (int frame = 0; frame < kBatch; ++frame) {
            for (size_t index = 0; index < arms.size(); ++index) {
                arms[index].peer->sendTextMessage(batches[index].at(frame));
            }
        }
        for (const BenchArm &arm : arms) {
            while (acceptedSeq(container, arm.connection.armId()) < seq) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatch * armCount);
    for (BenchArm &arm : arms) {
        arm.peer->abort();
    }
}
BENCHMARK(BM_FrameFromSocketToProviders)->Arg(1)->Arg(2)->ArgName("arms")->Unit(benchmark::kMillisecond);

// A link without a socket: the text of a frame enters where the socket's would and reaches the readers
// the way every link hands it on.
class TextLink final : public RobotCommunicator {
public:
    using RobotCommunicator::initialize;
    using RobotCommunicator::startHeartbeat;

    QCoro::Task<void> sendRawText(const QString &) override { co_return; }
    QCoro::Task<void> initialize(std::chrono::milliseconds) override { co_return; }
    void startHeartbeat(std::function<void(const RobotLatency &)>) override {}
    void stopHeartbeat() override {}
    QCoro::Task<void> dispose() override { co_return; }
    bool hasRawStreamEnded() const override { return false; }

    void receive(const QString &text) { deliverFrame(text, kLink); }

private:
    const QUrl kLink{QStringLiteral("ws://127.0.0.1:1")};
};

double nanosSince(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end)
{
    return double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
}

// Per frame: a bare QJsonDocument::fromJson of the frame's UTF-8 text, then the same text through the
// link to the state providers and the coordinator (and, with observers, the transport event to the
// fault and command log observers). Only the second part is the benchmark's time; the counters give
// both and their ratio.
void BM_StateFrameTextToProviders(benchmark::State &state)
{
    const bool observed = state.range(0) != 0;
    ProviderContainer container;
    BenchArm arm{connectionFor(ArmSlot::left), nullptr, nullptr};
    TextLink link;
    const ArmConnection &connection = arm.connection;
    container.set(activeArmSlotProvider, connection.slot());
    container.set(connectedArmsProvider, container.read(connectedArmsProvider).with(connection.slot(), connection));
    container.set(connectedArmInstancesProvider,
                  container.read(connectedArmInstancesProvider).with(connection.armId(), connection));
    container.set(activeArmIdProvider, std::optional<QString>(connection.armId()));
    container.set(communicatorByArmIdProvider,
                  container.read(communicatorByArmIdProvider).with(connection.armId(), &link));
    const ProviderSubscription fanOut = container.listen(robotStateListenerProvider, [](int) {});
    ArmCommandCoordinator coordinator(&link, connection, [] { return true; });
    std::unique_ptr<AppLogObserver> faults;
    std::unique_ptr<AppLogObserver> commands;
    if (observed) {
        const AppLogObserverCallback ignore = [](AppLogLevel, const QString &, const AppLogDetailsInput &) {};
        faults = std::make_unique<AppFaultLogObserver>(ignore);
        commands = std::make_unique<AppCommandLogObserver>(ignore);
    }

    constexpr int kPool = 256;
    QStringList texts;
    QList<QByteArray> utf8;
    qint64 seq = 0;
    double bareNanos = 0;
    double pathNanos = 0;
    for (auto _ : state) {
        if (texts.isEmpty()) {
            for (int index = 0; index < kPool; ++index) {
                texts << stateFrame(connection.serial(), connection.bridgeConnectionId(), seq + kPool - index);
                utf8 << texts.last().toUtf8();
            }
            seq += kPool;
        }
        const QString text = texts.takeLast();
        const QByteArray bytes = utf8.takeLast();
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes));
        const auto parsed = std::chrono::steady_clock::now();
        link.receive(text);
        QCoreApplication::sendPostedEvents();
        const auto delivered = std::chrono::steady_clock::now();
        bareNanos += nanosSince(start, parsed);
        pathNanos += nanosSince(parsed, delivered);
        state.SetIterationTime(nanosSince(parsed, delivered) / 1e9);
    }
    if (acceptedSeq(container, connection.armId()) != seq - texts.size()) {
        state.SkipWithError("a frame did not reach the providers");
        return;
    }
    const double frames = double(state.iterations());
    state.counters["bare_parse_us"] = bareNanos / frames / 1000;
    state.counters["text_to_providers_us"] = pathNanos / frames / 1000;
    state.counters["ratio"] = pathNanos / bareNanos;
}
BENCHMARK(BM_StateFrameTextToProviders)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("observers")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}
