// Resident memory of the application ten seconds after it starts, beside a bare Qt Quick window of the same size
// (baselines/bare_quick_window) started the same way in the same run. Each round starts both programs in turn
// with fresh home and settings folders and reads VmRSS from /proc; the counters give the medians, the ratio and
// the difference. The application checks for updates at start, so the benchmark runs only inside the private
// network namespace, where nothing leaves the machine:
//
//     scripts/in-netns xvfb-run -a -s "-screen 0 1920x1200x24" build/release/bench/startup_memory_bench
#include "common/bench_arm.h"
#include "common/qt_benchmark_main.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace {

constexpr std::chrono::seconds kSettleTime{10};
constexpr int kStartTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 10000;

// VmRSS of a running process in megabytes; nothing when the process is gone.
std::optional<double> residentMegabytes(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return std::nullopt;
}

// Starts `program` with its own empty home, waits the settle time and reads its resident memory; an error text
// when it cannot start or ends before.
std::optional<double> residentAfterStart(const char *program, QString &error)
{
    QTemporaryDir home;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QString::fromUtf8(program), {});
    if (!process.waitForStarted(kStartTimeoutMs)) {
        error = QStringLiteral("cannot start %1: %2").arg(QString::fromUtf8(program), process.errorString());
        return std::nullopt;
    }
    // The goal is stated at a moment after start, so this wait is the measurement itself, not a race.
    std::this_thread::sleep_for(kSettleTime);
    const std::optional<double> resident = residentMegabytes(process.processId());
    if (!resident || process.state() != QProcess::Running) {
        error = QStringLiteral("%1 ended before it was measured").arg(QString::fromUtf8(program));
    }
    process.terminate();
    if (!process.waitForFinished(kStopTimeoutMs)) {
        process.kill();
        process.waitForFinished(kStopTimeoutMs);
    }
    return error.isEmpty() ? resident : std::nullopt;
}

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
        const std::optional<double> bareResident = residentAfterStart(KESTRIX_BARE_WINDOW_PROGRAM, error);
        const std::optional<double> applicationResident = residentAfterStart(KESTRIX_APPLICATION_PROGRAM, error);
        if (!bareResident || !applicationResident) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        bare.push_back(*bareResident);
        application.push_back(*applicationResident);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    const double applicationMedian = kestrix::bench::median(application);
    const double bareMedian = kestrix::bench::median(bare);
    state.counters["app_resident_MB"] = applicationMedian;
    state.counters["bare_resident_MB"] = bareMedian;
    state.counters["ratio"] = applicationMedian / bareMedian;
    state.counters["over_bare_MB"] = applicationMedian - bareMedian;
}
BENCHMARK(BM_StartupResidentMemory)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}
