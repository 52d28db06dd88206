// The gizmo's two hot paths. One pointer move of a drag, from the gizmo's pointer event until a controller on
// the other end of the operational link (a real WebSocket on 127.0.0.1) has the "move_once" frame: the drag
// step, the change filter, the target and its limits built and published through the gizmo's session; beside
// it, in the same run, a bare `ArmTargetSession::publish` of the same target and requirements. And one
// `describeGizmoControls` over the real handles, which the 3D view runs on its 200 ms diagnostics tick; beside it
// the bare ray casts of one description (nine per axis against the pick group). The counters give the medians
// and their ratios. Run the release build: build/release/bench/gizmo_bench

#include "common/bench_arm.h"
#include "common/qt_benchmark_main.h"
#include "kestrix_gui_core/scene/arm_transform_controls.h"
#include "kestrix_gui_core/scene/geometry_factory.h"
#include "kestrix_gui_core/scene/gizmo_diagnostics.h"
#include "kestrix_gui_core/scene/gizmo_target_input.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/raycaster.h"
#include "kestrix_gui_core/screens/interactive/gizmo_pose_targets.h"
#include "kestrix_gui_core/services/arm_command_owners.h"
#include "kestrix_gui_core/services/arm_target_session.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

#include <benchmark/benchmark.h>

using namespace kestrix;
using namespace kestrix::bench;

namespace {

constexpr double kDiagnosticsTickUs = 200'000;
const QRectF kViewport(0, 0, 1200, 800);

// A gizmo on the end-effector target seen as the 3D view frames the arm.
struct GizmoScene {
    GizmoScene()
    {
        target = root.add(std::make_unique<Mesh>(GeometryFactory::box(0.02, 0.02, 0.02), nullptr, "gizmo_target"));
        target->setPosition({0.3f, 0.4f, 0.0f});
        camera.setPosition({1.6f, 1.3f, 2.2f});
        camera.lookAt({0.3f, 0.4f, 0.0f});
        camera.updateProjectionMatrix();
        gizmo = root.add(std::make_unique<ArmTransformControls>(&camera));
        gizmo->attach(target);
        frame();
    }

    void frame()
    {
        root.updateMatrixWorld();
        camera.updateMatrixWorld();
    }

    QPointF ndc(const QPointF &screen) const
    {
        return {screen.x() / kViewport.width() * 2 - 1, 1 - screen.y() / kViewport.height() * 2};
    }

