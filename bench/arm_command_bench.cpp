// Command dispatch of an arm's coordinator: one `send` from the call until its frame is handed to the
// operational link (a real WebSocket on 127.0.0.1), and until a controller on the other end has it. Each
// is set beside a bare `QWebSocket::sendTextMessage` of the same bytes to the same controller, measured in
// the same run: the counters give both medians and their ratio. "Has it" is the moment the controller's
// handler is called with the frame, not the end of the event-loop pass that called it: in that same pass
// the controller's answer can already be read back and handled by the coordinator, work that comes after
// the arrival and that the bare client does not have. Run the release build:
// build/release/bench/arm_command_bench

#include "common/bench_arm.h"
#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/services/arm_command_owners.h"

#include <QCoreApplication>
#include <QUrl>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

using namespace kestrix;
using namespace kestrix::bench;

namespace {

const QJsonObject kGripperTarget{{"type", "set_gripper"}, {"target_pos", 0.02}};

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
        const double path = microsecondsBetween(start, arm.controller.lastArrival());
        pumpUntil([&arm, answered] { return arm.answered >= answered; });

        const qint64 bareReceived = arm.controller.received() + 1;
        const qint64 replies = bare.replies + 1;
        const auto bareStart = std::chrono::steady_clock::now();
        bare.socket.sendTextMessage(bare.frame);
        pumpUntil([&arm, bareReceived] { return arm.controller.received() >= bareReceived; });
        const double bareTime = microsecondsBetween(bareStart, arm.controller.lastArrival());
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
