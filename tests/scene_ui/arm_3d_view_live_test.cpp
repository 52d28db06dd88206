/*
 * Runs a view state in a real window and checks that stored settings, the selected joint, sent VR
 * poses and pinch steps reach what the renderer holds or draws. The tests write to a provider
 * container or call the view, let the event loop run until the renderer has caught up, then
 * compare scene nodes, log lines or grabbed frames. Pixel checks compare with an earlier frame of
 * the same test rather than a stored picture, so that frame has to be grabbed before the change. A
 * new model brings a new renderer, so a test that switches models must fetch the renderer again.
 */
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/providers/highlight_provider.h"
#include "kestrix_gui_core/services/vr/vr_teleoperation_providers.h"
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/gripper_visual_spec.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/orbit_controls.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/scene/scene_node.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"

#include "arm_3d_view_fixture.h"
#include "support/robot_state_fixture.h"
#include "support/task_outcome.h"

#include <QQuick3DObject>
#include <QTemporaryDir>
#include <QVector3D>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

using namespace kestrix;
using namespace kestrix::scene_ui;
using kestrix::test::runToOutcome;

namespace {

// Asks the renderer's own Quick 3D object instead of the scene node, whose flag can change before
// the renderer has copied it. A node without such an object counts as hidden.
bool mirroredVisible(const SceneView &renderer, const SceneNode &node)
{
    const QQuick3DObject *object = renderer.quick3dObjectFor(node);
    return object && object->property("visible").toBool();
}

// Draws until the renderer's copy of `node` shows `visible`.
bool waitForMirroredVisibility(SceneView &renderer, const SceneNode &node, bool visible)
{
    // qWaitFor handles events between its checks, which lets the renderer tick. A state that
    // already holds returns at once, without a new frame.
    return QTest::qWaitFor([&] { return mirroredVisible(renderer, node) == visible; }, kWaitMs);
}

// Waits until the view shows its installed model.
void waitUntilShown(const Arm3DViewState &view)
{
    // A failure here does not end the calling test, so callers assert model() again before they
    // use it.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.model() && view.statusText().isEmpty(); }, kWaitMs))
        << view.statusText().toStdString();
}

// ---------------------------------------------------------------------------------------------------------
// The model follows the stored settings of the active arm.

DeviceConfig gripperConfig(std::optional<GripperModel> model)
{
    // The end effector type is derived from the model: a gripper model gives a gripper with that
    // model, and nullopt gives a screwdriver with no gripper model.
    DeviceConfig::Fields fields;
    fields.endEffectorType = model ? EndEffectorType::gripper : EndEffectorType::screwdriver;
    fields.gripperModel = model;
    return DeviceConfig(fields);
}

// Gives the tests a container whose settings service works on a temporary folder, with one active
// arm to store settings for. SetUp() has to build that container before container() is called,
// since the accessor dereferences it unchecked.
class Arm3DViewConfigTest : public Arm3DViewTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(settings.isValid());
        // The lambda keeps its own copy of the folder path, so the service does not refer back to
        // the fixture.
        _overridden = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(robotDeviceConfigServiceProvider,
                                        RobotDeviceConfigService([folder = settings.path()] { return folder; }))});
        // The connection carries the same serial that store() saves under; this is what ties the
        // saved settings to the active arm.
        const ArmConnection arm =
            kestrix::testing::makeArmConnection(ArmSlot::left, QStringLiteral("arm-left"), kSerial);
        kestrix::testing::publishArm(container(), arm, nullptr);
        kestrix::testing::activateArm(container(), arm, nullptr);
    }

    // The base fixture reaches its container through this virtual method, so makeView() and
    // logCount() use the overridden one too.
    ProviderContainer &container() override { return *_overridden; }

    // Stores the arm's settings through the settings store, as the device set-up dialog does.
    void store(const DeviceConfig &config)
    {
        QCoro::Task<void> saving =
            container().notifier(robotDeviceConfigsProvider).saveConfigForSerial(config, kSerial);
        // The save is run to its end here, so the settings are stored before the caller goes on. A
        // failed assertion leaves just this helper, not the test that called it.
        ASSERT_TRUE(runToOutcome(std::move(saving)).value.has_value());
    }

    static inline const QString kSerial = QStringLiteral("SN-7");
    // Declared before the container, so the container is destroyed first and the folder is still
    // there while it shuts down.
    QTemporaryDir settings;

private:
    std::unique_ptr<ProviderContainer> _overridden;
};

