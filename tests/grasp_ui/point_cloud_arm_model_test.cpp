/*
 * Runs the point cloud view in a real window and checks how its arm model follows the stored
 * settings and the live joint and gripper states. Saving a configuration decides which asset the
 * view asks for, a loader of the test parses it from a temporary folder, and values put into the
 * providers then turn joints and shift jaws. These effects arrive through the event loop, so the
 * tests wait for a condition before they look. The fixture writes the assets and settings before
 * the view exists, swaps in the loader before any model is shown, and destroys the window before
 * the providers.
 */
#include "kestrix_gui_core/widgets/point_cloud_scene_view.h"

#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/scene/gltf_loader.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/scene.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "support/event_loop_wait.h"
#include "support/glb_builder.h"
#include "support/keyed_controls.h"
#include "support/ply_file_builder.h"
#include "support/robot_state_fixture.h"
#include "support/task_outcome.h"
#include "support/test_files.h"
#include "support/visible_texts.h"

#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuick3DObject>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorofuture.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// An upper limit for a slow machine, not a delay: the waits end once their condition holds.
constexpr std::chrono::seconds kPatience{30};
// The view asks for assets by this full path, and the loader counts and holds them under it,
// though it opens just the file name in the test's folder.
const QString kModels = QStringLiteral("packages/kestrix_gui_core/assets/models/");

DeviceConfig armConfig(std::optional<GripperModel> gripper, MountMode mount = MountMode::upright,
                       ArmSlot slot = ArmSlot::left)
{
    // The end effector type is derived from the gripper, so a configuration can't name a gripper
    // model while claiming to have none.
    DeviceConfig::Fields fields;
    fields.endEffectorType = gripper ? EndEffectorType::gripper : EndEffectorType::none;
    fields.gripperModel = gripper;
    fields.mountMode = mount;
    fields.armSlot = slot;
    return DeviceConfig(fields);
}

JointStates jointsAt(const std::array<double, 6> &radians)
{
    JointStates joints;
    // Joints are numbered from 1 while the array starts at 0, so joint 3 takes radians[2].
    for (int joint = 1; joint <= 6; ++joint) {
        joints.insert(joint, MotorState(radians[size_t(joint - 1)], 0.0, 0.0, true, 1));
    }
    return joints;
}

// Parses model assets from files named like the asset in a folder of the test; a held asset waits until the
// test releases it, as a slow disk would.
class FolderModelLoader {
public:
    void setFolder(const QString &folder) { _folder = folder; }

    PointCloudSceneViewState::ArmModelLoader loader()
    {
        // The lambda captures this object, so the loader object has to outlive the state that
        // holds the function. The coroutine itself is a static function with its arguments by
        // value, which keeps the path alive in its frame across the wait.
        return [this](QString assetPath) { return load(this, std::move(assetPath)); };
    }

    void hold(const QString &assetPath)
    {
        // Loads that start while the asset is held share this one gate, so a single release lets
        // all of them continue.
        auto gate = std::make_shared<QPromise<void>>();
        gate->start();
        _gates.insert(assetPath, gate);
    }

    void release(const QString &assetPath)
    {
        // Taking the gate out of the table lets later loads pass straight through. Releasing an
        // asset that isn't held does nothing, since take then returns null.
        if (auto gate = _gates.take(assetPath)) {
            gate->finish();
        }
    }

    int parsesOf(const QString &assetPath) const { return _parses.value(assetPath); }

private:
    static QCoro::Task<std::unique_ptr<Group>> load(FolderModelLoader *self, QString assetPath)
    {
        // Counted before the wait, so a test can tell that a held load has begun. A load that
        // later fails is counted as well.
        ++self->_parses[assetPath];
        // This copy of the shared pointer keeps the promise alive while the load is suspended,
        // even though release removes it from the table.
        if (const auto gate = self->_gates.value(assetPath)) {
            QFuture<void> released = gate->future();
            co_await released;
        }
        // Drops the asset's directories: a path ending in models/arm_N4.glb opens arm_N4.glb in
        // the test's folder. A file the test never wrote gives a failed load.
        co_return GltfLoader::loadFile(QDir(self->_folder).filePath(QFileInfo(assetPath).fileName()));
    }

