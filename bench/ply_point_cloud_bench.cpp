// Reading a point cloud of 5,000,000 points (x/y/z float and red/green/blue bytes, as the grasp service writes
// it) from memory, beside a bare memcpy of the same bytes (into a warm buffer, and into fresh memory as the
// reader's new arrays are), the least any reader has to do with them.
// Prints the throughput of each and their ratio from the same run. Run the release build:
// build/release/bench/ply_point_cloud_bench
#include "kestrix_gui_core/services/grasp/ply_point_cloud_loader.h"

#include <QByteArray>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

using namespace kestrix;

constexpr qint64 kPoints = 5'000'000;

// One record per point on a 1 m wide spiral; `colourFirst` puts the colour bytes before the coordinates, a
// layout the reader has no fixed loop for.
QByteArray sceneFile(bool colourFirst)
{
    const QByteArray xyz = "property float x\nproperty float y\nproperty float z\n";
    const QByteArray rgb = "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    QByteArray file = "ply\nformat binary_little_endian 1.0\ncomment bench scene\nelement vertex " +
                      QByteArray::number(kPoints) + "\n" + (colourFirst ? rgb + xyz : xyz + rgb) + "end_header\n";
    const qsizetype headerLength = file.size();
    file.resize(headerLength + kPoints * 15);
    char *record = file.data() + headerLength;
    for (qint64 i = 0; i < kPoints; ++i, record += 15) {
        const float t = float(i) * 1e-5f;
        char *coordinates = colourFirst ? record + 3 : record;
        char *colour = colourFirst ? record : record + 12;
        qToLittleEndian(0.5f * std::cos(t), coordinates);
        qToLittleEndian(0.5f * std::sin(t), coordinates + 4);
        qToLittleEndian(t * 0.01f, coordinates + 8);
        colour[0] = char(i & 0xFF);
        colour[1] = char((i >> 8) & 0xFF);
        colour[2] = char(200);
    }
    return file;
}

const QByteArray &fastLayoutFile()
{
    static const QByteArray file = sceneFile(false);
    return file;
}

const QByteArray &otherLayoutFile()
{
    static const QByteArray file = sceneFile(true);
    return file;
}

void BM_BareMemcpyOfTheFile(benchmark::State &state)
{
    const QByteArray &file = fastLayoutFile();
    QByteArray copy(file.size(), Qt::Uninitialized);
    for (auto _ : state) {
        std::memcpy(copy.data(), file.constData(), size_t(file.size()));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_BareMemcpyOfTheFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// The reader's arrays are new memory each time, which the kernel has to map page by page; so is this copy's.
void BM_BareMemcpyIntoFreshMemory(benchmark::State &state)
{
    const QByteArray &file = fastLayoutFile();
    for (auto _ : state) {
        QByteArray copy(file.size(), Qt::Uninitialized);
        std::memcpy(copy.data(), file.constData(), size_t(file.size()));
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}
BENCHMARK(BM_BareMemcpyIntoFreshMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void readFile(benchmark::State &state, const QByteArray &file)
{
    for (auto _ : state) {
        const LoadedPlyPointCloud cloud = PlyPointCloudLoader::fromBytes(file);
        benchmark::DoNotOptimize(cloud.geometry->positions().constData());
    }
    state.SetBytesProcessed(state.iterations() * file.size());
}

void BM_FromBytesFloatXyzByteRgb(benchmark::State &state)
{
    readFile(state, fastLayoutFile());
}
BENCHMARK(BM_FromBytesFloatXyzByteRgb)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same points with the colour bytes first: the loop that reads every value at its header offset.
void BM_FromBytesColourFirstLayout(benchmark::State &state)
{
    readFile(state, otherLayoutFile());
}
BENCHMARK(BM_FromBytesColourFirstLayout)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console output, then the throughput of each read beside the bare copy.
class ThroughputReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            const auto counter = run.counters.find("bytes_per_second");
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && counter != run.counters.end()) {
                _bytesPerSecond[run.benchmark_name()] = counter->second.value;
            }
        }
    }

    void printRatio(const char *label, const std::string &reader, const std::string &bare) const
    {
        const auto measured = _bytesPerSecond.find(reader);
        const auto baseline = _bytesPerSecond.find(bare);
        if (measured == _bytesPerSecond.end() || baseline == _bytesPerSecond.end()) {
            return;
        }
        std::printf("%-34s fromBytes %6.2f GB/s, %-40s %6.2f GB/s, fromBytes takes %4.1fx as long\n", label,
                    measured->second / 1e9, bare.c_str(), baseline->second / 1e9, baseline->second / measured->second);
    }

private:
    std::map<std::string, double> _bytesPerSecond;
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    ThroughputReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    for (const char *bare : {"BM_BareMemcpyOfTheFile/real_time", "BM_BareMemcpyIntoFreshMemory/real_time"}) {
        reporter.printRatio("5,000,000 points, x/y/z + r/g/b", "BM_FromBytesFloatXyzByteRgb/real_time", bare);
        reporter.printRatio("5,000,000 points, r/g/b + x/y/z", "BM_FromBytesColourFirstLayout/real_time", bare);
    }
    return 0;
}
