// Decode-to-display latency of the camera preview: a 1280×720 JPEG served by the loopback camera runtime every
// 33 ms, polled by the preview controller, decoded off the UI thread by the viewport state and swapped in as its
// image. Each frame is timed from the moment the runtime answers the request (the whole body leaves at once on
// loopback) to the viewport's image change; median and p99 over 300 frames, beside a bare QImage::fromData of
// the same bytes on one thread, and the longest stall of the UI thread during the run (gaps of a 1 ms timer).
// Run the release build: build/release/bench/camera_preview_display_bench
#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/camera/camera_preview_viewport_state.h"
#include "kestrix_gui_core/services/camera/camera_preview_controller.h"

#include "support/event_loop_wait.h"
#include "support/fake_camera_runtime.h"
#include "support/fake_controller.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHostAddress>
#include <QImage>
#include <QPainter>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kestrix {
namespace {

using namespace std::chrono_literals;

constexpr int kFrames = 300;
const QString kCameraId = QStringLiteral("wrist-0");
const QString kSerial = QStringLiteral("KX6A-000123");

// A 1280×720 picture with detail (a gradient and lines), so the JPEG is as heavy to decode as a camera frame.
QByteArray makeHdJpeg()
{
    QImage image(1280, 720, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 1280, 720);
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    for (int x = 0; x < 1280; x += 7) {
        painter.drawLine(x, 0, 1280 - x, 720);
    }
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return bytes;
}

double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
    return values.at(index);
}

struct Run {
    std::vector<double> displayMs;
    std::vector<double> bareMs;
    double longestStallMs = 0;
};

Run measure()
{
    const QByteArray jpeg = makeHdJpeg();
    test::FakeCameraRuntime runtime;
    runtime.replyJson(test::FakeCameraRuntime::previewHealthPath(kCameraId), {{"ok", true}, {"status", "ready"}});
    QElapsedTimer clock;
    clock.start();
    std::vector<qint64> answeredAtNs;
    runtime.server().setHandler(test::FakeCameraRuntime::previewFramePath(kCameraId),
                                [&](const test::LoopbackHttpServer::Request &) {
                                    answeredAtNs.push_back(clock.nsecsElapsed());
                                    // Every frame different, as a camera's are (the viewer skips a repeated one):
                                    // a counter after the end-of-image marker, which decoders ignore.
                                    return test::FakeCameraRuntime::jpegReply(
                                        jpeg + QByteArray::number(static_cast<qint64>(answeredAtNs.size())));
                                });
    testing::FakeController::Options gatewayOptions;
    gatewayOptions.address = QHostAddress(QHostAddress::LocalHost);
    gatewayOptions.gatewayPort = 0;
    gatewayOptions.serial = kSerial;
    testing::FakeController gateway(gatewayOptions);
    gateway.start();

    CameraPreviewService::Options options;
    options.runtimePort = runtime.port();
    const quint16 gatewayPort = gateway.gatewayPort();
    options.linkFactory = [gatewayPort](QString ip, QString serial) {
        return createCommunicator(robotLinkRecord(ip, gatewayPort, serial), false);
    };
    ProviderContainer container;
    OrderedTextMap record;
    record.set(QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    record.set(QStringLiteral("serial"), kSerial);
    record.set(QStringLiteral("camera_id"), kCameraId);
    record.set(QStringLiteral("camera_connection_mode"), QStringLiteral("connected"));
    container.set(selectedRobotProvider, std::optional<OrderedTextMap>(record));

    Run run;
    CameraPreviewViewportState viewport(container, Clock::system());
    QObject::connect(&viewport, &CameraPreviewViewportState::imageChanged, [&] {
        if (!viewport.image().isNull() && !answeredAtNs.empty()) {
            run.displayMs.push_back(static_cast<double>(clock.nsecsElapsed() - answeredAtNs.back()) / 1e6);
        }
    });
    qint64 lastTickNs = clock.nsecsElapsed();
    QTimer stallProbe;
    stallProbe.setInterval(1);
    QObject::connect(&stallProbe, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        run.longestStallMs = std::max(run.longestStallMs, static_cast<double>(now - lastTickNs) / 1e6);
        lastTickNs = now;
    });

    CameraPreviewController controller(container,
                                       std::make_shared<CameraPreviewService>(nullptr, options));
    controller.setPageVisible(true);
    testing::waitOnEventLoop([&] { return !answeredAtNs.empty(); }, 10s);
    lastTickNs = clock.nsecsElapsed();
    stallProbe.start();
    testing::waitOnEventLoop([&] { return run.displayMs.size() >= kFrames; }, 60s);
    stallProbe.stop();
    controller.dispose();

    for (int frame = 0; frame < kFrames; ++frame) {
        QElapsedTimer bare;
        bare.start();
        const QImage image = QImage::fromData(jpeg, "JPEG");
        run.bareMs.push_back(static_cast<double>(bare.nsecsElapsed()) / 1e6);
        benchmark::DoNotOptimize(image.constBits());
    }
    return run;
}

void BM_PreviewDecodeToDisplay(benchmark::State &state)
{
    for (auto _ : state) {
        const Run run = measure();
        if (run.displayMs.size() < kFrames) {
            state.SkipWithError("fewer frames reached the viewport than asked");
            return;
        }
        const double median = percentile(run.displayMs, 0.5);
        const double p99 = percentile(run.displayMs, 0.99);
        const double bareMedian = percentile(run.bareMs, 0.5);
        const double bareP99 = percentile(run.bareMs, 0.99);
        state.counters["display_median_ms"] = median;
        state.counters["display_p99_ms"] = p99;
        state.counters["bare_fromData_median_ms"] = bareMedian;
        state.counters["longest_ui_stall_ms"] = run.longestStallMs;
        std::printf("1280x720 JPEG, answer to viewport image: median %.2f ms, p99 %.2f ms\n", median, p99);
        std::printf("bare QImage::fromData, same bytes:       median %.2f ms, p99 %.2f ms\n", bareMedian, bareP99);
        std::printf("ratio (median) %.2fx, ratio (p99) %.2fx, longest UI-thread stall %.2f ms\n",
                    median / bareMedian, p99 / bareP99, run.longestStallMs);
    }
}
BENCHMARK(BM_PreviewDecodeToDisplay)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kestrix

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QGuiApplication>(argc, argv);
}
