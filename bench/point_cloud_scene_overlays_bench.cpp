// The point-cloud scene view with what it draws over and beside the clouds, in a real window (run under xvfb-run;
// the release build): frame time with 1,000,000 coloured points plus the arm model and eight coordinate frames
// with ghost grippers while the camera turns every frame, beside the same view with the cloud alone.
// build/release/bench/point_cloud_scene_overlays_bench
#include "common/point_cloud_bench_scene.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/scene/gltf_loader.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/orbit_controls.h"
#include "kestrix_gui_core/widgets/point_cloud_scene_view.h"
#include "support/glb_builder.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>

using namespace kestrix;
using kestrix::bench::spiralSceneFile;
using kestrix::bench::waitFor;

namespace {

// The printed summary spells this count out as text, so a change here needs the same change there.
constexpr qint64 kPoints = 1'000'000;
constexpr int kSeconds = 3;

// Eight frames in a ring over the cloud, each with its ghost gripper.
QVariantList eightFrames()
{
    QVariantList frames;
    for (int i = 0; i < 8; ++i) {
        // Steps of 45 degrees. For i = 2, c is 0 and s is 1, which puts the frame at (0, 0.15,
        // 0.05).
        const double angle = i * M_PI / 4;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        // The inner lists are the rows of a 4x4 matrix: a turn about z, with the translation in
        // the last column, so each frame's x axis points away from the ring's centre. Hues run
        // from 0 to 0.875, because 1.0 would be the same red as 0. Widths run from 30 to 65.
        frames.append(
            QVariantMap{{"label", QStringLiteral("位姿 %1").arg(i + 1)},
                        {"matrix", QVariantList{QVariantList{c, -s, 0, 0.15 * c}, QVariantList{s, c, 0, 0.15 * s},
                                                QVariantList{0, 0, 1, 0.05}, QVariantList{0, 0, 0, 1}}},
                        {"color", QColor::fromHsvF(i / 8.0, 0.8, 1.0)},
                        {"scale", 1.0},
                        {"showGhostGripper", true},
                        {"ghostGripperWidthMm", 30 + 5 * i}});
    }
    return frames;
}

// Frames per second while the camera turns after every frame.
double framesPerSecond(QQuickWindow &window, PointCloudSceneViewState &view)
{
    int frames = 0;
    // Asking for a tick after each turn is what keeps frames coming; the view is otherwise at rest
    // during the measurement.
    auto turn = [&] {
        view.renderer()->orbitControls()->rotateLeft(0.01);
        view.renderer()->requestTick();
    };
    // Depending on the render loop, frameSwapped may come from the render thread. The queued
    // connection runs the lambda on the window's own thread, so the counter and the camera are
    // touched there alone.
    const QMetaObject::Connection connection = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            ++frames;
            turn();
        },
        Qt::QueuedConnection);
    // The first turn starts the chain: it asks for a frame, whose swap asks for the next.
    turn();
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(kSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    // Divides by the time that really passed, since the timer can fire late: 180 frames in 3.01 s
    // count as 59.8 per second, not 60.
    return frames / (double(clock.elapsed()) / 1000.0);
}

// Both benchmarks run this same body and differ in the flag alone, so the gap between their
// results is the cost of the arm and the frames. All loading is finished before the timed loop
// starts.
void measure(benchmark::State &state, bool withArmAndFrames)
{
    // Without a display, main creates a plain QCoreApplication, and the cast then gives null.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        state.SkipWithError("needs a display");
        return;
    }
    // Declared before the engine and the window, so the folder and its files are removed after
    // both are gone.
    QTemporaryDir folder;
    const QString scene = folder.filePath(QStringLiteral("scene.ply"));
    const QString model = folder.filePath(QStringLiteral("arm.glb"));
    // A failed open or a short write ends the run here, before a partial cloud or model could be
    // measured.
    for (const auto &[path, bytes] :
         {std::pair(scene, spiralSceneFile(kPoints)), std::pair(model, testing::GlbBuilder::sixJointArm(true))}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            state.SkipWithError("cannot write the inputs");
            return;
        }
    }
    ProviderScope scope;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
