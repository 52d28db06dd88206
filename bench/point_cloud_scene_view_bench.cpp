// The point-cloud scene view under load, in a real window (run under xvfb-run; the release build):
// - the longest stall of the event loop while a 5,000,000-point file (x/y/z float + r/g/b bytes) loads into the
//   view, from setting the path to the first frame that shows the cloud, beside the stall of a bare memcpy of the
//   same bytes on the event loop;
// - frames per second of the view with 1,000,000 coloured points while the camera turns every frame, beside a
//   bare Quick 3D points geometry of the same points in the same window turned the same way.
// build/release/bench/point_cloud_scene_view_bench
#include "common/point_cloud_bench_scene.h"
#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/scene/orbit_controls.h"
#include "kestrix_gui_core/scene/points.h"
#include "kestrix_gui_core/widgets/point_cloud_scene_view.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuick3DGeometry>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTimer>
#include <QtEndian>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

using namespace kestrix;
using kestrix::bench::spiralSceneFile;
using kestrix::bench::waitFor;

namespace {

constexpr int kWindowWidth = 800;
constexpr int kWindowHeight = 600;
// Both cloud sizes also stand as text in the printed summary and have to be changed together with
// it.
constexpr qint64 kLargeCloud = 5'000'000;
constexpr qint64 kFpsCloud = 1'000'000;
constexpr int kFpsSeconds = 3;

// The longest time between two turns of the event loop while it lasts: a 1 ms timer notes each turn.
class StallProbe {
public:
    StallProbe()
    {
        // Qt's default coarse timers may drift by some percent to save wake-ups; the precise type
        // aims at millisecond accuracy.
        _timer.setTimerType(Qt::PreciseTimer);
        // restart returns the time since the previous turn and begins the next gap in one step.
        // Turns at 1, 2 and 50 ms leave 48 as the longest.
        QObject::connect(&_timer, &QTimer::timeout, [this] { _longest = std::max(_longest, _clock.restart()); });
        _clock.start();
        _timer.start(1);
    }
    // Covers finished gaps only: a stall counts once the timer has fired after it, so the event
    // loop must turn again before this is read.
    qint64 longestMs() const { return _longest; }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _longest = 0;
};

// The caller owns the window and must keep the engine alive longer than it. On failure the
// component's errors go to stderr and the result is null.
std::unique_ptr<QQuickWindow> openWindow(QQmlEngine &engine, const QByteArray &source)
{
    QQmlComponent component(&engine);
    component.setData(source, QUrl(QStringLiteral("qrc:/point_cloud_scene_view_bench.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
    }
    return window;
}

// viewStateOf finds the view through the `view` alias, so the alias must keep its name.
const QByteArray kViewWindow = R"(
import QtQuick
import Kestrix
Window {
    width: 800; height: 600; visible: true
    property alias view: cloudView
    PointCloudSceneView { id: cloudView; anchors.fill: parent }
})";

// SkipWithError only marks the run and does not leave the benchmark function, so a caller has to
// return when this gives true.
bool needsDisplay(benchmark::State &state)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        state.SkipWithError("needs a display");
        return true;
    }
    return false;
}

QString writeScene(const QTemporaryDir &folder, qint64 points)
{
    const QString path = folder.filePath(QStringLiteral("scene_%1.ply").arg(points));
    // The file is closed when the function returns, so its buffered bytes are on their way to disk
    // before the view opens the path.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(spiralSceneFile(points));
    }
    return path;
}

// Goes from the window's alias to the item, and from there to its state object. The window must
// have been opened from kViewWindow.
PointCloudSceneViewState *viewStateOf(QQuickWindow &window)
{
    return window.property("view").value<QQuickItem *>()->property("viewState").value<PointCloudSceneViewState *>();
}

