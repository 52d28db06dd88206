/*
 * Shows the pose page in a real window over one fake arm and operates it with the mouse, from
 * segment buttons and sliders to the requests that the arm receives. The arm's pose travels
 * through the state fan-out into the sliders, and slider changes travel back as "move_once"
 * requests. The fixture waits for the first pose to reach the sliders before a test begins.
 * Results are read from the page's state object, from item properties and from the recorded
 * requests.
 */
#include "kestrix_gui_core/providers/manual_control_providers.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/screens/pose/pose_control_screen.h"
#include "kestrix_gui_core/services/robot_state_listener_provider.h"

#include "support/dialog_window_fixture.h"
#include "support/event_loop_wait.h"
#include "support/fake_controller.h"
#include "support/two_arm_fixture.h"

#include <QJsonArray>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Controls that must be showing as soon as the page opens, with the path editor still closed.
const QStringList kKeys{"pose.mode",    "pose.planning",    "path.enabled",      "pose.axis.x",
                        "pose.axis.y",  "pose.axis.z",      "pose.axis.rx",      "pose.axis.ry",
                        "pose.axis.rz", "pose.speed.sport", "pose.speed.normal", "pose.speed.safe"};

// Depth-first search through the visual children. This also finds items whose QObject parent lies
// outside the tree, which findChild would miss. The first match wins, and null means there is
// none.
QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    if (root->objectName() == name) {
        return root;
    }
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = itemNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// The pose page in a real window, as the shell's pose tab shows it, over one fake arm on 127.0.0.1
// that streams its pose through the application's state fan-out.
class PoseControlScreenWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Starts a single arm, in the left slot, which is where the recorded moves are read from.
        ASSERT_TRUE(arms.start(1));
        arms.publish(scope.container(), [](ArmSlot, ArmConnection::Fields &fields) {
            fields.toolId = QStringLiteral("gripper_standard");
        });
        ASSERT_TRUE(arms.waitForControlSessions(scope.container()));
        stateFanOut = scope.container().listen(robotStateListenerProvider, [](const auto &) {});
        ASSERT_TRUE(
            waitOnEventLoop([&] { return scope.container().read(activeEndEffectorPoseProvider).has_value(); }, 10s));
        // The bindings keep AppTheme's window size equal to the real one as the window is resized,
        // and the alias makes the page reachable from the test by name.
        ASSERT_TRUE(window.load(R"(
            Binding { target: AppTheme; property: "windowWidth"; value: root.width }
            Binding { target: AppTheme; property: "windowHeight"; value: root.height }
            PoseControlScreen { id: page; anchors.fill: parent }
            property alias page: page)"));
        state = window.object("page")->property("pageState").value<PoseControlScreenState *>();
        ASSERT_NE(state, nullptr);
        // A first pose arriving later would overwrite whatever a test had already set on the
        // sliders.
        ASSERT_TRUE(waitOnEventLoop([&] { return state->slidersInitialized(); }, 5s));
    }

    // Ends the state fan-out while the arms, the window and the scope still exist.
    void TearDown() override { stateFanOut = {}; }

    QList<QJsonObject> moves() const { return arms.requestsFor(ArmSlot::left, "move_once"); }

    // Clicks the segment of a keyed single-choice row that reads `text`.
    bool clickSegment(const QString &key, const QString &text)
    {
        QQuickItem *row = window.keyed(key);
        // Clicking the row as a whole brings it into view before the segment's position is
        // measured. That click may itself choose a segment, which the click on the wanted one then
        // settles.
        if (!row || !window.click(key)) {
            return false;
        }
        for (QQuickItem *item : row->findChildren<QQuickItem *>()) {
            // The button class is private to Qt, so it is recognised by name. The test also skips
            // the label inside the button, which can carry the same text.
            if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == text) {
                const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
                QTest::mouseClick(&window.window(), Qt::LeftButton, {}, centre.toPoint());
                window.settle(2);
                return true;
            }
        }
        return false;
    }

    // Drags a keyed slider's handle with the mouse from its place to a fraction of the track.
    bool dragSliderTo(const QString &key, double fraction)
    {
        QQuickItem *slider = window.keyed(key);
        if (!slider || !window.shown(key)) {
            return false;
        }
        window.click(key); // brings it into view; the click itself is a step of its own
        window.settle(2);
        // Read only after the click has settled, since the click can move the handle and the drag
        // has to start where it now stands.
        auto *handle = slider->property("handle").value<QQuickItem *>();
        const QPointF from = handle->mapToScene(QPointF(handle->width() / 2, handle->height() / 2));
        const double left = slider->property("leftPadding").toDouble();
        // The usable track excludes the padding on both sides, so fraction 0 is its left end and 1
        // its right end.
        const double track = slider->width() - left - slider->property("rightPadding").toDouble();
        const QPointF to = slider->mapToScene(QPointF(left + track * fraction, slider->height() / 2));
        QTest::mousePress(&window.window(), Qt::LeftButton, {}, from.toPoint());
        // Moves in ten equal steps, like a hand would, rather than jumping to the end; the tenth
        // lands exactly on the target.
        for (int step = 1; step <= 10; ++step) {
            QTest::mouseMove(&window.window(), (from + (to - from) * step / 10.0).toPoint());
        }
        QTest::mouseRelease(&window.window(), Qt::LeftButton, {}, to.toPoint());
        window.settle(2);
        return true;
    }

    ProviderScope scope;
    TwoArmFixture arms;
    ProviderSubscription stateFanOut;
    // Declared after the scope and the arms, so the page is torn down before what it uses.
    DialogWindow window;
    // Points into the loaded page and is not owned here.
    PoseControlScreenState *state = nullptr;
};

