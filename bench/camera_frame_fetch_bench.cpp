// Fetching a 1 MiB JPEG frame from the loopback camera runtime, as the preview and capture clients do (one
// bounded GET; the MJPEG variant reads a stream up to its first part and closes the request), beside a bare
// QNetworkAccessManager GET of the same bytes (and of the same stream, read by hand up to its second boundary), the
// least any HTTP client on this event loop does for them.
// Prints the time of each and their ratio from the same run. Run the release build:
// build/release/bench/camera_frame_fetch_bench
#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/services/camera/camera_preview_service.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service.h"

#include "support/fake_camera_runtime.h"
#include "support/task_outcome.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

namespace kestrix {
namespace {

constexpr qsizetype kFrameBytes = 1024 * 1024;
const QString kCameraId = QStringLiteral("wrist-0");

// One runtime for the whole run: the plain frame on the preview path, a stream of frames on the capture path.
struct Runtime {
    Runtime()
    {
        frame = test::FakeCameraRuntime::makeJpegOfSize(kFrameBytes);
        fake.replyJpeg(test::FakeCameraRuntime::previewFramePath(kCameraId), frame);
        fake.replyMjpeg(test::FakeCameraRuntime::kCaptureFramePath, {frame, frame});
    }

    test::FakeCameraRuntime fake;
    QByteArray frame;
};

Runtime &runtime()
{
    static Runtime shared;
    return shared;
}

template <typename T> void requireFrame(benchmark::State &state, const test::TaskOutcome<std::optional<T>> &outcome)
{
    if (!outcome.value || !*outcome.value || (*outcome.value)->size() != kFrameBytes) {
        state.SkipWithError("the frame did not arrive whole");
    }
}

void BM_BareQNetworkAccessManagerGet(benchmark::State &state)
{
    QNetworkAccessManager client;
    const QUrl url =
        runtime().fake.server().url(QString::fromLatin1(test::FakeCameraRuntime::previewFramePath(kCameraId)));
    for (auto _ : state) {
        QNetworkReply *reply = client.get(QNetworkRequest(url));
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray body = reply->readAll();
        reply->deleteLater();
        if (body.size() != kFrameBytes) {
            state.SkipWithError("the frame did not arrive whole");
        }
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_BareQNetworkAccessManagerGet)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same stream read by hand: bytes gathered until the second boundary shows the first part is whole, then the
// request aborted, as any reader of an endless stream must.
void BM_BareQNetworkAccessManagerMjpegGet(benchmark::State &state)
{
    QNetworkAccessManager client;
    const QUrl url = runtime().fake.server().url(QString::fromLatin1(test::FakeCameraRuntime::kCaptureFramePath));
    for (auto _ : state) {
        QNetworkReply *reply = client.get(QNetworkRequest(url));
        QByteArray received;
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
            received += reply->readAll();
            if (received.indexOf("--frame", 1) > 0) {
                loop.quit();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        reply->abort();
        reply->deleteLater();
        if (received.size() < kFrameBytes) {
            state.SkipWithError("the frame did not arrive whole");
        }
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_BareQNetworkAccessManagerMjpegGet)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PreviewFrameFetch(benchmark::State &state)
{
    CameraPreviewService::Options options;
    options.runtimePort = runtime().fake.port();
    CameraPreviewService service(nullptr, options);
    for (auto _ : state) {
        requireFrame(state, test::runToOutcome(service.fetchPreviewFrameBytes(kCameraId, QStringLiteral("127.0.0.1"))));
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_PreviewFrameFetch)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_CaptureMjpegFirstFrame(benchmark::State &state)
{
    CaptureRuntimeService::Options options;
    options.runtimePort = runtime().fake.port();
    CaptureRuntimeService service(nullptr, options);
    for (auto _ : state) {
        requireFrame(state, test::runToOutcome(service.fetchPreviewFrameBytes(QStringLiteral("127.0.0.1"))));
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_CaptureMjpegFirstFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The console output, then each client fetch beside the bare GET.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                _microseconds[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }

    void printRatio(const char *label, const std::string &measured, const std::string &bare) const
    {
        const auto client = _microseconds.find(measured);
        const auto baseline = _microseconds.find(bare);
        if (client == _microseconds.end() || baseline == _microseconds.end()) {
            return;
        }
        std::printf("%-42s %8.0f us, bare (%s) %8.0f us, ratio %4.2fx\n", label, client->second, bare.c_str(),
                    baseline->second, client->second / baseline->second);
    }

private:
    std::map<std::string, double> _microseconds;
};

} // namespace
} // namespace kestrix

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    kestrix::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    std::printf("\n");
    const std::string bare = "BM_BareQNetworkAccessManagerGet/real_time";
    reporter.printRatio("1 MiB JPEG, preview client", "BM_PreviewFrameFetch/real_time", bare);
    reporter.printRatio("1 MiB JPEG in MJPEG, capture client", "BM_CaptureMjpegFirstFrame/real_time", bare);
    reporter.printRatio("1 MiB JPEG in MJPEG, vs bare stream read", "BM_CaptureMjpegFirstFrame/real_time",
                        "BM_BareQNetworkAccessManagerMjpegGet/real_time");
    return 0;
}
