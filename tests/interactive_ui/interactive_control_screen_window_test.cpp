/*
 * Loads the interactive control page in a real window and works it with mouse clicks and drags
 * against a fake arm. SetUp builds the chain in order: arm, published connection, control session,
 * state fan-out, first pose and joint states, and only then the page. The tests then click through
 * the window and read the outcome from three places: the page state, the 3D view's gizmo and the
 * requests the fake arm recorded. Enabling by click has to come before a drag, and releasing the
 * arm ends the gizmo session.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/scene/arm_transform_controls.h"
#include "kestrix_gui_core/scene/gizmo_diagnostics.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/screens/arm_3d_view.h"
#include "kestrix_gui_core/screens/interactive/interactive_control_screen.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include "support/dialog_window_fixture.h"
#include "support/event_loop_wait.h"
#include "support/fake_controller.h"
#include "support/two_arm_fixture.h"

#include <QJsonArray>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Keys of the controls that have to be visible as soon as the page has loaded, before the arm is
// enabled.
const QStringList kKeys{"interactive.viewport", "interactive-arm-enable-button", "interactive.initial",
                        "interactive.mode.translate", "interactive.mode.rotate"};

// Reads a point from the x and y entries of a gizmo description. A missing entry converts to 0
// rather than failing, so callers check first that the handle was described.
QPointF pointOf(const QVariant &value)
{
    const auto map = value.value<OrderedVariantMap>();
    return {map.value("x").toDouble(), map.value("y").toDouble()};
}

// The interactive page in a real window, as the shell's interaction tab shows it, over one fake arm on
// 127.0.0.1 that streams its pose through the application's state fan-out.
class InteractiveControlScreenWindow : public ::testing::Test {
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so the tests can use state and
    // view without checking them again.
    void SetUp() override
    {
        ASSERT_TRUE(arms.start(1));
        arms.publish(scope.container(), [](ArmSlot, ArmConnection::Fields &fields) {
            fields.toolId = QStringLiteral("gripper_standard");
            fields.cartesianLimits = {{"max_vel", 0.5}, {"max_acc", 1.0},   {"max_jerk", 5.0},
                                      {"max_omega", 1.0}, {"max_alpha", 2.0}, {"max_beta", 10.0}};
        });
        ASSERT_TRUE(arms.waitForControlSessions(scope.container()));
        // The callback is empty because only the subscription matters: it is held for the whole
        // test so that the arm's state keeps flowing to the providers read below.
        stateFanOut = scope.container().listen(robotStateListenerProvider, [](const auto &) {});
        // The page is loaded only once a pose and all six joint states are there, so no test has
        // to deal with a page that still lacks arm data.
        ASSERT_TRUE(waitOnEventLoop(
            [&] {
                return scope.container().read(activeEndEffectorPoseProvider).has_value() &&
                       scope.container().read(activeJointStatesProvider).size() == 6;
            },
            10s));
        ASSERT_TRUE(window.load(R"(
            Binding { target: AppTheme; property: "windowWidth"; value: root.width }
            Binding { target: AppTheme; property: "windowHeight"; value: root.height }
            InteractiveControlScreen { id: page; anchors.fill: parent }
            property alias page: page)"));
        state = window.object("page")->property("pageState").value<InteractiveControlScreenState *>();
        ASSERT_NE(state, nullptr);
        view = state->view();
        ASSERT_NE(view, nullptr);
    }

    // Ends the subscription while the window, the fake arm and the scope still exist, instead of
    // leaving it to member destruction.
    void TearDown() override { stateFanOut = {}; }

    // Succeeds only when the arm is held and the page is no longer busy, so the next click does
    // not land in the middle of the transition. A failed click returns at once without the 10 s
    // wait. The same button releases an arm that is already held.
    bool enableByClick()
    {
        return window.click("interactive-arm-enable-button") &&
               waitOnEventLoop([&] { return state->held() && !state->busy(); }, 10s);
    }

    // The gizmo is drawn at the arm's pose and every handle has been described from a fresh frame.
    QList<OrderedVariantMap> describedHandles()
    {
        QList<OrderedVariantMap> handles;
        // The result of the wait is dropped: after 15 s the list is returned as it stands,
        // possibly empty or incomplete. Callers therefore have to check for three handles
        // themselves.
        waitOnEventLoop(
            [&] {
                SceneView *renderer = view->renderer();
                ArmTransformControls *gizmo = view->gizmoControls();
                if (!renderer || !gizmo || !gizmo->isVisible()) {
                    return false;
                }
                // The handles are described in window coordinates, because the mouse events of the
                // drag are sent to the window and not to the renderer item.
                const QRectF area(renderer->mapToScene(QPointF(0, 0)), renderer->renderSize());
                handles = describeGizmoControls(*renderer->camera(), *gizmo, area, true);
                return handles.size() == 3;
            },
            15s);
        return handles;
    }

    QList<QJsonObject> moves() const { return arms.requestsFor(ArmSlot::left, "move_once"); }

    ProviderScope scope;
    TwoArmFixture arms;
    ProviderSubscription stateFanOut;
    DialogWindow window;
    InteractiveControlScreenState *state = nullptr;
    Arm3DViewState *view = nullptr;
};

TEST_F(InteractiveControlScreenWindow, EveryControlIsReachableAndReadableAtEveryWindowSize)
{
    for (const QString &key : kKeys) {
        EXPECT_TRUE(window.shown(key)) << key.toStdString();
    }
    EXPECT_TRUE(window.showing("交互控制"));
    EXPECT_TRUE(window.showing("请先使能机械臂"));
    QStringList problems = window.usabilityProblems([&] { return window.window().contentItem(); });
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();

    ASSERT_TRUE(enableByClick());
    EXPECT_TRUE(window.showing("机械臂已使能"));
    EXPECT_TRUE(window.showing("释放"));
    // Enabling swaps the status text and the button label, so the layout is checked a second time
    // with the new texts.
    problems = window.usabilityProblems([&] { return window.window().contentItem(); });
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

TEST_F(InteractiveControlScreenWindow, AMouseDragOfAGizmoHandleMovesTheArm)
{
    ASSERT_TRUE(enableByClick());
    // Rotation is chosen first so that the return to translation is a real change: the space goes
    // from local to world, and no rotation snap may remain.
    ASSERT_TRUE(window.click("interactive.mode.rotate"));
    EXPECT_EQ(view->gizmoControls()->space(), TransformGizmo::Space::local);
    EXPECT_TRUE(window.showing("💡 拖动圆环旋转"));
    ASSERT_TRUE(window.click("interactive.mode.translate"));
    EXPECT_EQ(view->gizmoControls()->space(), TransformGizmo::Space::world);
    EXPECT_FALSE(view->gizmoControls()->rotationSnap().has_value());

    const QList<OrderedVariantMap> handles = describedHandles();
    ASSERT_EQ(handles.size(), 3) << "the gizmo is shown and its handles can be picked";
    const OrderedVariantMap &handle = handles.first();
    // The drag is judged by the X coordinate alone, so the handle used has to be the X axis.
    ASSERT_EQ(handle.value("axis").toString(), "X");
    const QPointF from = pointOf(handle.value("hit_point"));
    const QPointF direction = pointOf(handle.value("drag_direction"));
    const float startX = view->gizmoTarget()->position().x();
    QTest::mouseMove(&window.window(), from.toPoint());
    QTest::mousePress(&window.window(), Qt::LeftButton, {}, from.toPoint());
    // Ten moves of 6 units each, the last at 60 units, where the button is then released. The
    // gizmo thus sees a continuous drag instead of one jump.
    for (int step = 1; step <= 10; ++step) {
        QTest::mouseMove(&window.window(), (from + direction * (6.0 * step)).toPoint());
    }
    QTest::mouseRelease(&window.window(), Qt::LeftButton, {}, (from + direction * 60.0).toPoint());
    window.settle(2);
    EXPECT_GT(view->gizmoTarget()->position().x(), startX + 0.005f) << "the target followed the pointer along X";

    // The request reaches the fake arm through the event loop, some time after the mouse events
    // have been handled.
    ASSERT_TRUE(waitOnEventLoop([&] { return !moves().isEmpty(); }, 10s)) << "the arm received the dragged pose";
    const QJsonObject params = moves().last().value("params").toObject();
    EXPECT_EQ(params.value("target").toObject().value("type").toString(), "POSE");
    EXPECT_EQ(params.value("requirements").toObject().value("path").toString(), "CARTESIAN");
    // The last request is compared because the drag can send several poses and only the final one
    // matches where the target came to rest.
    const double sentX = params.value("target").toObject().value("position_m").toArray().at(0).toDouble();
    EXPECT_NEAR(sentX, view->gizmoTarget()->position().x(), 1e-5) << "scene X is base X";
    EXPECT_FALSE(window.saveScreenshot("interactive_ui_page_dragged.png").isEmpty());

    // Releasing locks the gizmo, which ends its stream and puts the target back on the measured pose.
    ASSERT_TRUE(view->hasGizmoSession());
    // The arm is held at this point, so the click on the enable button releases it.
    ASSERT_TRUE(window.click("interactive-arm-enable-button"));
    ASSERT_TRUE(waitOnEventLoop([&] { return !view->hasGizmoSession() && !state->held() && !state->busy(); }, 10s));
    EXPECT_FALSE(view->gizmoControls()->isEnabled());
    // startX was read before the drag, and the fake arm's measured pose is expected to be still
    // there although it received move requests.
    EXPECT_FLOAT_EQ(view->gizmoTarget()->position().x(), startX);
}

} // namespace