    QString _folder;
    QHash<QString, int> _parses;
    QHash<QString, std::shared_ptr<QPromise<void>>> _gates;
};

// The view in a window of its own, on a provider scope whose active arm has stored settings.
class PointCloudArmModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The style belongs to the whole process and has to be chosen before controls are loaded,
        // so just the first test to find it unset sets it.
        if (QQuickStyle::name().isEmpty()) {
            QQuickStyle::setStyle(QStringLiteral("Material"));
        }
        ASSERT_TRUE(_settings.isValid());
        ASSERT_TRUE(_files.isValid());
        writeTestFile(_files.filePath("arm_N4.glb"), GlbBuilder::sixJointArm(true));
        writeTestFile(_files.filePath("arm_N4P.glb"), GlbBuilder::sixJointArm(false));
        models.setFolder(_files.path());
        // The settings service is pointed at a temporary folder, so saving a configuration leaves
        // the user's own settings alone.
        _scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(robotDeviceConfigServiceProvider,
                                        RobotDeviceConfigService([folder = _settings.path()] { return folder; }))});
        const ArmConnection arm = makeArmConnection(ArmSlot::left, QStringLiteral("arm-left"), kSerial);
        publishArm(container(), arm, nullptr);
        activateArm(container(), arm, nullptr);
        // Saved under the serial number of the arm made active above, so the view starts with a
        // gripper configuration already in place.
        store(armConfig(GripperModel::standardParallel));

        _engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&_engine);
        component.setData(R"(
            import QtQuick
            import Kestrix
            Window {
                width: 1200; height: 800; visible: true
                color: "#020617"
                property alias view: cloudView
                PointCloudSceneView { id: cloudView; width: parent.width; height: parent.height }
            })",
                          QUrl(QStringLiteral("qrc:/point_cloud_arm_model_test.qml")));
        _window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_TRUE(_window) << component.errorString().toStdString();
        view = _window->property("view").value<QQuickItem *>();
        state = view->property("viewState").value<PointCloudSceneViewState *>();
        ASSERT_TRUE(state);
        // Tests switch the model on later, so the requests go to the test's folder rather than to
        // the packaged assets.
        state->setArmModelLoader(models.loader());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(_window.get()));
    }

    void TearDown() override
    {
        // The view reads the providers and calls the loader, so it has to go while both still
        // exist.
        _window.reset();
        // The arm records belong to the providers.
        _scope.reset();
    }

    ProviderContainer &container() { return _scope->container(); }

    void store(const DeviceConfig &config)
    {
        // The save has finished when this returns, but the view's answer to it may not have; tests
        // wait for that separately.
        QCoro::Task<void> saving =
            container().notifier(robotDeviceConfigsProvider).saveConfigForSerial(config, kSerial);
        ASSERT_TRUE(kestrix::test::runToOutcome(std::move(saving)).value.has_value());
    }

    void set(const char *input, const QVariant &value) { view->setProperty(input, value); }
    bool settledOn(const std::function<bool()> &condition) { return waitOnEventLoop(condition, kPatience); }

    QString sceneFile()
    {
        const QString path = _files.filePath("scene.ply");
        QList<QVector3D> points;
        // A flat grid of 40 × 40 = 1600 points, 5 mm apart. Both sides run from -0.1 to -0.1 + 39
        // × 0.005 = 0.095 m.
        for (int i = 0; i < 40; ++i) {
            for (int j = 0; j < 40; ++j) {
                points.append({-0.1f + i * 0.005f, -0.1f + j * 0.005f, 0.0f});
            }
        }
        writeTestFile(path, PlyFileBuilder::floatXyz(points));
        return path;
    }

    // The clouds and the model are shown.
    bool armShown()
    {
        // Cloud, model and scene become ready at different moments, so all of them are awaited.
        // The model must have been switched on first, or this runs into the time limit.
        return settledOn(
            [&] { return state->baseCloud() && !state->isLoading() && state->armModelRoot() && state->sceneShown(); });
    }

    // A frame drawn after the renderer settled.
    QImage grab()
    {
        // EXPECT is used here because the fatal ASSERT macros need a function that returns void.
        EXPECT_TRUE(settledOn([&] { return !state->renderer()->isTicking(); }));
        // The window may still show an older picture, so one more frame is requested and counted
        // before grabbing. Extra frames do no harm, hence the comparison with at least the target.
        const qint64 target = state->renderer()->framesDrawn() + 1;
        _window->update();
        EXPECT_TRUE(settledOn([&] { return state->renderer()->framesDrawn() >= target; }));
        return _window->grabWindow();
    }

    QQuickWindow &window() { return *_window; }

    static inline const QString kSerial = QStringLiteral("SN-7");
    FolderModelLoader models;
    // This pointer and the next are borrowed from the window's contents and dangle once TearDown
    // has destroyed it.
    QQuickItem *view = nullptr;
    PointCloudSceneViewState *state = nullptr;

