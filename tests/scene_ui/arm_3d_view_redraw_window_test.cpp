#include "arm_3d_view_fixture.h"

#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/geometry_factory.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/scene.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "kestrix_gui_core/shell/global_status_bar_state.h"
#include "kestrix_gui_core/utils/freed_heap_release.h"
#include "pelbay_gui/main/run_control_app.h"
#include "support/application_surroundings.h"
#include "support/event_loop_wait.h"
#include "support/process_cpu_time.h"
#include "support/two_arm_fixture.h"
#include "support/window_reachability.h"

#include <QElapsedTimer>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>


using namespace kestrix;
using namespace kestrix::scene_ui;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// The goal for a window that shows a still arm: at most this many frames in a second, on average over a few
// seconds.
constexpr int kStillFramesPerSecond = 2;
constexpr int kStillSeconds = 3;

// User and system time of this process so far.
double processCpuSeconds()
{
    return kestrix::testing::processCpuSeconds(QStringLiteral("self")).value_or(0);
}

// The real window as the host opens it, one fake arm streaming unchanged state frames at 50 per second, and
// the joint page, whose 3D view shows that arm.
class Arm3DViewRedrawWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(surroundings.isValid());
        QCoro::waitFor(pelbay::runControlApp(view));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.resize(1200, 800);
        auto *shell = view.rootObject()->findChild<ControlAppShellState *>();
        ASSERT_NE(shell, nullptr);
        ASSERT_TRUE(arms.start(1));
        arms.publish(ProviderScope::current()->container());
        shell->selectTab(1);
        ASSERT_EQ(shell->currentTab(), "joints");
        ASSERT_TRUE(waitOnEventLoop(
            [&] {
                state = view.rootObject()->findChild<Arm3DViewState *>();
                return state && state->model() && state->renderer() && state->statusText().isEmpty();
            },
            60s));
        viewport = state->viewport();
        ASSERT_NE(viewport, nullptr);
        statusBar = view.rootObject()->findChild<GlobalStatusBarState *>();
        ASSERT_NE(statusBar, nullptr);
        QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [this] { sinceLastFrame.restart(); });
        sinceLastFrame.start();
    }

    SceneView &renderer() { return *state->renderer(); }
    FakeController &arm() { return arms.fake(ArmSlot::left); }

    // Waits until the 3D view stopped ticking and the window drew nothing for a while (what a page shows when it
    // opens, a notice sliding in, has finished), bounded.
    bool settled()
    {
        return waitOnEventLoop([&] { return !renderer().isTicking() && sinceLastFrame.elapsed() > 800; }, 30s);
    }

    // Frames the window drew per second over a few seconds of the real clock, with state frames arriving all
    // along; less the frames a new reading of the status bar asked for (a loaded machine delays state frames, so
    // the state rate the bar shows changes now and then: that is news for the operator, not the still arm).
    double framesPerSecond()
    {
        QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
        QSignalSpy newReadings(statusBar, &GlobalStatusBarState::changed);
        const qint64 statesBefore = arm().stateSeq();
        const double cpuBefore = processCpuSeconds();
        QTest::qWait(kStillSeconds * 1000);
        // For the record: the share of a core this whole process (window, links, fake arm) used meanwhile.
        ::testing::Test::RecordProperty("still_cpu_percent",
                                        int(std::lround((processCpuSeconds() - cpuBefore) * 100 / kStillSeconds)));
        ::testing::Test::RecordProperty("still_frames", int(swapped.count()));
        ::testing::Test::RecordProperty("status_bar_readings", int(newReadings.count()));
        EXPECT_GT(arm().stateSeq(), statesBefore) << "the arm kept streaming its state";
        const qsizetype unexplained = std::max<qsizetype>(0, swapped.count() - newReadings.count());
        return double(unexplained) / kStillSeconds;
    }

    QImage viewportPicture()
    {
        const QImage frame = frameAfterChange(view, renderer());
        const QRectF area = viewport->mapRectToScene(QRectF(0, 0, viewport->width(), viewport->height()));
        return frame.copy(area.toAlignedRect());
    }

    QPoint viewportPoint(double x, double y) const
    {
        return viewport->mapToScene(QPointF(viewport->width() * x, viewport->height() * y)).toPoint();
    }

    QQuickView view;
    ApplicationSurroundings surroundings{view};
    TwoArmFixture arms;
    Arm3DViewState *state = nullptr;
    QQuickItem *viewport = nullptr;
    GlobalStatusBarState *statusBar = nullptr;
    QElapsedTimer sinceLastFrame;
};

} // namespace

