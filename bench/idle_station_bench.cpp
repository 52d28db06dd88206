// A connected arm standing still: the application in this process (see common/connected_application.h) with one
// arm streaming 100 unchanged state frames a second and the joint page open, its 3D view showing the arm. After the
// page has settled, the window's frame swaps per second and the share of a core the whole process used (the fake
// arm and its link included) over 30 s. Beside it, the bare Qt Quick window of the memory benchmarks, started as a
// child and watched for the same time: its share of a core, the cost of a window that does nothing. Built with the
// test fakes (KESTRIX_BUILD_TESTS on):
//
//     scripts/in-netns xvfb-run -a -s "-screen 0 1920x1200x24" build/<preset>/bench/idle_station_bench
#include "common/connected_application.h"
#include "common/process_resident_memory.h"
#include "common/qt_benchmark_main.h"

#include "kestrix_gui_core/utils/guarded_application.h"
#include "support/process_cpu_time.h"

#include <QSignalSpy>

#include <chrono>
#include <optional>
#include <thread>

namespace {

using namespace kestrix;
using namespace std::chrono_literals;

constexpr double kStateFramesPerSecond = 100;
// The first frames, the model load and the heap release after them are over by then.
constexpr auto kSettleTime = 5s;
constexpr auto kStillTime = 30s;

struct StillReading {
    double framesPerSecond = 0;
    double coreShare = 0;
};

std::optional<StillReading> stillApplication(QString &error)
{
    bench::ConnectedApplication application;
    if (!application.start(kStateFramesPerSecond, error)) {
        return std::nullopt;
    }
    QTest::qWait(int(std::chrono::milliseconds(kSettleTime).count()));
    QSignalSpy swapped(&application.view, &QQuickWindow::frameSwapped);
    const std::optional<double> cpuBefore = kestrix::testing::processCpuSeconds(QStringLiteral("self"));
    // The state frames keep arriving while the event loop runs.
    QTest::qWait(int(std::chrono::milliseconds(kStillTime).count()));
    const std::optional<double> cpuAfter = kestrix::testing::processCpuSeconds(QStringLiteral("self"));
    if (!cpuBefore || !cpuAfter) {
        error = QStringLiteral("the process time cannot be read");
        return std::nullopt;
    }
    const double seconds = std::chrono::duration<double>(kStillTime).count();
    return StillReading{double(swapped.count()) / seconds, (*cpuAfter - *cpuBefore) / seconds};
}

// The share of a core the bare window uses over the same time after the same settling.
std::optional<double> bareWindowCoreShare(QString &error)
{
    bench::ProgramInOwnHome bare;
    if (!bare.start(QStringLiteral(KESTRIX_BARE_WINDOW_PROGRAM), error)) {
        return std::nullopt;
    }
    std::this_thread::sleep_for(kSettleTime);
    const std::optional<double> cpuBefore = kestrix::testing::processCpuSeconds(bare.pid());
    std::this_thread::sleep_for(kStillTime);
    const std::optional<double> cpuAfter = kestrix::testing::processCpuSeconds(bare.pid());
    if (!cpuBefore || !cpuAfter || !bare.running()) {
        error = QStringLiteral("the bare window ended before it was measured");
        return std::nullopt;
    }
    return (*cpuAfter - *cpuBefore) / std::chrono::duration<double>(kStillTime).count();
}

void BM_StillArmConnected(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("KESTRIX_TEST_ADDRESSES")) {
        state.SkipWithError("run inside scripts/in-netns, as the memory benchmarks");
        return;
    }
    QString error;
    std::optional<StillReading> application;
    for (auto _ : state) {
        application = stillApplication(error);
    }
    const std::optional<double> bare = application ? bareWindowCoreShare(error) : std::nullopt;
    if (!application || !bare) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    state.counters["app_frames_per_s"] = application->framesPerSecond;
    state.counters["app_core_percent"] = 100 * application->coreShare;
    state.counters["bare_core_percent"] = 100 * *bare;
    state.counters["over_bare_core_percent"] = 100 * (application->coreShare - *bare);
}
// The application starts once per process.
BENCHMARK(BM_StillArmConnected)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    kestrix::bench::ConnectedApplication::preparePeers();
    return kestrix::runQtBenchmarks<kestrix::GuardedApplication>(argc, argv);
}
