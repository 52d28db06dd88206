// One `computeCalibrationCameraFrameTransform`, which the 3D view runs on every rendered frame while the calibrated
// camera frame is shown: matrix check, rigid inverse, two 4 x 4 products, the matrix-to-quaternion conversion and
// the view rotation. Beside it, in the same run, the bare work it cannot avoid: two plain 4 x 4 double products.
// Both are timed over batches; the counters give ns per call, ns per bare pair of products and the ratio.
// Run the release build: build/release/bench/calibration_camera_frame_bench

#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/models/pose.h"
#include "kestrix_gui_core/scene/calibration_camera_frame_transform.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>

using namespace kestrix;

namespace {

constexpr int kBatch = 1024;

using Matrix4 = std::array<std::array<double, 4>, 4>;

Matrix4 multiply(const Matrix4 &a, const Matrix4 &b)
{
    Matrix4 c{};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j] + a[i][3] * b[3][j];
        }
    }
    return c;
}

double nanosecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

void BM_CalibrationCameraFramePerRenderedFrame(benchmark::State &state)
{
    // A camera 6 cm ahead of the tool, looking along it, as a real hand-eye result has it.
    const QList<QList<double>> gripperToCamera{{0, -1, 0, 0.01}, {0, 0, -1, 0.02}, {1, 0, 0, -0.06}, {0, 0, 0, 1}};
    const Matrix4 handEye{{{0, -1, 0, 0.01}, {0, 0, -1, 0.02}, {1, 0, 0, -0.06}, {0, 0, 0, 1}}};
    Matrix4 tool{{{1, 0, 0, 0.3}, {0, 1, 0, 0.0}, {0, 0, 1, 0.4}, {0, 0, 0, 1}}};
    double x = 0.3;
    double callNs = 0;
    double bareNs = 0;
    qint64 batches = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            // The arm moves between frames: every call a new pose.
            x = x > 0.5 ? 0.3 : x + 1e-5;
            auto transform =
                computeCalibrationCameraFrameTransform(Pose(x, 0.0, 0.4, 0.9239, 0.0, 0.3827, 0.0), gripperToCamera);
            benchmark::DoNotOptimize(transform);
        }
        const double batchNs = nanosecondsSince(start);

        const auto bareStart = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i) {
            tool[0][3] = 0.3 + 1e-5 * i;
            Matrix4 product = multiply(multiply(tool, handEye), handEye);
            benchmark::DoNotOptimize(product);
        }
        bareNs += nanosecondsSince(bareStart);
        callNs += batchNs;
        ++batches;
        state.SetIterationTime(batchNs / 1e9);
    }
    const double perCall = callNs / double(batches * kBatch);
    const double perBare = bareNs / double(batches * kBatch);
    state.counters["call_ns"] = perCall;
    state.counters["bare_two_products_ns"] = perBare;
    state.counters["ratio"] = perBare > 0 ? perCall / perBare : 0;
}
BENCHMARK(BM_CalibrationCameraFramePerRenderedFrame)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}