// Sets the scene path and waits until the cloud was drawn; the longest event-loop stall on the way.
void BM_LongestStallWhileFiveMillionPointsLoad(benchmark::State &state)
{
    if (needsDisplay(state)) {
        return;
    }
    QTemporaryDir folder;
    const QString path = writeScene(folder, kLargeCloud);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    qint64 longest = 0;
    for (auto _ : state) {
        // A new window for each iteration, so every load starts from an empty view.
        std::unique_ptr<QQuickWindow> window = openWindow(engine, kViewWindow);
        PointCloudSceneViewState *view = viewStateOf(*window);
        // Creating and showing the window blocks the event loop as well; waiting for exposure
        // keeps that out of the probe.
        waitFor([&] { return window->isExposed(); }, 10000);
        // Started before the path is set, so that work done directly inside the property write
        // counts as a stall too.
        StallProbe probe;
        window->property("view").value<QQuickItem *>()->setProperty("scenePath", path);
        if (!waitFor([&] { return view->baseCloud() && !view->isLoading() && view->renderer()->framesDrawn() > 0; },
                     120000)) {
            state.SkipWithError("the cloud was not shown");
            return;
        }
        // The frame counted above may have been drawn before the cloud arrived. Waiting for two
        // more, from 5 to 7 for example, takes in the cloud's first frame and lets the timer fire
        // after it.
        const qint64 drawn = view->renderer()->framesDrawn();
        waitFor([&] { return view->renderer()->framesDrawn() > drawn + 1; }, 20000);
        // The worst stall over all iterations is reported, not an average.
        longest = std::max(longest, probe.longestMs());
    }
    state.counters["longest_stall_ms"] = double(longest);
}
BENCHMARK(BM_LongestStallWhileFiveMillionPointsLoad)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The baseline stall: one memcpy of the file's bytes on the event loop.
void BM_StallOfABareMemcpyOfTheFile(benchmark::State &state)
{
    const QByteArray file = spiralSceneFile(kLargeCloud);
    // Left unfilled, because the copy overwrites every byte. The first pass may also pay for the
    // system handing out the pages, and the longest time keeps that.
    QByteArray copy(file.size(), Qt::Uninitialized);
    qint64 longest = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // No event loop runs here. The copy's duration is itself the stall, since a loop on this
        // thread could not turn until it ended.
        std::memcpy(copy.data(), file.constData(), size_t(file.size()));
        // Makes the copy count as used, so the compiler cannot drop it.
        benchmark::DoNotOptimize(copy.data());
        // Whole milliseconds, as in StallProbe: a copy of 3.9 ms counts as 3.
        longest = std::max(longest, clock.elapsed());
    }
    state.counters["longest_stall_ms"] = double(longest);
}
BENCHMARK(BM_StallOfABareMemcpyOfTheFile)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

// Frames drawn per second while `turn` moves the camera after every frame.
double framesPerSecond(QQuickWindow &window, const std::function<void()> &turn)
{
    int frames = 0;
    // The queued call brings the count and the turn to the window's thread even if the swap is
    // signalled from a render thread. It also lets the frame finish before the next turn is made.
    const QMetaObject::Connection connection = QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&] {
            ++frames;
            turn();
        },
        Qt::QueuedConnection);
    // Without a first change nothing would ask for a frame, and the chain from swap to turn would
    // not start.
    turn();
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer::singleShot(kFpsSeconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(connection);
    // Uses the measured time because the quit timer can be late.
    return frames / (double(clock.elapsed()) / 1000.0);
}