private:
    QTemporaryDir _settings;
    QTemporaryDir _files;
    std::unique_ptr<ProviderScope> _scope;
    // Declared before the window, so the engine is destroyed after the objects it created.
    QQmlEngine _engine;
    std::unique_ptr<QQuickWindow> _window;
};

// Counts pixels whose three channel differences add up to more than 6: steps of 2, 2 and 2 do not
// count, 3, 2 and 2 do. Images of unequal size are compared over the area they share.
int differingPixels(const QImage &a, const QImage &b)
{
    int count = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y) {
        for (int x = 0; x < std::min(a.width(), b.width()); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            // The arm is dark and translucent over a dark background: a small step already tells it apart.
            count += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) > 6;
        }
    }
    return count;
}

} // namespace

// The stages build on one another: rest positions and a first picture, then moved joints and jaws,
// then the mounts, then a reload. Moving a stage changes what the later ones compare with.
TEST_F(PointCloudArmModelTest, TheModelFollowsTheJointsJawsAndMountOfTheArm)
{
    set("scenePath", sceneFile());
    set("showArmModel", true);
    ASSERT_TRUE(armShown());
    EXPECT_EQ(state->armModelsInScene(), 1);
    ASSERT_NE(state->armJointNode(3), nullptr);
    EXPECT_EQ(state->armJointNode(3)->name(), QStringLiteral("JOINT3"));
    // "joint7" is no joint of the arm.
    for (int joint = 1; joint <= 6; ++joint) {
        ASSERT_NE(state->armJointNode(joint), nullptr) << joint;
        EXPECT_NE(state->armJointNode(joint)->name(), QStringLiteral("joint7"));
    }
    ASSERT_TRUE(state->boundGripperSpec());
    EXPECT_EQ(state->leftJaw()->name(), QStringLiteral("G_L"));
    // Every mesh is dark and translucent, and writes no depth.
    int meshes = 0;
    state->armModelRoot()->traverse([&](const SceneNode &node) {
        if (node.kind() == SceneNodeKind::mesh) {
            ++meshes;
            const Material &material = *static_cast<const Mesh &>(node).material();
            EXPECT_EQ(material.color, QColor(0x11, 0x18, 0x27));
            EXPECT_DOUBLE_EQ(material.opacity, 0.38);
            EXPECT_TRUE(material.transparent);
            EXPECT_FALSE(material.depthWrite);
        }
    });
    // The fixed count also guards the material checks above, which would pass without looking at
    // anything if the tree held no mesh.
    EXPECT_EQ(meshes, 10);
    // The rest positions are read before any gripper state is published, since the jaws are later
    // judged by their shift from here.
    const QVector3D leftRest = state->leftJaw()->position();
    const QVector3D rightRest = state->rightJaw()->position();
    const QImage straight = grab();
    straight.save(QDir(QStringLiteral(KESTRIX_TEST_OUTPUT_DIR)).filePath("grasp_point_cloud_view_arm_straight.png"));

    // Each joint turns its node about its own axis; joint 3 the other way round.
    container().notifier(jointStatesProvider).updateAll(jointsAt({0.1, 0.2, 0.5, 0.4, 0.6, 0.7}));
    // The lower end of the stroke opens the jaws fully.
    const double open = armConfig(GripperModel::standardParallel).gripperStrokeRange().first;
    container().set(gripperStateBySlotProvider, BySlot<MotorState>{{ArmSlot::left, MotorState(open, 0, 0, true, 1)}});
    struct Axis {
        int joint;
        int component;
        double radians;
    };
    // An entry holds the joint, the rotation component it turns (0 is x, 1 is y, 2 is z) and the
    // expected angle. Joint 3 receives 0.5 and is expected at -0.5.
    const Axis axes[] = {{1, 1, 0.1}, {2, 2, 0.2}, {3, 2, -0.5}, {4, 1, 0.4}, {5, 2, 0.6}, {6, 0, 0.7}};
    // All six angles were published in one update, so the arrival of joint 3 is the sign to check
    // the others.
    ASSERT_TRUE(settledOn([&] { return std::abs(state->armJointNode(3)->rotation().z() + 0.5) < 1e-9; }));
    for (const Axis &axis : axes) {
        SCOPED_TRACE(axis.joint);
        const Euler rotation = state->armJointNode(axis.joint)->rotation();
        // The components a joint does not use must remain 0, which catches a turn applied to the
        // wrong axis.
        for (int component = 0; component < 3; ++component) {
            const double value = component == 0 ? rotation.x() : component == 1 ? rotation.y() : rotation.z();
            EXPECT_NEAR(value, component == axis.component ? axis.radians : 0.0, 1e-9);
        }
    }
    // The jaws move apart along (0, 0, ∓1) by the travel of the measured opening.
    const double travel = gripperJawTravelMetersFromPosition(armConfig(GripperModel::standardParallel), open);
    // With no travel, jaws that never moved would satisfy the two checks below.
    ASSERT_GT(travel, 0.0);
    EXPECT_NEAR(state->leftJaw()->position().distanceToPoint(leftRest + QVector3D(0, 0, -float(travel))), 0, 1e-6);
    EXPECT_NEAR(state->rightJaw()->position().distanceToPoint(rightRest + QVector3D(0, 0, float(travel))), 0, 1e-6);
    const QImage bent = grab();
    bent.save(QDir(QStringLiteral(KESTRIX_TEST_OUTPUT_DIR)).filePath("grasp_point_cloud_view_arm.png"));
    EXPECT_GT(differingPixels(straight, bent), 300) << "the arm moved on screen";

    // A side mount lies the model towards its slot's side.
    struct Mount {
        MountMode mount;
        ArmSlot slot;
        double turn;
    };
    // A side mount turns the model a quarter about X, positive for the right slot and negative for
    // the left. Upright comes last, so reaching 0 shows that a former turn is undone.
    const Mount mounts[] = {{MountMode::side, ArmSlot::right, std::numbers::pi / 2},
                            {MountMode::side, ArmSlot::left, -std::numbers::pi / 2},
                            {MountMode::upright, ArmSlot::left, 0.0}};
    for (const Mount &mount : mounts) {
        SCOPED_TRACE(mount.turn);
        store(armConfig(GripperModel::standardParallel, mount.mount, mount.slot));
        ASSERT_TRUE(settledOn([&] { return std::abs(state->armModelRoot()->rotation().x() - mount.turn) < 1e-9; }));
    }
    // A content reload shows the model again, copied from the tree parsed at first.
    const quint64 generation = state->loadGeneration();
    set("sceneVersionKey", "v2");
    // The old model is still in place right after the key changes, so without the generation the
    // condition could hold before the reload had begun.
    ASSERT_TRUE(settledOn(
        [&] { return state->loadGeneration() > generation && state->armModelRoot() && !state->isLoading(); }));
    // Neither the changes of mount nor the reload parsed the file again.
    EXPECT_EQ(models.parsesOf(kModels + "arm_N4.glb"), 1);
    EXPECT_EQ(state->armModelsInScene(), 1);
}

