/*
 * Times the work on the gripper arm's scene tree: loading it, posing its joints, taking its bounds
 * and computing tool paths. The load benchmark times the loading itself; the others load a tree
 * once, before their timed loop. ArmSceneModel gets a raw pointer to the root, so the root is
 * declared before the model and outlives it.
 */
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/box3.h"
#include "kestrix_gui_core/scene/gltf_loader.h"
#include "kestrix_gui_core/scene/gripper_visual_spec.h"
#include "kestrix_gui_core/scene/group.h"

#include <benchmark/benchmark.h>

#include <cmath>

using namespace kestrix;

namespace {

std::unique_ptr<Group> loadGripperArm()
{
    auto root = GltfLoader::loadFile(GltfLoader::resourcePathForAsset(GripperVisualSpec::standardParallel().assetPath));
    root->updateMatrixWorld();
    return root;
}

// What the 3D view does every frame for the measured joints.
void BM_SetSixJointsAndUpdateWorldMatrices(benchmark::State &state)
{
    auto root = loadGripperArm();
    ArmSceneModel model(root.get());
    model.createHighlightShells();
    QMap<int, double> joints;
    double phase = 0;
    for (auto _ : state) {
        // A new phase gives each pass new angles: in the first, joint 1 gets sin(0.001) and joint
        // 6 gets sin(0.006).
        phase += 0.001;
        for (int joint = 1; joint <= 6; ++joint) {
            joints[joint] = std::sin(phase * joint);
        }
        model.applyJointPositions(joints);
        benchmark::DoNotOptimize(model.joint6Node()->matrixWorld());
    }
}
BENCHMARK(BM_SetSixJointsAndUpdateWorldMatrices);

// The same pose change with one world-matrix pass over the whole tree afterwards.
void BM_SetSixJointsThenUpdateTreeOnce(benchmark::State &state)
{
    auto root = loadGripperArm();
    ArmSceneModel model(root.get());
    double phase = 0;
    for (auto _ : state) {
        phase += 0.001;
        for (auto it = model.jointNodes().constBegin(); it != model.jointNodes().constEnd(); ++it) {
            it.value()->setRotationComponent(1, std::sin(phase * it.key()));
        }
        root->updateMatrixWorld();
        benchmark::DoNotOptimize(model.joint6Node()->matrixWorld());
    }
}
BENCHMARK(BM_SetSixJointsThenUpdateTreeOnce);

// Drawing a selected trajectory: forward kinematics through the tree for every row.
void BM_ToolPathOfTrajectory(benchmark::State &state)
{
    auto root = loadGripperArm();
    ArmSceneModel model(root.get());
    QList<QList<double>> rows;
    for (int i = 0; i < state.range(0); ++i) {
        // Both operands are cast because integer division would give 0 for every row. With 100
        // rows, t runs from 0 to 0.99.
        const double t = double(i) / double(state.range(0));
        rows.append({t, -t, 0.5 * t, 0.2, -0.3 * t, t});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(model.toolPathForJointRows(rows));
    }
    // Counting rows as items makes the rates for 100 and 1000 rows comparable.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ToolPathOfTrajectory)->Arg(100)->Arg(1000);

void BM_ModelBounds(benchmark::State &state)
{
    auto root = loadGripperArm();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Box3::fromObject(*root));
    }
}
BENCHMARK(BM_ModelBounds);

void BM_LoadArmModel(benchmark::State &state)
{
    for (auto _ : state) {
        // The returned tree is a temporary, so each pass also times its destruction.
        benchmark::DoNotOptimize(loadGripperArm());
    }
}
BENCHMARK(BM_LoadArmModel);

} // namespace

BENCHMARK_MAIN();