void BM_FramesPerSecondOfTheViewWithOneMillionPoints(benchmark::State &state)
{
    if (needsDisplay(state)) {
        return;
    }
    QTemporaryDir folder;
    const QString path = writeScene(folder, kFpsCloud);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    std::unique_ptr<QQuickWindow> window = openWindow(engine, kViewWindow);
    PointCloudSceneViewState *view = viewStateOf(*window);
    window->property("view").value<QQuickItem *>()->setProperty("scenePath", path);
    // Loading and the first frames are over before the timed loop, so the figure describes steady
    // turning alone.
    if (!waitFor([&] { return view->baseCloud() && !view->isLoading() && view->renderer()->framesDrawn() > 2; },
                 60000)) {
        state.SkipWithError("the cloud was not shown");
        return;
    }
    double fps = 0;
    for (auto _ : state) {
        fps = framesPerSecond(*window, [&] {
            // The same small step after every frame. The extra tick request is needed to have the
            // new camera position drawn.
            view->renderer()->orbitControls()->rotateLeft(0.01);
            view->renderer()->requestTick();
        });
    }
    state.counters["fps"] = fps;
}
BENCHMARK(BM_FramesPerSecondOfTheViewWithOneMillionPoints)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same points as a bare Quick 3D geometry (position and colour, one upload) under an unlit material.
class BarePointsGeometry : public QQuick3DGeometry {
public:
    explicit BarePointsGeometry(const QByteArray &file)
    {
        // The marker is 11 characters long with its newline, so this is the offset of the first
        // point record. The input must contain the marker.
        const qsizetype header = file.indexOf("end_header\n") + 11;
        // A record is 15 bytes: three 4-byte floats and three colour bytes. 15,000,000 bytes after
        // the header are 1,000,000 points.
        const qint64 count = (file.size() - header) / 15;
        // Seven floats for each point, 28 bytes, which makes 28,000,000 bytes for a million
        // points. The loop writes every one of them, so filling the buffer first would be wasted.
        QByteArray vertices(count * 7 * qsizetype(sizeof(float)), Qt::Uninitialized);
        auto *out = reinterpret_cast<float *>(vertices.data());
        const char *record = file.constData() + header;
        for (qint64 i = 0; i < count; ++i, record += 15, out += 7) {
            // The file's z axis becomes Quick 3D's upward y axis: (1, 2, 3) turns into (1, 3, -2).
            // The minus sign keeps this a rotation; without it the cloud would be mirrored.
            // Records of 15 bytes leave the floats unaligned, which qFromLittleEndian can read and
            // a plain float pointer could not portably.
            out[0] = qFromLittleEndian<float>(record);
            out[1] = qFromLittleEndian<float>(record + 8);
            out[2] = -qFromLittleEndian<float>(record + 4);
            // Plain char may be signed, and a colour byte of 200 would then read as -56. The cast
            // keeps it in 0 to 255 before it is scaled to 0 to 1.
            out[3] = uchar(record[12]) / 255.0f;
            out[4] = uchar(record[13]) / 255.0f;
            out[5] = uchar(record[14]) / 255.0f;
            out[6] = 1.0f;
        }
        // Must agree with the loop above: 28 bytes from one point to the next, position at offset
        // 0, colour at offset 12.
        setStride(7 * int(sizeof(float)));
        setPrimitiveType(PrimitiveType::Points);
        addAttribute(Attribute::PositionSemantic, 0, Attribute::F32Type);
        addAttribute(Attribute::ColorSemantic, 3 * int(sizeof(float)), Attribute::F32Type);
        setVertexData(vertices);
        // Quick 3D does not derive the bounds from the vertex data, so they have to be given. They
        // serve for culling.
        setBounds(QVector3D(-0.3f, -0.3f, -0.3f), QVector3D(0.3f, 0.3f, 0.3f));
    }
};