// The second asset has a left jaw but no right one. A gripper is bound with both jaws or not at
// all, so a lone jaw stays put while the joints keep working.
TEST_F(PointCloudArmModelTest, AGripperModelWithoutItsRightJawMovesNoJawAndTheJointsStillFollow)
{
    set("scenePath", sceneFile());
    set("showArmModel", true);
    ASSERT_TRUE(armShown());
    ASSERT_TRUE(state->boundGripperSpec());

    // Another gripper is another configuration: the model is loaded anew.
    store(armConfig(GripperModel::compactParallel));
    ASSERT_TRUE(settledOn([&] { return models.parsesOf(kModels + "arm_N4P.glb") == 1 && state->armModelRoot(); }));
    EXPECT_FALSE(state->boundGripperSpec());
    EXPECT_EQ(state->rightJaw(), nullptr);
    const QVector3D leftRest = state->leftJaw()->position();
    const double open = armConfig(GripperModel::compactParallel).gripperStrokeRange().first;
    container().set(gripperStateBySlotProvider, BySlot<MotorState>{{ArmSlot::left, MotorState(open, 0, 0, true, 1)}});
    container().notifier(jointStatesProvider).updateAll(jointsAt({0, 0.3, 0, 0, 0, 0}));
    // A jaw that stays still gives nothing to wait for. The joints are published after the gripper
    // state, so joint 2 reaching 0.3 marks the moment to look.
    ASSERT_TRUE(settledOn([&] { return std::abs(state->armJointNode(2)->rotation().z() - 0.3) < 1e-9; }));
    EXPECT_EQ(state->leftJaw()->position(), leftRest);
    EXPECT_EQ(state->armModelsInScene(), 1);
}