// Stores three configurations in turn under one living view and checks that the matching asset is
// loaded, drawn and logged for each.
TEST_F(Arm3DViewConfigTest, StoringAnotherEndEffectorReloadsTheViewWithThatModel)
{
    struct Step {
        const char *name;
        std::optional<GripperModel> gripper;
        QString assetPath;
        QString sceneName;
        bool jawsBound;
    };
    const QString models = QStringLiteral("packages/kestrix_gui_core/assets/models/");
    const std::vector<Step> steps{
        {"standard gripper", GripperModel::standardParallel, models + "arm_N4.glb", "arm_N4", true},
        {"compact gripper", GripperModel::compactParallel, models + "arm_N4P.glb", "arm_N4P", true},
        {"screwdriver", std::nullopt, models + "arm.glb", "arm", false},
    };

    // The first configuration is stored before the view exists, so the first load already picks
    // its model and no reload is expected for it.
    store(gripperConfig(steps.front().gripper));
    ViewWindow window(400, 300);
    ASSERT_TRUE(window.window());
    std::unique_ptr<Arm3DViewState> view = makeView(window);
    QImage previous;
    int renderers = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        SCOPED_TRACE(step.name);
        if (i > 0) {
            store(gripperConfig(step.gripper));
        }
        // The path is part of the condition because, right after a store, the old model may still
        // be shown with an empty status text.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return view->model() && view->currentModelPath() == step.assetPath && view->statusText().isEmpty(); },
            kWaitMs))
            << view->currentModelPath().toStdString() << " / " << view->statusText().toStdString();
        // Counts along with the view: 1 after the first load, then 2 and 3 after the two reloads.
        ++renderers;
        EXPECT_EQ(view->renderersCreated(), renderers) << "one new renderer per model";
        EXPECT_EQ(view->model()->root()->name(), step.sceneName);
        EXPECT_EQ(view->model()->activeGripperSpec().has_value(), step.jawsBound);
        EXPECT_EQ(view->model()->jointNodes().size(), 6);
        // The renderer is read from the view again in each round, since the previous one was
        // replaced together with its model.
        const QImage frame = frameAfterChange(*window.window(), *view->renderer());
        frame.save(buildFolderFile(QStringLiteral("scene_ui_model_%1.png").arg(step.sceneName)));
        // The first round has no earlier frame to compare with and no reload line in the log.
        if (!previous.isNull()) {
            EXPECT_GT(differingPixels(previous, frame), 50) << "the other model is drawn";
            EXPECT_EQ(logCount(QStringLiteral("reloading model asset: ") + step.assetPath), 1);
        }
        previous = frame;
    }
    // Checked after the loop, so it also shows that the later reloads did not set up the first
    // asset again.
    EXPECT_EQ(logCount(QStringLiteral("setupScene begin modelPath=") + steps.front().assetPath), 1);
}

// ---------------------------------------------------------------------------------------------------------
// The highlighted joint.