void BM_FramesPerSecondOfABareQuick3DPointsGeometry(benchmark::State &state)
{
    if (needsDisplay(state)) {
        return;
    }
    QQmlEngine engine;
    // The camera is a child of the pivot at the origin, so turning the pivot swings the camera
    // around the cloud, which itself stays still. Lighting and tone mapping are off, leaving the
    // vertex colours as the only shading. The two aliases hand the model and the pivot to the code
    // below.
    std::unique_ptr<QQuickWindow> window = openWindow(engine, R"(
import QtQuick
import QtQuick3D
Window {
    width: 800; height: 600; visible: true
    property alias cloud: model
    property alias orbit: pivot
    View3D {
        anchors.fill: parent
        environment: SceneEnvironment {
            backgroundMode: SceneEnvironment.Color
            clearColor: "#020617"
            tonemapMode: SceneEnvironment.TonemapModeNone
        }
        Node {
            id: pivot
            PerspectiveCamera {
                id: camera
                position: Qt.vector3d(-0.5, 0.4, -0.5)
                clipNear: 0.01
                clipFar: 20
                fieldOfView: 50
                Component.onCompleted: camera.lookAt(Qt.vector3d(0, 0, 0))
            }
        }
        Model {
            id: model
            // About the size the view gives its base cloud at this distance and window height.
            materials: DefaultMaterial {
                lighting: DefaultMaterial.NoLighting
                vertexColorsEnabled: true
                pointSize: 5
            }
        }
    }
})");
    if (!window) {
        state.SkipWithError("no window");
        return;
    }
    auto *model = window->property("cloud").value<QObject *>();
    auto *pivot = window->property("orbit").value<QObject *>();
    auto *geometry = new BarePointsGeometry(spiralSceneFile(kFpsCloud));
    // The model becomes the parent and deletes the geometry along with itself.
    geometry->setParent(model);
    model->setProperty("geometry", QVariant::fromValue<QObject *>(geometry));
    waitFor([&] { return window->isExposed(); }, 10000);
    double angle = 0;
    double fps = 0;
    for (auto _ : state) {
        fps = framesPerSecond(*window, [&] {
            // eulerRotation is in degrees, and 0.57 degrees is about 0.01 radian. The angle adds
            // up because the property takes an absolute rotation, not a step.
            angle += 0.57;
            // Changing the node marks the 3D scene as dirty, which by itself schedules the next
            // frame.
            pivot->setProperty("eulerRotation", QVector3D(0, float(angle), 0));
        });
    }
    state.counters["fps"] = fps;
}
BENCHMARK(BM_FramesPerSecondOfABareQuick3DPointsGeometry)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console output, then each measure beside its baseline.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            for (const auto &[name, counter] : run.counters) {
                // The key joins the full benchmark name and the counter name, which is the form
                // print asks for.
                _values[run.benchmark_name() + "." + name] = counter.value;
            }
        }
    }

    void print() const
    {
        const auto value = [this](const std::string &key) {
            const auto found = _values.find(key);
            return found == _values.end() ? -1.0 : found->second;
        };
        // The iteration counts are part of these names. Changing an Iterations call above without
        // changing the key here would make the lookup return -1.
        const double stall = value("BM_LongestStallWhileFiveMillionPointsLoad/iterations:2/real_time.longest_stall_ms");
        const double copy = value("BM_StallOfABareMemcpyOfTheFile/iterations:5/real_time.longest_stall_ms");
        std::printf("5,000,000 points load: longest event-loop stall %.0f ms; a bare memcpy of the file: %.0f ms\n",
                    stall, copy);
        const double view = value("BM_FramesPerSecondOfTheViewWithOneMillionPoints/iterations:1/real_time.fps");
        const double bare = value("BM_FramesPerSecondOfABareQuick3DPointsGeometry/iterations:1/real_time.fps");
        // Both figures are needed for a ratio. Time per frame is the inverse of the frame rate,
        // hence bare / view: 60 fps against 30 gives 2.00x.
        if (view > 0 && bare > 0) {
            std::printf("1,000,000 points: view %.1f fps, bare Quick 3D %.1f fps, the view takes %.2fx as long per "
                        "frame\n",
                        view, bare, bare / view);
        }
    }

private:
    std::map<std::string, double> _values;
};

} // namespace

int main(int argc, char **argv)
{
    std::unique_ptr<QCoreApplication> application;
    // With neither variable set, a core application still lets the memcpy baseline run, while the
    // window benchmarks skip themselves.
    if (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // The values are gathered while the benchmarks run, so the summary has to come after them.
    reporter.print();
    return 0;
}
