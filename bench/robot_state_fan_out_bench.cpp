// One "full_arm_state" frame from the socket to the updated robot state providers: a real link
// over loopback, the state fan-out of the published arms and every provider write of an accepted
// frame, for one and for two connected arms. Counted per frame. Run the release build:
// build/release/bench/robot_state_fan_out_bench
#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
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

// A frame as a six-axis arm with a gripper streams it.
QString stateFrame(const QString &serial, const QString &bridgeId, qint64 seq)
{
    QJsonArray joints;
    for (int id = 1; id <= 6; ++id) {
        joints.append(QJsonObject{{"can_id", id},
                                  {"position", 0.123456789 * id},
                                  {"velocity", -0.0123 * id},
                                  {"torque", 1.2345 * id},
                                  {"enable", true},
                                  {"mode", 1},
                                  {"valid", true}});
    }
    QJsonObject endEffector{{"position", 0.0213}, {"velocity", 0.0}, {"torque", 0.35},
                            {"enable", true},     {"mode", 1},       {"type", "gripper"}};
    const QJsonObject state{
        {"type", "full_arm_state"},
        {"serial_number", serial},
        {"runtime_id", kRuntimeId},
        {"state_epoch", kEpoch},
        {"state_seq", seq},
        {"operational", true},
        {"operational_detail", QJsonObject{{"fault_flags", 0}, {"feedback_fresh", true}, {"all_feedback_valid", true}}},
        {"execution", QJsonObject{{"stop_state", "UNKNOWN"}, {"enabled_state", "ALL_ENABLED"}}},
        {"driver", QJsonObject{{"fault_flags", 0}, {"active_fault_flags", 0}}},
        {"feedback_age_ms", 1.84},
        {"joints", joints},
        {"end_effector", endEffector},
        {"eef_pose",
         QJsonObject{
             {"x", 0.3121}, {"y", -0.0412}, {"z", 0.4177}, {"qw", 0.7071}, {"qx", 0.0}, {"qy", 0.7071}, {"qz", 0.0}}},
        {"diagnostics", QJsonArray{}},
        {"controller_diagnostics", QJsonArray{QJsonObject{{"code", "temp_ok"}, {"severity", "info"}}}},
    };
    return compact({{"type", "state_frame"}, {"frame", compact(state)}, {"bridge_connection_id", bridgeId}});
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

} // namespace

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}
