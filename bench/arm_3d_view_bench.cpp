/*
 * Measures what a stream of joint changes costs the 3D arm view, first without a window and then
 * as drawn frames. Both benchmarks write synthetic joints from one generator into a
 * ProviderContainer. The first reads them back and applies them to the model itself, while the
 * second leaves that to a live Arm3DViewState and only counts frames. The live one depends on the
 * application object that main creates before any benchmark runs.
 */
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/scene/arm_scene_frame_update.h"
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/gltf_loader.h"
#include "kestrix_gui_core/scene/gripper_visual_spec.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/screens/arm_3d_view.h"
#include "kestrix_gui_core/rendering/scene_view.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>

using namespace kestrix;

namespace {

// Each joint follows sin(phase * joint), so values stay within -1 to 1 and higher joints turn
// faster: at phase 0.001 joint 1 gets about 0.001 and joint 6 about 0.006.
JointStates jointsAt(double phase)
{
    JointStates joints;
    for (int joint = 1; joint <= 6; ++joint) {
        joints.insert(joint, MotorState(std::sin(phase * joint), 0, 0, true, 1));
    }
    return joints;
}

// One joint update as the live view sees it: the fan-out replaces the joint states, the next frame
// reads the active arm's joints and turns the model's nodes.
void BM_JointUpdateFromProviderToNodes(benchmark::State &state)
{
    ProviderContainer container;
    auto root = GltfLoader::loadFile(GltfLoader::resourcePathForAsset(GripperVisualSpec::standardParallel().assetPath));
    root->updateMatrixWorld();
    ArmSceneModel model(root.get());
    model.createHighlightShells();
    double phase = 0;
    for (auto _ : state) {
        phase += 0.001;
        container.notifier(jointStatesProvider).updateAll(jointsAt(phase));
        ArmSceneFrameUpdate::applyJointStates(model, container.read(activeJointStatesProvider));
        benchmark::DoNotOptimize(model.joint6Node()->matrixWorld());
    }
}
BENCHMARK(BM_JointUpdateFromProviderToNodes);

// Frames per second of the live view (400 x 300, arm with gripper) while the joints change at
// 100 Hz. Needs a display (run under xvfb-run); the counter "fps" is the result.
void BM_LiveViewFramesPerSecondAt100HzJoints(benchmark::State &state)
{
    // The cast yields null when main built a plain QCoreApplication, so the benchmark is skipped
    // before it creates a window.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        state.SkipWithError("needs a display");
        return;
    }
    ProviderContainer container;
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nWindow { width: 400; height: 300; visible: true\n"
                      "Item { objectName: \"host\"; anchors.fill: parent } }",
                      QUrl(QStringLiteral("qrc:/arm_3d_view_bench.qml")));
    // Declared before the view, so the window and its host item are destroyed after it.
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        state.SkipWithError("no window");
        return;
    }
    Arm3DViewState view(container);
    view.setViewport(window->findChild<QQuickItem *>(QStringLiteral("host")));
    view.initState();
    bool installed = false;
    {
        QEventLoop loop;
        // The loop is the connection's context, so the handler is disconnected when the loop goes
        // out of scope.
        QObject::connect(&view, &Arm3DViewState::modelInstalled, &loop, [&] {
            installed = true;
            loop.quit();
        });
        // Bounds the wait to 60 seconds; on timeout installed stays false.
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    if (!installed) {
        state.SkipWithError("model not installed");
        return;
    }
    double phase = 0;
    QTimer feed;
    feed.setTimerType(Qt::PreciseTimer);
    // Fires only while an event loop runs. At 10 ms per tick, phase grows by about 1 per second.
    QObject::connect(&feed, &QTimer::timeout, [&] {
        phase += 0.01;
        container.notifier(jointStatesProvider).updateAll(jointsAt(phase));
    });
    feed.start(10);
    double frames = 0;
    double seconds = 0;
    for (auto _ : state) {
        SceneView *renderer = view.renderer();
        const qint64 start = renderer->framesDrawn();
        QElapsedTimer clock;
        clock.start();
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        frames += double(renderer->framesDrawn() - start);
        // Uses the measured time, since the loop may end later than 2 seconds.
        seconds += double(clock.elapsed()) / 1000.0;
    }
    // Pooled over all passes: 360 frames in 6 seconds give 60.
    state.counters["fps"] = seconds > 0 ? frames / seconds : 0;
}
// The count is fixed because each pass mostly waits, and the little CPU time used would otherwise
// make the library schedule many more.
BENCHMARK(BM_LiveViewFramesPerSecondAt100HzJoints)->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // A display is optional: without one only the headless benchmarks run.
    std::unique_ptr<QCoreApplication> application;
    // Tested beforehand because QGuiApplication aborts the process when it cannot reach a display.
    if (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) {
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