TEST_F(Arm3DViewTest, TheHighlightFollowsTheSelectedJointOnScreen)
{
    ViewWindow window(400, 300);
    ASSERT_TRUE(window.window());
    std::unique_ptr<Arm3DViewState> view = makeView(window);
    waitUntilShown(*view);
    ASSERT_TRUE(view->model());
    SceneView &renderer = *view->renderer();
    const QMap<int, Mesh *> shells = view->model()->highlightShells();
    ASSERT_TRUE(shells.contains(2) && shells.contains(5));
    // Counts what already passes as yellow with no joint selected, so the later limits are
    // relative to this scene.
    const int yellowAtRest = yellowPixels(frameAfterChange(*window.window(), renderer));

    // Covers a first selection, a move to another joint, clearing, and selecting again after
    // clearing.
    const std::vector<std::optional<int>> selections{2, 5, std::nullopt, 5};
    for (const std::optional<int> &selected : selections) {
        SCOPED_TRACE(selected ? selected.value() : 0);
        container().set(currentHighlightedJointProvider, selected);
        for (auto it = shells.constBegin(); it != shells.constEnd(); ++it) {
            // An empty optional equals no key, so with nothing selected every shell is expected to
            // be hidden.
            const bool expected = selected == it.key();
            // The renderer's copy is awaited first; the scene node itself is then checked without
            // waiting.
            ASSERT_TRUE(waitForMirroredVisibility(renderer, *it.value(), expected)) << "shell " << it.key();
            EXPECT_EQ(it.value()->isVisible(), expected);
        }
        const QImage frame = frameAfterChange(*window.window(), renderer);
        if (selected) {
            // With 10 yellow pixels at rest, a selected joint needs more than 40 and a cleared one
            // may have at most 15. The gap keeps small drawing differences from deciding the
            // result.
            EXPECT_GT(yellowPixels(frame), yellowAtRest + 30) << "the shell is drawn";
        } else {
            EXPECT_LE(yellowPixels(frame), yellowAtRest + 5);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------
// The VR target marker.

QVariantMap fullPose()
{
    // The quaternion is the identity, and the three position values differ so that swapped axes
    // would show in the marker's position.
    return {{"x", 0.3}, {"y", 0.1}, {"z", 0.2}, {"qx", 0.0}, {"qy", 0.0}, {"qz", 0.0}, {"qw", 1.0}};
}

QVariantMap without(const QString &key)
{
    QVariantMap pose = fullPose();
    pose.remove(key);
    return pose;
}

// Feeds poses for a tracked left side and expects the marker to appear, disappear on incomplete
// input and come back.
TEST_F(Arm3DViewTest, TheVrTargetMarkerShowsOnlyWhileAllSevenNumbersOfTheTrackedSideArrive)
{
    ViewWindow window(400, 300);
    ASSERT_TRUE(window.window());
    std::unique_ptr<Arm3DViewState> view = makeView(window, {}, /*showVrTarget=*/true);
    waitUntilShown(*view);
    ASSERT_TRUE(view->model());
    SceneView &renderer = *view->renderer();
    SceneNode *marker = view->vrTargetMarker();
    ASSERT_NE(marker, nullptr);
    container().set(vrActiveControllerProvider, QStringLiteral("left"));
    // Grabbed before any pose is set, as the picture without the marker that later frames are
    // compared with.
    const QImage hidden = frameAfterChange(*window.window(), renderer);

    struct Case {
        const char *name;
        QMap<QString, QVariantMap> poses;
        bool shown;
    };
    // The key stays present and just its type is wrong, which a check for the key alone would let
    // through.
    QVariantMap text = fullPose();
    text.insert("qz", QStringLiteral("zero"));
    const std::vector<Case> cases{
        {"all seven numbers", {{"left", fullPose()}}, true},
        {"no y", {{"left", without("y")}}, false},
        {"no z", {{"left", without("z")}}, false},
        {"no qx", {{"left", without("qx")}}, false},
        {"no qy", {{"left", without("qy")}}, false},
        {"no qz", {{"left", without("qz")}}, false},
        {"no qw", {{"left", without("qw")}}, false},
        {"a text instead of a number", {{"left", text}}, false},
        {"only the other side", {{"right", fullPose()}}, false},
        {"nothing sent", {}, false},
        {"all seven again", {{"left", fullPose()}}, true},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        container().set(vrLastSentPosesProvider, row.poses);
        ASSERT_TRUE(waitForMirroredVisibility(renderer, *marker, row.shown));
        if (!row.shown) {
            continue;
        }
        // The pose's z axis points up while the scene's y axis does, so (x, y, z) becomes (x, z,
        // -y): (0.3, 0.1, 0.2) turns into (0.3, 0.2, -0.1).
        EXPECT_TRUE(qFuzzyCompare(marker->position(), QVector3D(0.3f, 0.2f, -0.1f)))
            << marker->position().x() << "," << marker->position().y() << "," << marker->position().z();
        const QImage shown = frameAfterChange(*window.window(), renderer);
        shown.save(buildFolderFile(QStringLiteral("scene_ui_vr_target.png")));
        EXPECT_GT(differingPixels(hidden, shown), 40) << "the marker is drawn";
    }
}

// ---------------------------------------------------------------------------------------------------------
// The two-finger scale gesture of the viewport.

TEST_F(Arm3DViewTest, APinchStepMovesTheCameraAlongItsLineToTheTarget)
{
    ViewWindow window(400, 300);
    ASSERT_TRUE(window.window());
    std::unique_ptr<Arm3DViewState> view = makeView(window);
    waitUntilShown(*view);
    ASSERT_TRUE(view->model());
    OrbitControls &controls = *view->renderer()->orbitControls();
    PerspectiveCamera &camera = *view->renderer()->camera();
    // Reads camera and target anew on each call, so it can be used before and after a step.
    auto distance = [&] { return double((camera.position() - controls.target()).length()); };

    struct Case {
        const char *name;
        double step;
        double expectedRatio;
    };
    // The distance is expected to be divided by the step: 2.0 halves it and 0.5 doubles it, which
    // brings the camera back to where it began. Zero, negative and non-finite steps must leave it
    // alone.
    const std::vector<Case> cases{
        {"fingers apart", 2.0, 0.5},
        {"fingers together", 0.5, 2.0},
        {"no change", 1.0, 1.0},
        {"a zero step", 0.0, 1.0},
        {"a negative step", -2.0, 1.0},
        {"not a number", std::nan(""), 1.0},
        {"infinite", std::numeric_limits<double>::infinity(), 1.0},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // Measured again for each row, because the camera keeps its place from the row before.
        const double before = distance();
        view->zoomByPinch(row.step);
        EXPECT_NEAR(distance() / before, row.expectedRatio, 1e-3);
    }
    // A step of 2.0 halved the distance above, so an unchanged distance here comes from the
    // disabled controls.
    controls.setEnabled(false);
    const double before = distance();
    view->zoomByPinch(2.0);
    EXPECT_DOUBLE_EQ(distance(), before) << "disabled controls ignore the gesture";
}

} // namespace