TEST_F(PointCloudArmModelTest, SwitchingTheModelOffRemovesItAndItsLegendEntry)
{
    set("scenePath", sceneFile());
    set("showArmModel", true);
    ASSERT_TRUE(armShown());
    // The legend counts its entries, here the base cloud and the arm model. Switching the model
    // off leaves one.
    EXPECT_TRUE(settledOn([&] { return visibleTexts(window().contentItem()).contains(QStringLiteral("2 项")); }));

    set("showArmModel", false);
    ASSERT_TRUE(settledOn([&] { return !state->armModelRoot(); }));
    // A cleared root pointer does not prove that the node left the scene, so the scene is counted
    // too.
    EXPECT_EQ(state->armModelsInScene(), 0);
    EXPECT_TRUE(settledOn([&] { return visibleTexts(window().contentItem()).contains(QStringLiteral("1 项")); }));
}

TEST_F(PointCloudArmModelTest, AMissingModelShowsTheFailureOverTheWholeArea)
{
    // Without a gripper the plain arm is asked for, and this folder has none.
    store(armConfig(std::nullopt));
    set("scenePath", sceneFile());
    set("showArmModel", true);
    // The folder holds the two gripper variants alone, so the load for an arm without a gripper
    // can't find its file.
    ASSERT_TRUE(settledOn([&] { return state->placeholderIsError(); }));
    // No retry follows: the failure stays.
    QTest::qWait(300);
    ASSERT_TRUE(state->placeholderIsError());
    const QString text = state->placeholderText();
    // Just the prefix is compared, because the rest is the loader's own error text.
    EXPECT_TRUE(text.startsWith(QStringLiteral("机械臂模型加载失败: "))) << text.toStdString();
    const QStringList texts = visibleTexts(window().contentItem());
    EXPECT_TRUE(texts.contains(text));
    EXPECT_FALSE(texts.contains(QStringLiteral("图例")));
    EXPECT_FALSE(state->renderer()->isVisible());
}