    Group root;
    PerspectiveCamera camera{50, kViewport.width() / kViewport.height(), 0.01, 100};
    Mesh *target = nullptr;
    ArmTransformControls *gizmo = nullptr;
};

QPointF pointOf(const QVariant &value)
{
    const auto map = value.value<OrderedVariantMap>();
    return {map.value("x").toDouble(), map.value("y").toDouble()};
}

void BM_GizmoPointerMoveUntilControllerHasTheMove(benchmark::State &state)
{
    BenchArm arm;
    if (!arm.open()) {
        state.SkipWithError("no loopback controller");
        return;
    }
    GizmoScene scene;
    GizmoPoseTargets targets(*arm.container, {}, {});
    listenForGizmoTargetChanges(*scene.gizmo, [&](TransformGizmo::Event) {
        targets.targetChanged(scene.target->position(), scene.target->quaternion());
    });
    const QList<OrderedVariantMap> handles = describeGizmoControls(scene.camera, *scene.gizmo, kViewport, true);
    if (handles.isEmpty()) {
        state.SkipWithError("no handle to drag");
        return;
    }
    const QPointF start = pointOf(handles.first().value("hit_point"));
    const QPointF direction = pointOf(handles.first().value("drag_direction"));
    scene.gizmo->pointerHover(scene.ndc(start));
    scene.gizmo->pointerDown(scene.ndc(start), 0);
    scene.gizmo->pointerMove(scene.ndc(start + direction));
    if (!pumpUntil([&arm] { return arm.controller.moves() >= 1; })) {
        state.SkipWithError("the gizmo sent nothing");
        return;
    }
    const QJsonObject requirements = arm.controller.lastMove().value("requirements").toObject();
    QJsonObject target = arm.controller.lastMove().value("target").toObject();
    ArmTargetSession bare(arm.coordinator.get(), ArmCommandOwners::forFeature(QStringLiteral("bench_bare")),
                          GizmoPoseTargets::sessionRequirements());
    std::vector<double> gizmoPath;
    std::vector<double> barePath;
    double pixels = 1;
    for (auto _ : state) {
        // Each move a new place, so that the filter lets every one through.
        pixels = pixels > 200 ? 1 : pixels + 0.5;
        const qint64 before = arm.controller.moves();
        const auto begin = std::chrono::steady_clock::now();
        scene.gizmo->pointerMove(scene.ndc(start + direction * pixels));
        pumpUntil([&arm, before] { return arm.controller.moves() > before; });
        const double gizmoTime = microsecondsSince(begin);

        target.insert("position_m", QJsonArray{0.3 + pixels * 1e-4, 0.0, 0.4});
        const qint64 bareBefore = arm.controller.moves();
        const auto bareStart = std::chrono::steady_clock::now();
        startGuarded(bare.publish(target, {}, requirements));
        pumpUntil([&arm, bareBefore] { return arm.controller.moves() > bareBefore; });
        const double bareTime = microsecondsSince(bareStart);

        state.SetIterationTime(gizmoTime / 1e6);
        gizmoPath.push_back(gizmoTime);
        barePath.push_back(bareTime);
    }
    scene.gizmo->pointerUp(0);
    const double gizmoMedian = median(gizmoPath);
    const double bareMedian = median(barePath);
    state.counters["gizmo_median_us"] = gizmoMedian;
    state.counters["bare_median_us"] = bareMedian;
    state.counters["ratio"] = bareMedian > 0 ? gizmoMedian / bareMedian : 0;
}
BENCHMARK(BM_GizmoPointerMoveUntilControllerHasTheMove)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The ray casts a description cannot do without: a 3 x 3 grid through one point of each axis handle.
int bareRayCasts(GizmoScene &scene, const QList<QPointF> &points)
{
    int hits = 0;
    SceneNode &pickers = *scene.gizmo->pickGroup(scene.gizmo->mode());
    for (const QPointF &point : points) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                Raycaster raycaster;
                raycaster.setFromCamera(scene.ndc(point + QPointF(dx, dy)), scene.camera);
                hits += int(raycaster.intersectObject(pickers, true).size());
            }
        }
    }
    return hits;
}

void BM_DescribeGizmoControls(benchmark::State &state)
{
    GizmoScene scene;
    if (state.range(0) == 1) {
        scene.gizmo->setMode(TransformGizmo::Mode::rotate);
        scene.gizmo->setSpace(TransformGizmo::Space::local);
        scene.frame();
    }
    QList<QPointF> points;
    for (const OrderedVariantMap &handle : describeGizmoControls(scene.camera, *scene.gizmo, kViewport, true)) {
        points.append(pointOf(handle.value("hit_point")));
    }
    if (points.size() != 3) {
        state.SkipWithError("not every handle was described");
        return;
    }
    std::vector<double> described;
    std::vector<double> bare;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(describeGizmoControls(scene.camera, *scene.gizmo, kViewport, true));
        const double describeTime = microsecondsSince(begin);
        const auto bareStart = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bareRayCasts(scene, points));
        bare.push_back(microsecondsSince(bareStart));
        state.SetIterationTime(describeTime / 1e6);
        described.push_back(describeTime);
    }
    const double describedMedian = median(described);
    const double bareMedian = median(bare);
    state.counters["describe_median_us"] = describedMedian;
    state.counters["bare_median_us"] = bareMedian;
    state.counters["ratio"] = bareMedian > 0 ? describedMedian / bareMedian : 0;
    state.counters["share_of_200ms_tick"] = describedMedian / kDiagnosticsTickUs;
}
BENCHMARK(BM_DescribeGizmoControls)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    return kestrix::runQtBenchmarks<QCoreApplication>(argc, argv);
}