import QtQuick
import Kestrix
Window {
    width: 800; height: 600; visible: true
    property alias view: cloudView
    PointCloudSceneView { id: cloudView; anchors.fill: parent }
})",
                      QUrl(QStringLiteral("qrc:/point_cloud_scene_overlays_bench.qml")));
    // The result is null when the component has errors or its root is not a window. The pointer
    // owns the window, which goes before the engine it was created in.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        state.SkipWithError("no window");
        return;
    }
    auto *item = window->property("view").value<QQuickItem *>();
    auto *view = item->property("viewState").value<PointCloudSceneViewState *>();
    // The loader ignores the name it is given and reads the arm file written above. It is set
    // before showArmModel, so that turning the arm on finds it in place.
    view->setArmModelLoader(
        [model](QString) -> QCoro::Task<std::unique_ptr<Group>> { co_return GltfLoader::loadFile(model); });
    item->setProperty("scenePath", scene);
    if (withArmAndFrames) {
        item->setProperty("overlayFrames", eightFrames());
        item->setProperty("showArmModel", true);
    }
    // The cloud must be loaded and more than two frames drawn, which keeps the start-up frames out
    // of the measurement. With the overlays on, the arm and all eight groups must exist too, or
    // the run would measure a half-built scene.
    if (!waitFor(
            [&] {
                return view->baseCloud() && !view->isLoading() && view->renderer()->framesDrawn() > 2 &&
                       (!withArmAndFrames || (view->armModelRoot() && view->overlayGroups().size() == 8));
            },
            60000)) {
        state.SkipWithError("the view was not shown");
        return;
    }
    double fps = 0;
    for (auto _ : state) {
        fps = framesPerSecond(*window, *view);
    }
    // The counter is the result; the benchmark's own time is just the fixed measuring period. 50
    // frames per second give 20 ms, and no frames give 0 instead of a division by zero.
    state.counters["frame_ms"] = fps > 0 ? 1000.0 / fps : 0.0;
}

void BM_FrameTimeWithTheArmAndEightFrames(benchmark::State &state)
{
    measure(state, true);
}
// One iteration is enough, as it already averages over kSeconds. Iterations and UseRealTime both
// add to the benchmark's name, and print looks the result up by that full name.
BENCHMARK(BM_FrameTimeWithTheArmAndEightFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline: the same view and cloud, nothing else.
void BM_FrameTimeWithTheCloudAlone(benchmark::State &state)
{
    measure(state, false);
}
BENCHMARK(BM_FrameTimeWithTheCloudAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            for (const auto &[name, counter] : run.counters) {
                // Runs arrive over several calls, so the map gathers them under keys of the form
                // "name.counter". A repeated key keeps its latest value.
                _values[run.benchmark_name() + "." + name] = counter.value;
            }
        }
    }

    void print() const
    {
        // A benchmark that was filtered out or skipped leaves no entry and reads as -1.
        const auto value = [this](const std::string &key) {
            const auto found = _values.find(key);
            return found == _values.end() ? -1.0 : found->second;
        };
        const double full = value("BM_FrameTimeWithTheArmAndEightFrames/iterations:1/real_time.frame_ms");
        const double bare = value("BM_FrameTimeWithTheCloudAlone/iterations:1/real_time.frame_ms");
        // With 20 ms for the cloud alone and 25 ms with everything, this prints 1.25x. A missing
        // or zero baseline gives a ratio of 0.
        std::printf("1,000,000 points: the cloud alone %.1f ms per frame; with the arm and eight frames %.1f ms, "
                    "%.2fx as long\n",
                    bare, full, bare > 0 ? full / bare : 0.0);
    }

private:
    std::map<std::string, double> _values;
};

} // namespace

int main(int argc, char **argv)
{
    std::unique_ptr<QCoreApplication> application;
    // QGuiApplication ends the process when it cannot reach a display, so it is created only if
    // one is announced.
    if (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    // The application comes first and takes Qt's own options out of argv; otherwise they would be
    // reported below as unrecognized.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    reporter.print();
    return 0;
}
