// Resident memory of the application ten seconds after it starts, beside a bare Qt Quick window of the same size
// (baselines/bare_quick_window) started the same way in the same run. Each round starts both programs in turn
// with fresh home and settings folders and reads VmRSS from /proc; the counters give the medians, the ratio and
// the difference. The application checks for updates at start, so the benchmark runs only inside the private
// network namespace, where nothing leaves the machine:
//
//     scripts/in-netns xvfb-run -a -s "-screen 0 1920x1200x24" build/release/bench/startup_memory_bench
#include "common/bench_arm.h"
#include "common/process_resident_memory.h"
#include "common/qt_benchmark_main.h"

#include <QCoreApplication>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using kestrix::bench::residentAfterStart;

void BM_StartupResidentMemory(benchmark::State &state)
{
    if (qEnvironmentVariableIsEmpty("KESTRIX_TEST_ADDRESSES")) {
        state.SkipWithError("run inside scripts/in-netns: the application checks for updates at start");
        return;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("no DISPLAY: run under xvfb-run");
        return;
    }
    std::vector<double> application;
    std::vector<double> bare;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        QString error;
        const std::optional<double> bareResident =
            residentAfterStart(QStringLiteral(KESTRIX_BARE_WINDOW_PROGRAM), error);
        const std::optional<double> applicationResident =
            residentAfterStart(QStringLiteral(KESTRIX_APPLICATION_PROGRAM), error);
        if (!bareResident || !applicationResident) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        bare.push_back(*bareResident);
        application.push_back(*applicationResident);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    kestrix::bench::reportResidentBesideBare(state, kestrix::bench::median(application), kestrix::bench::median(bare));
}
BENCHMARK(BM_StartupResidentMemory)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}
