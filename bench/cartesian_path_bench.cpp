// Generating Cartesian paths (samples, orientation, per-segment timing, the trajectory record),
// beside a bare loop doing the per-sample math alone: sine, cosine, two square roots and one arc
// cosine. Prints both per sample and their ratio from the same run.
// Run the release build: build/release/bench/cartesian_path_bench
#include "kestrix_gui_core/trajectory/circle_generator.h"
#include "kestrix_gui_core/trajectory/line_generator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace kestrix;

constexpr VelocityConstraints kNormalPreset{0.3, 0.6, 0.8, 1.6};
constexpr int kDefaultCircleSamples = 33;
constexpr int kMaxSamples = 100000;

// Seconds per sample, reported as a counter so the ratio below reads the same figure for both sides.
void countSamples(benchmark::State &state, int samples)
{
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

CircleGeneratorConfig defaultCircle()
{
    CircleGeneratorConfig config;
    config.center = {0.35, 0, 0.25};
    config.radius = 0.04;
    config.normal = {0, 0, 1};
    config.endAngle = 4.71238898038469;
    return config;
}

// A line of exactly kMaxSamples samples at 1 m/s.
LineGeneratorConfig longestLine()
{
    LineGeneratorConfig config;
    config.start = {0, 0, 0};
    config.end = {1999.98, 0, 0};
    return config;
}

void BM_GenerateDefaultCircle(benchmark::State &state)
{
    const CircleGenerator generator(defaultCircle());
    for (auto _ : state) {
        benchmark::DoNotOptimize(generator.generate(kNormalPreset));
    }
    countSamples(state, kDefaultCircleSamples);
}
BENCHMARK(BM_GenerateDefaultCircle);

void BM_GenerateLongestLine(benchmark::State &state)
{
    const LineGenerator generator(longestLine());
    const VelocityConstraints constraints{1.0, 2.0, 0.8, 1.6};
    if (generator.generate(constraints).points().size() != kMaxSamples) {
        state.SkipWithError("the line does not have the maximum sample count");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(generator.generate(constraints));
    }
    countSamples(state, kMaxSamples);
}
BENCHMARK(BM_GenerateLongestLine)->Unit(benchmark::kMillisecond);

// The math of one sample alone into a buffer made beforehand: position on the circle (sine,
// cosine), chord length and triangle time (two square roots), angle between orientations (arc cosine).
void BM_BareSampleMath(benchmark::State &state)
{
    const int samples = static_cast<int>(state.range(0));
    const double radius = 0.04;
    const double acceleration = 0.6;
    const double step = 4.71238898038469 / (samples - 1);
    const double dot = std::sqrt(0.5);
    std::vector<double> out(static_cast<size_t>(samples) * 3);
    for (auto _ : state) {
        double previousX = radius;
        double previousY = 0;
        double time = 0;
        for (int index = 0; index < samples; ++index) {
            const double angle = step * index;
            const double x = radius * std::cos(angle);
            const double y = radius * std::sin(angle);
            const double dx = x - previousX;
            const double dy = y - previousY;
            const double distance = std::sqrt(dx * dx + dy * dy);
            const double rotation = 2.0 * std::acos(std::clamp(dot * (1.0 + angle * 1e-18), -1.0, 1.0));
            time += std::max(2.0 * std::sqrt(distance / acceleration), rotation);
            out[index * 3] = x;
            out[index * 3 + 1] = y;
            out[index * 3 + 2] = time;
            previousX = x;
            previousY = y;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countSamples(state, samples);
}
BENCHMARK(BM_BareSampleMath)->Arg(kDefaultCircleSamples)->Arg(kMaxSamples);

// The console output, then per pair the two per-sample times and their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto counter = run.counters.find("per_sample");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && counter != run.counters.end()) {
                _perSample[run.benchmark_name()] = counter->second.value;
            }
        }
    }

    void printRatio(const char *label, const std::string &generator, const std::string &bare) const
    {
        const auto measured = _perSample.find(generator);
        const auto baseline = _perSample.find(bare);
        if (measured == _perSample.end() || baseline == _perSample.end()) {
            return;
        }
        std::printf("%-28s generator %8.1f ns/sample, bare math %6.1f ns/sample, ratio %5.1fx\n", label,
                    measured->second * 1e9, baseline->second * 1e9, measured->second / baseline->second);
    }

private:
    std::map<std::string, double> _perSample;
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
    reporter.printRatio("default circle (33 samples)", "BM_GenerateDefaultCircle", "BM_BareSampleMath/33");
    reporter.printRatio("line of 100000 samples", "BM_GenerateLongestLine", "BM_BareSampleMath/100000");
    return 0;
}
