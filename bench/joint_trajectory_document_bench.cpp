// Reading an imported joint trajectory file at the limits (200000 points in a 10 MiB file): the JSON decode
// and the validating reader together, beside a bare QJsonDocument::fromJson of the same bytes. Prints both
// times and their ratio from the same run.
// Run the release build: build/release/bench/joint_trajectory_document_bench
#include "kestrix_gui_core/models/trajectory/joint_trajectory_parsing.h"

#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

using namespace kestrix;

constexpr qsizetype kPoints = 200000;
constexpr qsizetype kFileBytes = 10LL * 1024 * 1024;

// A slow sweep of every joint within its range, written to four decimals as an exporting tool would, then
// padded with blanks to exactly 10 MiB.
const QByteArray &importFileBytes()
{
    static const QByteArray bytes = [] {
        QByteArray text = R"({"name":"基准轨迹","units":{"angle":"rad","time":"s"},"points":[)";
        for (qsizetype index = 0; index < kPoints; ++index) {
            text.append(index == 0 ? "[" : ",[");
            for (int joint = 0; joint < 6; ++joint) {
                const double angle = 1.2 * std::sin(index * 0.0005 + joint);
                text.append(joint == 0 ? "" : ",").append(QByteArray::number(angle, 'f', 4));
            }
            text.append(']');
        }
        text.append("]}");
        if (text.size() > kFileBytes) {
            std::fprintf(stderr, "the sample file outgrew 10 MiB: %lld bytes\n", static_cast<long long>(text.size()));
            std::abort();
        }
        text.append(QByteArray(kFileBytes - text.size(), ' '));
        return text;
    }();
    return bytes;
}

void countFile(benchmark::State &state)
{
    state.SetBytesProcessed(state.iterations() * importFileBytes().size());
    state.counters["per_file"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ParseJointTrajectoryDocument(benchmark::State &state)
{
    const QByteArray &bytes = importFileBytes();
    for (auto _ : state) {
        const JointTrajectoryPoints points = parseJointTrajectoryDocument(parseJointTrajectoryFileObject(bytes));
        if (points.size() != kPoints) {
            state.SkipWithError("points lost");
        }
        benchmark::DoNotOptimize(points.constData());
    }
    countFile(state);
}
BENCHMARK(BM_ParseJointTrajectoryDocument)->Unit(benchmark::kMillisecond);

void BM_BareQJsonFromJson(benchmark::State &state)
{
    const QByteArray &bytes = importFileBytes();
    for (auto _ : state) {
        const QJsonDocument document = QJsonDocument::fromJson(bytes);
        if (!document.isObject()) {
            state.SkipWithError("not an object");
        }
        benchmark::DoNotOptimize(document);
    }
    countFile(state);
}
BENCHMARK(BM_BareQJsonFromJson)->Unit(benchmark::kMillisecond);

// The console output, then both per-file times and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto counter = run.counters.find("per_file");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && counter != run.counters.end()) {
                _perFile[run.benchmark_name()] = counter->second.value;
            }
        }
    }

    void printRatio() const
    {
        const auto measured = _perFile.find("BM_ParseJointTrajectoryDocument");
        const auto baseline = _perFile.find("BM_BareQJsonFromJson");
        if (measured == _perFile.end() || baseline == _perFile.end()) {
            return;
        }
        std::printf("200000 points, 10 MiB: decode + validate %7.1f ms, bare fromJson %7.1f ms, ratio %4.2fx\n",
                    measured->second * 1e3, baseline->second * 1e3, measured->second / baseline->second);
    }

private:
    std::map<std::string, double> _perFile;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    reporter.printRatio();
    return 0;
}