TEST_F(Arm3DViewRedrawWindowTest, AStillArmDrawsNothingAndAMovedJointIsDrawnAtOnce)
{
    ASSERT_TRUE(settled()) << "the window kept drawing with the arm standing still";
    EXPECT_LE(framesPerSecond(), kStillFramesPerSecond);
    const QImage still = viewportPicture();
    EXPECT_GT(nonBackgroundPixels(still), 2000) << "the arm is drawn";

    QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
    arm().arm().joints[1].position = 0.8;
    SceneNode *joint2 = state->model()->jointNodes().value(2);
    ASSERT_NE(joint2, nullptr);
    ASSERT_TRUE(waitOnEventLoop([&] { return qAbs(joint2->rotation().z() - 0.8) < 1e-6; }, 20s))
        << "the streamed joint reaches the model";
    EXPECT_TRUE(waitOnEventLoop([&] { return swapped.count() > 0; }, 10s)) << "the change is drawn without help";
    const QImage bent = viewportPicture();
    bent.save(buildFolderFile(QStringLiteral("scene_ui_window_arm_bent.png")));
    EXPECT_GT(differingPixels(still, bent), 1500) << "the arm moved on screen";

    ASSERT_TRUE(settled());
    EXPECT_LE(framesPerSecond(), kStillFramesPerSecond) << "the arm stands still again in its new pose";
}

// Drawing an object for the first time compiles its shaders; the compiler's scratch memory goes back to the
// system once the frame is out. A frame of known objects asks for nothing.
TEST_F(Arm3DViewRedrawWindowTest, AFrameWithNewObjectsIsFollowedByAHeapReleaseAndAStillOneIsNot)
{
    ASSERT_TRUE(settled());
    FreedHeapRelease *release = FreedHeapRelease::forApplication();
    ASSERT_NE(release, nullptr);
    ASSERT_TRUE(waitOnEventLoop([&] { return !release->pending(); }, 20s));
    const int before = release->releases();

    QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
    arm().arm().joints[1].position = 0.6;
    ASSERT_TRUE(waitOnEventLoop([&] { return swapped.count() > 0; }, 10s));
    ASSERT_TRUE(settled());
    EXPECT_FALSE(release->pending()) << "moving known objects compiles nothing";
    EXPECT_EQ(release->releases(), before);

    SceneView *renderer = state->renderer();
    ASSERT_NE(renderer, nullptr);
    const int objects = renderer->mirroredObjectCount();
    renderer->scene()->add(std::make_unique<Mesh>(GeometryFactory::box(0.05, 0.05, 0.05), nullptr));
    ASSERT_TRUE(waitOnEventLoop([&] { return renderer->mirroredObjectCount() > objects && swapped.count() > 1; }, 10s));
    EXPECT_TRUE(waitOnEventLoop([&] { return release->releases() > before; }, 20s));
}

TEST_F(Arm3DViewRedrawWindowTest, AnOrbitDragDrawsWhileTheCameraMovesAndStopsOnceDampingSettles)
{
    ASSERT_TRUE(settled());
    const QVector3D cameraBefore = renderer().camera()->position();
    const QImage before = viewportPicture();

    QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
    QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, viewportPoint(0.5, 0.5));
    for (int step = 1; step <= 8; ++step) {
        QTest::mouseMove(&view, viewportPoint(0.5 + 0.03 * step, 0.5));
        EXPECT_TRUE(waitOnEventLoop([&] { return swapped.count() >= step; }, 10s)) << "step " << step;
    }
    QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, viewportPoint(0.74, 0.5));
    EXPECT_TRUE(renderer().isTicking()) << "the damped motion goes on after the release";

    ASSERT_TRUE(settled()) << "damping never settled";
    EXPECT_GT((renderer().camera()->position() - cameraBefore).length(), 0.01f);
    EXPECT_GT(differingPixels(before, viewportPicture()), 500) << "the arm is seen from elsewhere";
    EXPECT_LE(framesPerSecond(), kStillFramesPerSecond);
}

TEST_F(Arm3DViewRedrawWindowTest, TheJointPageWithItsStill3DViewStaysReachableAndFollowsEachWindowSize)
{
    const std::vector<QSize> sizes{{1024, 700}, {1920, 1200}, {1200, 800}};
    EXPECT_EQ(unreachableKeyedControlsAtSizes(view, sizes), QStringList());
    ASSERT_TRUE(settled()) << "the view settles after the last resize";
    EXPECT_EQ(renderer().renderSize(), viewport->size()) << "the drawn area followed the window";
    const QImage picture = viewportPicture();
    EXPECT_GT(nonBackgroundPixels(picture), 2000) << "the arm is drawn at the last size";
    EXPECT_TRUE(view.grabWindow().save(buildFolderFile(QStringLiteral("scene_ui_window_joint_page_still.png"))));
}
