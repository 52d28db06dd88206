// One slider event of the pose page, from the call until a controller on the other end of the
// operational link (a real WebSocket on 127.0.0.1) has the "move_once" frame: the target resolved, the
// limits built and published through the page's target session. Beside it, measured in the same run,
// a bare `ArmTargetSession::publish` of the same target and requirements on the same coordinator: the
// counters give both medians and their ratio. Run the release build:
// build/release/bench/pose_command_bench

#include "common/bench_arm.h"
#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/screens/pose/pose_control_screen.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <QJsonArray>

#include <benchmark/benchmark.h>

#include <vector>

using namespace kestrix;
using namespace kestrix::bench;

namespace {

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
