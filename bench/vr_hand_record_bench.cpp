// One VR hand record on the headset's frame-rate path: from `VrTeleoperationState::handleIncomingData`
// (routing, the hand pose written to the providers, the pose target computed against the grip's zero
// poses, the trigger step) until the arm's pose channel has handed the "move_once" to the arm's port.
// The port here answers at once, so the figure is VR's own work per frame. Beside it, in the same
// run, the bare library work the mapping cannot avoid: one quaternion product hand * zero⁻¹ * eef.
// Both are timed over batches; the counters give ns per record, ns per bare product and the ratio.
// Run the release build: build/release/bench/vr_hand_record_bench

#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/vr/vr_arm_port.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_providers.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_state.h"
#include "kestrix_gui_core/utils/quaternion_utils.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

using namespace kestrix;

namespace {

constexpr int kBatch = 256;

// An arm that takes every target at once and counts them.
class CountingArmPort : public VrArmPort {
public:
    qint64 targets = 0;

    QString toolId() const override { return QStringLiteral("gripper_standard"); }
    QCoro::Task<> publishTarget(QJsonObject command, ArmCommandCoordinator::TargetErrorCallback,
                                ArmCommandCoordinator::TargetResultCallback, QString,
                                ArmTargetPublishOptions options) override
    {
        if (options.isCurrentInput && options.isCurrentInput() && command.contains(QStringLiteral("target"))) {
            ++targets;
        }
        co_return;
    }
    QCoro::Task<ArmCommandResult> sendAndAwaitAnswer(QJsonObject, QString) override
    {
        co_return ArmCommandResult(QStringLiteral("hold"), ArmCommandResultType::accepted);
    }
    QCoro::Task<> stopAndHold() override { co_return; }
    QCoro::Task<bool> releaseOwner(QString) override { co_return true; }
    void reportInputRejection(const ArmCommandException &) override {}
};

QVariantMap handRecord(double x, bool grip, bool a)
{
    return {{"side", "right"},
            {"x", x},
            {"y", 0.01},
            {"z", 0.30},
            {"qw", 0.9239},
            {"qx", 0.0},
            {"qy", 0.0},
            {"qz", 0.3827},
            {"grip_axis", grip ? 1.0 : 0.0},
            {"trigger_axis", 0.0},
            {"gripper_hold", grip},
            {"a_pressed", a}};
}

double nanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_HandRecordUntilThePoseChannelSendsIt(benchmark::State &state)
{
    ProviderContainer container;
    ArmConnection::Fields fields;
    fields.serial = QStringLiteral("SN-BENCH");
    fields.toolId = QStringLiteral("gripper_standard");
    BySlot<ArmConnection> connections;
    connections.insert(ArmSlot::right, ArmConnection(fields));
    container.set(connectedArmsProvider, connections);
    container.set(activeArmSlotProvider, ArmSlot::right);
    BySlot<Pose> poses;
    poses.insert(ArmSlot::right, Pose(0.25, -0.05, 0.40, 1.0, 0.0, 0.0, 0.0));
    container.set(endEffectorPoseBySlotProvider, poses);

    const auto port = std::make_shared<CountingArmPort>();
    VrTeleoperationState::Options options;
    options.portForSlot = [port](ArmSlot) { return port; };
    VrTeleoperationState vr(container, options);
    container.set(vrGlobalEnabledProvider, true);
    vr.handleIncomingData(handRecord(0.10, false, true));
    vr.handleIncomingData(handRecord(0.10, true, false));
    QCoreApplication::processEvents();
    if (port->targets != 1) {
        state.SkipWithError("the grip press sent no target");
        return;
    }

    double x = 0.10;
    double recordNs = 0;
    double bareNs = 0;
    qint64 batches = 0;
    const Quat hand(0.0, 0.0, 0.3827, 0.9239);
    const Quat zero(0.0, 0.0, 0.0, 1.0);
    const Quat eef(0.0, 0.7071, 0.0, 0.7071);
    for (auto _ : state) {
        const qint64 before = port->targets;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            x = x > 0.2 ? 0.10 : x + 1e-4;
            vr.handleIncomingData(handRecord(x, true, false));
        }
        const double batchNs = nanosecondsSince(start);
        if (port->targets - before != kBatch) {
            state.SkipWithError("a record sent no target");
            return;
        }

        const auto bareStart = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            Quat product = hand * zero.inverse() * eef;
            benchmark::DoNotOptimize(product);
        }
        bareNs += nanosecondsSince(bareStart);
        recordNs += batchNs;
        ++batches;
        state.SetIterationTime(batchNs / 1e9);
    }
    const double perRecord = recordNs / double(batches * kBatch);
    const double perProduct = bareNs / double(batches * kBatch);
    state.counters["record_ns"] = perRecord;
    state.counters["bare_quat_ns"] = perProduct;
    state.counters["ratio"] = perProduct > 0 ? perRecord / perProduct : 0;
}
BENCHMARK(BM_HandRecordUntilThePoseChannelSendsIt)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}
