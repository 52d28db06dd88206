/*
 * Puts an Arm3DViewState into a window of a chosen size and checks what it draws, reports and
 * logs. Joint positions go in as JSON state frames through RobotStateSubscription and come out as
 * model rotations and changed pixels. A view is ready only after two steps, the modelInstalled
 * signal and then an empty status text, so the tests wait for both before they rely on the
 * picture. The remaining tests hold that sequence up with a window that is too narrow, a loader
 * that throws and a reported GL failure, and count renderers, loads and log lines to show that
 * nothing is repeated.
 */
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/gltf_loader.h"
#include "kestrix_gui_core/scene/group.h"
#include "kestrix_gui_core/screens/arm_3d_view.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/services/arm_scene_model_loader.h"
#include "kestrix_gui_core/services/robot_state_subscription.h"
#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include "arm_3d_view_fixture.h"
#include "support/robot_state_fixture.h"
#include "support/state_frames.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

using namespace scene_ui;

TEST_F(Arm3DViewTest, ShowsTheGeneratedArmAndFollowsTheMeasuredJoints)
{
    const ArmConnection arm = makeArmConnection(ArmSlot::left, QStringLiteral("arm-left"), QStringLiteral("SN-1"));
    publishArm(container(), arm, nullptr);
    activateArm(container(), arm, nullptr);
    RobotStateSubscription fanOut(container(), ArmSlot::left, arm.armId());
    QJsonObject frame = fullArmState(arm, 11);
    // The first pose is forced to zero so that the later picture differs from a known one. JSON
    // values are copies here: each edited joint has to be written back into the array, and the
    // array back into the frame, or the edit is lost.
    QJsonArray straight = frame.value("joints").toArray();
    for (qsizetype i = 0; i < straight.size(); ++i) {
        QJsonObject joint = straight.at(i).toObject();
        joint.insert("position", 0.0);
        straight[i] = joint;
    }
    frame.insert("joints", straight);
    fanOut.handleStateMap(frame);

    ViewWindow window(400, 300);
    ASSERT_TRUE(window.window());
    std::unique_ptr<Arm3DViewState> view = makeView(window);
    QSignalSpy installed(view.get(), &Arm3DViewState::modelInstalled);
    // The spy is attached right after the view is made, because a signal sent before that would
    // not be counted and this wait would time out.
    ASSERT_TRUE(installed.wait(kWaitMs));
    SceneView *renderer = view->renderer();
    ASSERT_NE(renderer, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->statusText().isEmpty(); }, kWaitMs));

    const QImage before = frameAfterChange(*window.window(), *renderer);
    before.save(buildFolderFile(QStringLiteral("scene_ui_arm_straight.png")));
    EXPECT_GT(nonBackgroundPixels(before), 2000) << "the arm is drawn";
    EXPECT_GT(renderer->mirroredObjectCount(), 20);

    QJsonArray bent = straight;
    // The loop below indexes this table by the length of the frame's joint array, so a frame must
    // not carry more than six joints.
    const double positions[6] = {0.9, 0.8, -0.7, 0.0, 0.6, 0.0};
    for (qsizetype i = 0; i < bent.size(); ++i) {
        QJsonObject joint = bent.at(i).toObject();
        joint.insert("position", positions[i]);
        bent[i] = joint;
    }
    frame = fullArmState(arm, 12);
    frame.insert("joints", bent);
    fanOut.handleStateMap(frame);
    const QImage after = frameAfterChange(*window.window(), *renderer);
    after.save(buildFolderFile(QStringLiteral("scene_ui_arm_bent.png")));
    EXPECT_GT(differingPixels(before, after), 1500) << "the arm moved on screen";
    // Joint nodes are keyed from 1 while the array counts from 0: node 2 shows positions[1], which
    // is 0.8, as its rotation about z.
    EXPECT_NEAR(view->model()->jointNodes().value(2)->rotation().z(), 0.8, 1e-6);
}

TEST_F(Arm3DViewTest, WaitsForAUsableSizeThenCreatesOneRenderer)
{
    // The height alone would do, but 40 is too narrow, so the view has to wait instead of creating
    // a renderer.
    ViewWindow window(40, 600);
    ASSERT_TRUE(window.window());
    std::unique_ptr<Arm3DViewState> view = makeView(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->statusText().isEmpty(); }, kWaitMs));
    // Building again at the same size must neither create a renderer nor repeat the log line,
    // which is why exactly one line is expected below.
    for (int i = 0; i < 3; ++i) {
        view->build();
    }
    EXPECT_EQ(view->statusText(), QStringLiteral("等待 3D 视图尺寸就绪..."));
    EXPECT_EQ(view->renderersCreated(), 0);
    EXPECT_EQ(logCount(QStringLiteral("waiting for size constraints=40.0x600.0")), 1);

    // Resizing the host is enough to get the renderer; the test does not call build() here.
    window.host()->setSize(QSizeF(400, 300));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->renderer() != nullptr; }, kWaitMs));
    // This spy starts only once the renderer exists, so the test relies on the model being
    // installed later than the renderer is created.
    QSignalSpy installed(view.get(), &Arm3DViewState::modelInstalled);
    ASSERT_TRUE(installed.wait(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->statusText().isEmpty(); }, kWaitMs));
    view->build();
    EXPECT_EQ(view->renderersCreated(), 1);
    EXPECT_EQ(view->renderer()->renderSize(), QSizeF(400, 300));
    EXPECT_EQ(logCount(QStringLiteral("createRenderer size=400.0x300.0 pixelBufferFallback=false")), 1);
}