TEST_F(PointCloudArmModelTest, OverlappingLoadsEndWithTheModelOfTheLatestConfiguration)
{
    const QString standard = kModels + "arm_N4.glb";
    const QString compact = kModels + "arm_N4P.glb";
    set("scenePath", sceneFile());
    // The cloud is loaded first, so the model loads started below are the ones being timed against
    // each other.
    ASSERT_TRUE(settledOn([&] { return state->baseCloud() && !state->isLoading(); }));
    models.hold(standard);
    models.hold(compact);
    set("showArmModel", true);
    // Waiting until this load has begun makes the loads truly overlap; otherwise the configuration
    // could change before the first request was made.
    ASSERT_TRUE(settledOn([&] { return models.parsesOf(standard) == 1; }));
    store(armConfig(GripperModel::compactParallel));
    ASSERT_TRUE(settledOn([&] { return models.parsesOf(compact) == 1; }));
    store(armConfig(GripperModel::standardParallel));
    // The first load of this asset is still held and has produced no tree to copy, so returning to
    // the configuration asks for it a second time.
    ASSERT_TRUE(settledOn([&] { return models.parsesOf(standard) == 2; }));

    QSignalSpy finished(state, &PointCloudSceneViewState::armModelLoadFinished);
    // The newer compact load is let go before the standard asset, whose gate holds both the oldest
    // and the latest load. Finishing order therefore differs from starting order.
    models.release(compact);
    models.release(standard);
    // Overtaken loads report their end as well, so three signals mean that nothing is still under
    // way.
    ASSERT_TRUE(settledOn([&] { return finished.count() == 3; }));
    QTest::qWait(100);
    EXPECT_EQ(state->armModelsInScene(), 1);
    ASSERT_TRUE(state->boundGripperSpec());
    EXPECT_EQ(state->boundGripperSpec()->assetPath, standard);
    EXPECT_FALSE(state->placeholderIsError());
}

TEST_F(PointCloudArmModelTest, TwoHundredReloadsWithTheArmAndFramesLeaveTheSceneAsTheyFoundIt)
{
    // Despite its name, this pose is not quite the identity: it has no rotation but is moved 0.1
    // along the base Z axis.
    const QVariantList identity{QVariantList{1, 0, 0, 0}, QVariantList{0, 1, 0, 0}, QVariantList{0, 0, 1, 0.1},
                                QVariantList{0, 0, 0, 1}};
    set("scenePath", sceneFile());
    set("overlayFrames",
        QVariantList{QVariantMap{
            {"label", "抓取位姿"}, {"matrix", identity}, {"color", "#FFA855F7"}, {"showGhostGripper", true}}});
    set("showArmModel", true);
    set("sceneVersionKey", 0);
    ASSERT_TRUE(armShown());
    auto settledCounts = [&] {
        EXPECT_TRUE(settledOn([&] { return state->armModelRoot() && !state->renderer()->isTicking(); }));
        // Objects given to deleteLater stay among the children until their event is handled.
        // Handling those events first keeps objects already on their way out from being counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The scene's nodes, the renderer's mirrored objects and its Qt Quick 3D objects are
        // counted apart, so a leftover in one layer can't hide behind the others.
        int nodes = 0;
        state->renderer()->scene()->traverse([&](const SceneNode &) { ++nodes; });
        return std::tuple(nodes, state->renderer()->mirroredObjectCount(),
                          int(state->renderer()->findChildren<QQuick3DObject *>().size()));
    };
    const auto before = settledCounts();
    // Starts at 1 because the key is already 0, and setting an equal value would be no change to
    // react to.
    for (int reload = 1; reload <= 200; ++reload) {
        // The spy exists before the key changes, so the signal can't slip by. Waiting for it in
        // each round keeps the reloads from merging into fewer.
        QSignalSpy reloaded(state, &PointCloudSceneViewState::contentReloaded);
        set("sceneVersionKey", reload);
        ASSERT_TRUE(reloaded.wait(int(std::chrono::milliseconds(kPatience).count()))) << reload;
    }
    ASSERT_TRUE(armShown());
    // The counts must match exactly: a single node left behind by each reload would add up to 200
    // here.
    EXPECT_EQ(settledCounts(), before);
    EXPECT_EQ(state->armModelsInScene(), 1);
    EXPECT_EQ(models.parsesOf(kModels + "arm_N4.glb"), 1);
}
