// Resident memory of the application with one arm streaming 100 state frames a second and its joint page open, the
// 3D view showing the arm, read ten seconds after the view showed it; beside the bare Qt Quick window of the
// start-up memory benchmark, started as a child in the same run. The application runs in this process (see
// common/connected_application.h). Built with the test fakes (KESTRIX_BUILD_TESTS on):
//
//     scripts/in-netns xvfb-run -a -s "-screen 0 1920x1200x24" build/<preset>/bench/connected_memory_bench
#include "common/connected_application.h"
#include "common/process_resident_memory.h"
#include "common/qt_benchmark_main.h"

#include "kestrix_gui_core/utils/guarded_application.h"

#include <chrono>
#include <optional>

namespace {

using namespace kestrix;

constexpr double kStateFramesPerSecond = 100;

// The application in this process, connected to one streaming arm with the joint page open; its resident memory
// after the settle time, or an error text.
std::optional<double> residentWithOneArmStreaming(QString &error)
{
    bench::ConnectedApplication application;
    if (!application.start(kStateFramesPerSecond, error)) {
        return std::nullopt;
    }
    // The frames keep arriving and being drawn while the event loop runs.
    QTest::qWait(int(std::chrono::milliseconds(bench::kResidentSettleTime).count()));
    return bench::residentMegabytes(QStringLiteral("self"));
}

void BM_ConnectedResidentMemory(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("KESTRIX_TEST_ADDRESSES")) {
        state.SkipWithError("run inside scripts/in-netns, as the start-up memory benchmark");
        return;
    }
    QString error;
    std::optional<double> application;
    for (auto _ : state) {
        application = residentWithOneArmStreaming(error);
    }
    const std::optional<double> bare =
        application ? bench::residentAfterStart(QStringLiteral(KESTRIX_BARE_WINDOW_PROGRAM), error) : std::nullopt;
    if (!application || !bare) {
        state.SkipWithError(error.toStdString().c_str());
        return;
    }
    bench::reportResidentBesideBare(state, *application, *bare);
}
// The application starts once per process.
BENCHMARK(BM_ConnectedResidentMemory)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    kestrix::bench::ConnectedApplication::preparePeers();
    return kestrix::runQtBenchmarks<kestrix::GuardedApplication>(argc, argv);
}