TEST_F(Arm3DViewTest, AFailedLoadShowsTheErrorAndTheRetryRecovers)
{
    int loads = 0;
    // The co_return makes this lambda a coroutine, so the exception is stored in the task and
    // reaches whoever awaits it. The first call fails and later ones load the real asset. The
    // counter is captured by reference and declared before the view, so it outlives it.
    auto loader = [&loads](QString path) -> QCoro::Task<std::unique_ptr<Group>> {
        if (++loads == 1) {
            throw GltfLoadException(QStringLiteral("模型文件已损坏"));
        }
        co_return GltfLoader::loadFile(GltfLoader::resourcePathForAsset(path));
    };
    ViewWindow window(400, 300);
    ASSERT_TRUE(window.window());
    std::unique_ptr<Arm3DViewState> view = makeView(window, loader);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->statusIsError(); }, kWaitMs));
    EXPECT_EQ(view->statusText(), QStringLiteral("3D 视图初始化失败\n模型文件已损坏"));
    EXPECT_EQ(logCount(QStringLiteral("setupScene failed: 模型文件已损坏")), 1);
    EXPECT_EQ(view->model(), nullptr);

    QSignalSpy installed(view.get(), &Arm3DViewState::modelInstalled);
    view->retry3dRendering();
    ASSERT_TRUE(installed.wait(kWaitMs));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->statusText().isEmpty(); }, kWaitMs))
        << view->statusText().toStdString() << " frames " << view->renderer()->framesDrawn() << " texture "
        << view->renderer()->textureId().has_value() << " setup " << view->renderer()->isSetupFinished();
    EXPECT_FALSE(view->statusIsError());
    // The failed attempt had already created a renderer, and the retry makes a second one instead
    // of reusing it.
    EXPECT_EQ(view->renderersCreated(), 2);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(view->model()->jointNodes().size(), 6);
}

TEST_F(Arm3DViewTest, ANativeFailureShowsItsCodeOnceAndTheRetryClearsIt)
{
    ViewWindow window(400, 300);
    ASSERT_TRUE(window.window());
    std::unique_ptr<Arm3DViewState> view = makeView(window);
    SnackBarMessenger messenger;
    view->setMessenger(&messenger);
    QSignalSpy notices(&messenger, &SnackBarMessenger::currentChanged);
    QSignalSpy installed(view.get(), &Arm3DViewState::modelInstalled);
    ASSERT_TRUE(installed.wait(kWaitMs));
    const GlDiagnosticRecord failure{GlDiagnosticLevel::error,
                                     QStringLiteral("publish_frame"),
                                     QStringLiteral("原生 3D 帧发布通道异常"),
                                     7,
                                     {{"error", "lost"}}};
    view->renderer()->reportGlDiagnostic(failure);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->nativeFailureText().isEmpty(); }, kWaitMs));
    // The view's own text appends the failure's code in full-width brackets, while the notice
    // below puts a prefix before the message and leaves the code out.
    EXPECT_EQ(view->nativeFailureText(), QStringLiteral("原生 3D 帧发布通道异常（publish_frame）"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return messenger.hasCurrent(); }, kWaitMs));
    EXPECT_EQ(messenger.currentLines(), QStringList{QStringLiteral("3D 渲染异常：原生 3D 帧发布通道异常")});
    EXPECT_EQ(messenger.currentTone(), QStringLiteral("critical"));
    const qsizetype noticesBefore = notices.size();
    // A repeated failure is still logged. The extra log line therefore tells when the second
    // report has been handled, and only then does it mean something that no notice followed.
    const int loggedBefore = logCount(QStringLiteral("原生 3D 帧发布通道异常"));
    view->renderer()->reportGlDiagnostic(failure);
    ASSERT_TRUE(QTest::qWaitFor([&] { return logCount(QStringLiteral("原生 3D 帧发布通道异常")) == loggedBefore + 1; },
                                kWaitMs));
    EXPECT_EQ(view->nativeFailureText(), QStringLiteral("原生 3D 帧发布通道异常（publish_frame）"));
    QCoreApplication::processEvents();
    EXPECT_EQ(notices.size(), noticesBefore) << "a repeated failure shows no new notice";
    EXPECT_EQ(messenger.queuedCount(), 1);

    view->retry3dRendering();
    EXPECT_TRUE(view->nativeFailureText().isEmpty());
    // The spy already holds the first installation, but wait() returns true only for a signal that
    // arrives during the wait, so this one belongs to the retry.
    ASSERT_TRUE(installed.wait(kWaitMs));
    EXPECT_EQ(view->renderersCreated(), 2);
    EXPECT_EQ(logCount(QStringLiteral("用户请求重建 3D 渲染上下文")), 1);

    // The renderer is fetched anew because the retry replaced it. The record is the same as
    // before, so showing it again proves that the retry also forgot which failures were already
    // shown.
    view->renderer()->reportGlDiagnostic(failure);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !view->nativeFailureText().isEmpty(); }, kWaitMs))
        << "the same failure shows again after a retry";
}

} // namespace