TEST_F(PoseControlScreenWindow, EveryControlIsReachableAndReadableAtEveryWindowSize)
{
    for (const QString &key : kKeys) {
        EXPECT_TRUE(window.shown(key)) << key.toStdString();
    }
    EXPECT_TRUE(window.showing("姿态控制"));
    EXPECT_TRUE(window.showing("当前速度模式"));
    QStringList problems = window.usabilityProblems([&] { return window.window().contentItem(); });
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();

    // With the path editor open too, before and after the first run brings the playback bar.
    ASSERT_TRUE(window.click("path.enabled"));
    // The click takes effect through the event loop, and the second round of checks only means
    // something once the editor is open.
    ASSERT_TRUE(waitOnEventLoop([&] { return state->trajectoryMode(); }, 5s));
    problems = window.usabilityProblems([&] { return window.window().contentItem(); });
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    EXPECT_FALSE(window.saveScreenshot("pose_ui_page_path_editor.png").isEmpty());
}

TEST_F(PoseControlScreenWindow, ModesSwitchAndADraggedSliderMovesTheArm)
{
    EXPECT_FALSE(window.saveScreenshot("pose_ui_page.png").isEmpty());
    QQuickItem *viewArea = itemNamed(window.window().contentItem(), "poseArmViewArea");
    ASSERT_NE(viewArea, nullptr);
    // Half of a window about 1200 wide, with 40 pixels allowed for spacing.
    EXPECT_NEAR(viewArea->width(), 600, 40) << "the 3D view takes half the desktop window";
    ASSERT_TRUE(clickSegment("pose.mode", "相对偏移"));
    EXPECT_EQ(state->poseMode(), "relative");
    EXPECT_EQ(state->sliderValues(), QList<double>(6, 0.0));
    ASSERT_TRUE(clickSegment("pose.mode", "绝对位姿"));
    EXPECT_EQ(state->poseMode(), "absolute");
    // The fake arm reports x as 0.30, so this value can only have come from its pose: the switch
    // to relative had set the slider to zero.
    EXPECT_DOUBLE_EQ(state->sliderValues().at(0), 0.30) << "the arm's pose back in the sliders";
    ASSERT_TRUE(clickSegment("pose.planning", "CARTESIAN"));
    EXPECT_EQ(state->planMode(), "cartesian");
    ASSERT_TRUE(clickSegment("pose.planning", "JOINT"));

    // Dragging the Y slider to three quarters of its track, 0.25 m.
    ASSERT_TRUE(dragSliderTo("pose.axis.y", 0.75));
    ASSERT_TRUE(waitOnEventLoop(
        [&] {
            const QList<QJsonObject> sent = moves();
            if (sent.isEmpty()) {
                return false;
            }
            const QJsonArray position =
                sent.last().value("params").toObject().value("target").toObject().value("position_m").toArray();
            // On a range from -0.5 to 0.5 m, three quarters of the track is -0.5 + 0.75 × 1.0 =
            // 0.25. Only the latest move is compared because the click and the drag's intermediate
            // steps may send moves of their own, and 0.02 covers the rounding to whole pixels.
            return std::abs(position.at(1).toDouble() - 0.25) < 0.02;
        },
        10s))
        << "moves " << moves().size() << " slider " << state->sliderValues().at(1) << " notice "
        << state->messenger()->currentLines().join(' ').toStdString();
    EXPECT_NEAR(state->sliderValues().at(1), 0.25, 0.02);

    // The speed chips only show the mode chosen elsewhere.
    const QString before = state->speedMode();
    ASSERT_TRUE(window.click("pose.speed.sport"));
    // The click has to leave the mode as it was, whatever it was, so it is compared with the value
    // read before.
    EXPECT_EQ(state->speedMode(), before);
    scope.container().set(speedModeProvider, QStringLiteral("safe"));
    window.settle(2);
    // The chips follow the provider: choosing "safe" there marks that chip, and "sport" stays
    // unmarked despite the click.
    EXPECT_TRUE(window.keyed("pose.speed.safe")->property("active").toBool());
    EXPECT_FALSE(window.keyed("pose.speed.sport")->property("active").toBool());
}

} // namespace
