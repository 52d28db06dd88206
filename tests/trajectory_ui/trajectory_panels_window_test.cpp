/*
 * Drives the trajectory editor and the playback bar through a real QML window with mouse clicks
 * and typed text, then checks the state objects behind them. The fixture owns both states and
 * hands them to the QML root as properties. Trajectories leaving the editor land in the previewed
 * and executed lists, while the bar acts on a scripted run that records the calls it receives.
 * Helpers find controls by key, text or object name and scroll them into view before clicking.
 * Because fades and notices take time, such checks poll the event loop rather than look once.
 */
#include "kestrix_gui_core/screens/trajectory/trajectory_controls_state.h"
#include "kestrix_gui_core/screens/trajectory/trajectory_editor_state.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include "support/await_task.h"
#include "support/dialog_window_fixture.h"
#include "support/event_loop_wait.h"
#include "support/json_key_order.h"
#include "support/qt_test_printers.h"
#include "support/recorded_files.h"
#include "support/scripted_trajectory_playback.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

using namespace kestrix;
using namespace std::chrono_literals;
using kestrix::testing::DialogWindow;
using kestrix::testing::ScriptedTrajectoryPlayback;

namespace {

// The two panels as the pose page will stack them (editor above, playback bar below, scrolling
// together), over states the test owns the way that page will own them.
class TrajectoryPanelsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The callbacks only collect what the editor hands out, so a test can tell a preview from
        // an execution by the list that grew. Both states have to exist before the window loads,
        // since the QML binds to them through the root properties.
        editor = std::make_unique<TrajectoryEditorState>(
            TrajectoryEditorMode::circle, [this](const Trajectory &trajectory) { executed.append(trajectory); },
            [this](const Trajectory &trajectory) { previewed.append(trajectory); }, messenger);
        controls = std::make_unique<TrajectoryControlsState>(
            run, [this] { ++stops; }, [this] { ++starts; });
        ASSERT_TRUE(window.load(R"(
            ScrollView {
                id: scroller
                anchors.fill: parent
                contentWidth: availableWidth
                clip: true
                ColumnLayout {
                    width: scroller.availableWidth
                    spacing: AppTheme.cardSpacing
                    TrajectoryEditor {
                        Layout.fillWidth: true
                        Layout.margins: AppTheme.elementSpacing
                        editorState: root.editorState
                    }
                    TrajectoryControls {
                        Layout.fillWidth: true
                        Layout.margins: AppTheme.elementSpacing
                        controlsState: root.controlsState
                    }
                }
            }
            DiagnosticSnackBarHost { messenger: root.messenger })",
                                {{QStringLiteral("editorState"), QVariant::fromValue(editor.get())},
                                 {QStringLiteral("controlsState"), QVariant::fromValue(controls.get())},
                                 {QStringLiteral("messenger"), QVariant::fromValue(&messenger)}}));
    }

    QQuickItem *keyed(const char *key) const { return window.keyed(QString::fromUtf8(key)); }
    bool click(const char *key) { return window.click(QString::fromUtf8(key)); }
    bool type(const char *key, const QString &text) { return window.type(QString::fromUtf8(key), text); }
    // The key must belong to an item in the window, because the result of keyed is used directly.
    QString fieldText(const char *key) const { return keyed(key)->property("text").toString(); }

    // Scrolls the panels' view, as the wheel would, until the item stands a third down the window.
    void scrollTo(QQuickItem *item)
    {
        // Climbs the visual parents to the nearest Flickable, which is the scrolling part inside
        // the ScrollView. An item without one is left where it is.
        for (QQuickItem *view = item->parentItem(); view; view = view->parentItem()) {
            if (view->inherits("QQuickFlickable")) {
                auto *content = view->property("contentItem").value<QQuickItem *>();
                // Measured in the content's own coordinates, so the result does not depend on how
                // far the view is scrolled already.
                const double top = item->mapToItem(content, QPointF(0, 0)).y();
                const double maxY = std::max(0.0, view->property("contentHeight").toDouble() - view->height());
                // The clamp keeps the view within its content. With a view 600 high, content 1200
                // high and an item at 900, the wanted offset is 700 but the limit is 600, so an
                // item near the end stands lower than a third down. Content shorter than the view
                // gives a limit of 0.
                view->setProperty("contentY", std::clamp(top - view->height() / 3, 0.0, maxY));
                // Callers map item positions to the scene right after this, so the scroll has to
                // take effect first.
                window.settle(2);
                return;
            }
        }
    }

    // Clicks the segment of a keyed single-choice row that reads `text`.
    bool clickSegment(const char *key, const QString &text)
    {
        QQuickItem *row = keyed(key);
        if (!row) {
            return false;
        }
        scrollTo(row);
        // The segments are found by their visible text among all items below the row, since only
        // the row has a key. The comparison is exact, so a changed label makes this return false.
        for (QQuickItem *button : itemsBelow(row)) {
            if (button->inherits("QQuickAbstractButton") && button->property("text").toString() == text) {
                // Taken after scrolling, because the scene position moves with the content. The
                // mouse click expects window coordinates, which scene coordinates are.
                const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
                QTest::mouseClick(&window.window(), Qt::LeftButton, {}, centre.toPoint());
                window.settle(2);
                return true;
            }
        }
        return false;
    }

    // Clicks a keyed slider's track at a fraction of its width.
    bool clickSliderAt(const char *key, double fraction)
    {
        QQuickItem *slider = keyed(key);
        if (!slider || !window.shown(QString::fromUtf8(key))) {
            return false;
        }
        scrollTo(slider);
        // The handle travels between the paddings, so the fraction applies to that part only. A
        // slider 200 wide with paddings of 10 has a track of 180, and 0.75 of it lies at 10 + 135
        // = 145.
        const double left = slider->property("leftPadding").toDouble();
        const double track = slider->width() - left - slider->property("rightPadding").toDouble();
        const QPointF point = slider->mapToScene(QPointF(left + track * fraction, slider->height() / 2));
        QTest::mouseClick(&window.window(), Qt::LeftButton, {}, point.toPoint());
        window.settle(2);
        return true;
    }

    // Looks a label up by object name rather than by key. A missing label yields a marker text, so
    // the comparison fails with a readable message instead of using a null item.
    QString labelText(const char *objectName) const
    {
        QQuickItem *label = itemNamed(window.window().contentItem(), QString::fromLatin1(objectName));
        return label ? label->property("text").toString() : QStringLiteral("<missing>");
    }

    // Collects all descendants depth first, each item before its own children, without the
    // starting item. It follows the visual tree, which also reaches items that QML delegates
    // create.
    static QList<QQuickItem *> itemsBelow(QQuickItem *item)
    {
        QList<QQuickItem *> items;
        for (QQuickItem *child : item->childItems()) {
            items << child << itemsBelow(child);
        }
        return items;
    }

    // Depth-first search that includes the starting item and stops at the first match, so names
    // have to be unique for the result to be certain.
    static QQuickItem *itemNamed(QQuickItem *item, const QString &objectName)
    {
        if (item->objectName() == objectName) {
            return item;
        }
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = itemNamed(child, objectName)) {
                return found;
            }
        }
        return nullptr;
    }

    // Returns as soon as the text shows, or false once five seconds have passed.
    bool waitForNotice(const QString &text)
    {
        return kestrix::testing::waitOnEventLoop([&] { return window.showing(text); }, 5s);
    }

    // The messenger and the run are declared before the states that refer to them, so they are
    // destroyed after those states.
    SnackBarMessenger messenger;
    ScriptedTrajectoryPlayback run;
    QList<Trajectory> executed;
    QList<Trajectory> previewed;
    int stops = 0;
    int starts = 0;
    std::unique_ptr<TrajectoryEditorState> editor;
    std::unique_ptr<TrajectoryControlsState> controls;
    // Declared last, so that the window goes before the states it shows.
    DialogWindow window;
};

// The editor's default line, as the bar's run plays it: 25 points over 4.756828 s.
Trajectory defaultLine(TrajectoryEditorState &editor)
{
    // Leaves the editor in circle mode whatever mode it had before. The line fields must hold
    // valid values, because the result is dereferenced without a check.
    editor.chooseMode(QStringLiteral("line"));
    std::optional<Trajectory> line = editor.generateTrajectory();
    editor.chooseMode(QStringLiteral("circle"));
    return *line;
}

} // namespace

TEST_F(TrajectoryPanelsWindow, PressingPreviewAndStartGivesTheDefaultCircleAndLine)
{
    ASSERT_TRUE(click("path.preview"));
    ASSERT_EQ(previewed.size(), 1);
    EXPECT_EQ(previewed[0].name(), QStringLiteral("Circle_0.04m"));
    EXPECT_EQ(previewed[0].points().size(), 33);
    // Compared as text with six decimals, which fixes the printed figure and ignores rounding
    // noise further down.
    EXPECT_EQ(QString::number(previewed[0].totalDuration(), 'f', 6), QStringLiteral("6.338459"));

    ASSERT_TRUE(clickSegment("path.type", QStringLiteral("直线")));
    EXPECT_EQ(editor->modeName(), QStringLiteral("line"));
    ASSERT_TRUE(window.shown(QStringLiteral("path.line.end-x")));
    // The radius field stays visible while it fades, so an immediate check would fail; the wait
    // ends once it is hidden.
    EXPECT_TRUE(kestrix::testing::waitOnEventLoop([&] { return !keyed("path.circle.radius")->isVisible(); }, 5s))
        << "the circle's fields fade out";
    ASSERT_TRUE(click("path.preview"));
    ASSERT_EQ(previewed.size(), 2);
    EXPECT_EQ(previewed[1].name(), QStringLiteral("Line_141mm"));
    EXPECT_EQ(previewed[1].points().size(), 25);
    EXPECT_EQ(QString::number(previewed[1].totalDuration(), 'f', 6), QStringLiteral("4.756828"));
    // Two previews so far, and neither may have reached the execute callback.
    EXPECT_TRUE(executed.isEmpty());

    ASSERT_TRUE(clickSegment("path.speed", QStringLiteral("0.5 m/s")));
    EXPECT_EQ(editor->speedMode(), QStringLiteral("sport"));
    ASSERT_TRUE(click("path.start"));
    ASSERT_EQ(executed.size(), 1);
    EXPECT_EQ(executed[0].name(), QStringLiteral("Line_141mm"));
    // The same line at the faster setting has to take less time, which shows that the chosen
    // segment reached the generator.
    EXPECT_LT(executed[0].totalDuration(), previewed[1].totalDuration());
    EXPECT_FALSE(messenger.hasCurrent());
}

TEST_F(TrajectoryPanelsWindow, ARollTypedAsNoNumberOrAsInfinityShowsTheParameterNotice)
{
    // This text cannot be parsed at all, while 1e999 below reads as a number too large for a
    // double and becomes infinity. The two cases give different messages.
    ASSERT_TRUE(type("path.orientation.roll", QStringLiteral("abc")));
    EXPECT_EQ(editor->text(QStringLiteral("path.orientation.roll")), QStringLiteral("abc"));
    ASSERT_TRUE(click("path.preview"));
    EXPECT_TRUE(waitForNotice(QStringLiteral("参数错误: 不是有效的数字: \"abc\"")));

    ASSERT_TRUE(type("path.orientation.roll", QStringLiteral("1e999")));
    QTest::keyClick(&window.window(), Qt::Key_Tab);
    // Clears the notice from the first attempt, so the wait below concerns the second one.
    messenger.removeCurrentSnackBar();
    ASSERT_TRUE(click("path.start"));
    EXPECT_TRUE(waitForNotice(QStringLiteral("参数错误: 固定姿态必须为有限弧度值")));
    EXPECT_TRUE(previewed.isEmpty());
    EXPECT_TRUE(executed.isEmpty());
    // The refused text stays in the field for the operator to correct.
    EXPECT_EQ(fieldText("path.orientation.roll"), QStringLiteral("1e999"));
}

// The radius and end-x fields belong to one mode each, while yaw is shared. Each text is typed,
// hidden by a switch and then read back, and the previews confirm that the kept texts are also the
// ones used.
TEST_F(TrajectoryPanelsWindow, TypedTextsOutlastModeSwitches)
{
    ASSERT_TRUE(type("path.circle.radius", QStringLiteral("0.05")));
    ASSERT_TRUE(type("path.orientation.yaw", QStringLiteral("0.5")));
    ASSERT_TRUE(clickSegment("path.type", QStringLiteral("直线")));
    ASSERT_TRUE(type("path.line.end-x", QStringLiteral("0.5")));
    ASSERT_TRUE(clickSegment("path.type", QStringLiteral("圆形")));
    ASSERT_TRUE(window.shown(QStringLiteral("path.circle.radius")));
    EXPECT_EQ(fieldText("path.circle.radius"), QStringLiteral("0.05"));
    EXPECT_EQ(fieldText("path.orientation.yaw"), QStringLiteral("0.5"));
    ASSERT_TRUE(click("path.preview"));
    ASSERT_TRUE(clickSegment("path.type", QStringLiteral("直线")));
    EXPECT_EQ(fieldText("path.line.end-x"), QStringLiteral("0.5"));
    ASSERT_TRUE(click("path.preview"));
    ASSERT_EQ(previewed.size(), 2);
    EXPECT_EQ(previewed[0].name(), QStringLiteral("Circle_0.05m"));
    EXPECT_EQ(previewed[1].name(), QStringLiteral("Line_224mm"));
    // The yaw typed in circle mode applies to the line as well. A rotation of 0.5 rad about z has
    // the quaternion part qz = sin(0.5 / 2).
    EXPECT_NEAR(previewed[1].points().first().qz(), std::sin(0.25), 1e-12);
}

TEST_F(TrajectoryPanelsWindow, PressesAreRecordedForDiagnosticsWithTheirKeysInOrder)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString runFolder = folder.filePath(QStringLiteral("run"));
    // The recorder has to be running before the first press, since the presses are what it
    // records.
    std::unique_ptr<GuiDiagnostics> recorder =
        kestrix::test::awaitTask(GuiDiagnostics::start(runFolder, QStringLiteral("trajectory-panels")));
    ASSERT_NE(recorder, nullptr);

    ASSERT_TRUE(click("path.preview"));
    ASSERT_TRUE(clickSegment("path.type", QStringLiteral("直线")));
    ASSERT_TRUE(clickSegment("path.speed", QStringLiteral("0.1 m/s")));
    ASSERT_TRUE(click("path.start"));
    ASSERT_TRUE(type("path.line.end-z", QStringLiteral("z")));
    ASSERT_TRUE(click("path.preview"));
    // Closing is awaited before the file is read, so the events of the last press are in it.
    kestrix::test::awaitTask(recorder->close());

    QList<QByteArray> lines;
    for (const QByteArray &line : kestrix::testing::recordedBytes(runFolder + "/events.jsonl").split('\n')) {
        // The file may hold other kinds of events; only those whose kind starts with trajectory_
        // are kept. The two previews and one start give three lines, while segment clicks and
        // typing add none.
        if (line.contains("\"kind\":\"trajectory_")) {
            lines.append(line);
        }
    }
    ASSERT_EQ(lines.size(), 3);
    const auto data = [&](int index) {
        return QJsonDocument::fromJson(lines[index]).object().value("data").toObject();
    };
    // Key order is read from the raw text because QJsonObject sorts its keys. The offset 7 is the
    // length of "data": with its quotes and colon, so the cut begins at the object's opening
    // brace.
    const auto dataKeys = [&](int index) {
        const QString line = QString::fromUtf8(lines[index]);
        return kestrix::testing::topLevelJsonKeys(line.mid(line.indexOf(QStringLiteral("\"data\":")) + 7));
    };
    const QStringList generatedKeys{"action",           "type",  "speed_mode", "point_count",
                                    "total_duration_s", "first", "last",       "rendered_3d_preview"};
    EXPECT_EQ(QJsonDocument::fromJson(lines[0]).object().value("kind").toString(), "trajectory_generated");
    EXPECT_EQ(dataKeys(0), generatedKeys);
    EXPECT_EQ(data(0).value("action").toString(), "preview");
    EXPECT_EQ(data(0).value("type").toString(), "circle");
    EXPECT_EQ(data(0).value("speed_mode").toString(), "normal");
    EXPECT_EQ(data(0).value("point_count").toInt(), 33);
    EXPECT_EQ(QString::number(data(0).value("total_duration_s").toDouble(), 'f', 6), "6.338459");
    EXPECT_DOUBLE_EQ(data(0).value("first").toObject().value("x").toDouble(), 0.39);
    // The default of true makes a missing key fail the check as well.
    EXPECT_FALSE(data(0).value("rendered_3d_preview").toBool(true));
    const QString first = QString::fromUtf8(lines[0]);
    // Skips the 8 characters of "first": and then cuts after the first closing brace. That works
    // because a point is a flat object with no braces inside.
    const QString firstPoint = first.mid(first.indexOf(QStringLiteral("\"first\":")) + 8);
    EXPECT_EQ(
        kestrix::testing::topLevelJsonKeys(firstPoint.left(firstPoint.indexOf(u'}') + 1)),
        (QStringList{"x", "y", "z", "qw", "qx", "qy", "qz", "time_from_start", "linear_velocity", "angular_velocity"}));

    EXPECT_EQ(dataKeys(1), generatedKeys);
    EXPECT_EQ(data(1).value("action").toString(), "execute");
    EXPECT_EQ(data(1).value("type").toString(), "line");
    EXPECT_EQ(data(1).value("speed_mode").toString(), "safe");

    // The unreadable end-z stops generation, so the event carries only the type and the error
    // text.
    EXPECT_EQ(QJsonDocument::fromJson(lines[2]).object().value("kind").toString(), "trajectory_validation_rejected");
    EXPECT_EQ(dataKeys(2), (QStringList{"type", "error"}));
    EXPECT_EQ(data(2).value("type").toString(), "line");
    EXPECT_EQ(data(2).value("error").toString(), "不是有效的数字: \"z\"");
}

TEST_F(TrajectoryPanelsWindow, TheBarShowsTheRunAndDrivesItByMouseAndKeys)
{
    EXPECT_EQ(labelText("trajectoryTimeText"), QStringLiteral("0.0s / 0.0s"));
    EXPECT_FALSE(keyed("trajectory.progress")->isEnabled());
    EXPECT_FALSE(keyed("trajectory.stop")->isEnabled());
    // The same button serves as start, pause and resume, so the pointer is kept and its text is
    // read again after each step.
    QQuickItem *playPause = keyed("trajectory.play_pause");
    EXPECT_TRUE(playPause->isEnabled());
    EXPECT_EQ(playPause->property("text").toString(), QStringLiteral("开始"));
    EXPECT_EQ(labelText("trajectorySpeedText"), QStringLiteral("1.0x"));
    EXPECT_EQ(keyed("trajectory.speed")->property("value").toDouble(), 1.0);
    ASSERT_TRUE(click("trajectory.play_pause"));
    // On an idle bar the press goes to the start callback.
    EXPECT_EQ(starts, 1);

    const Trajectory line = defaultLine(*editor);
    // Point 12 of 25 is 48%, and the total of 4.756828 s prints as 4.8s.
    run.load(line, TrajectoryExecutorState::running, 12);
    window.settle();
    EXPECT_EQ(labelText("trajectoryPercentText"), QStringLiteral("48%"));
    EXPECT_EQ(labelText("trajectoryTimeText"), QStringLiteral("2.4s / 4.8s"));
    EXPECT_DOUBLE_EQ(keyed("trajectory.progress")->property("value").toDouble(), 0.48);
    EXPECT_EQ(playPause->property("text").toString(), QStringLiteral("暂停"));
    EXPECT_TRUE(keyed("trajectory.stop")->isEnabled());

    ASSERT_TRUE(click("trajectory.play_pause"));
    EXPECT_EQ(run.calls, QStringList{QStringLiteral("pause")});
    EXPECT_EQ(playPause->property("text").toString(), QStringLiteral("恢复"));

    // Paused, the slider chooses where the run resumes.
    ASSERT_TRUE(clickSliderAt("trajectory.progress", 0.75));
    ASSERT_FALSE(run.seeks.isEmpty());
    // The click lands on a whole pixel, so the fraction is only close to 0.75. Of 24 segments,
    // 0.75 is point 18, and 18 of 25 gives the 72% below; anything within the tolerance still
    // rounds to point 18.
    EXPECT_NEAR(run.seeks.last(), 0.75, 0.02);
    EXPECT_EQ(labelText("trajectoryPercentText"), QStringLiteral("72%"));
    ASSERT_TRUE(click("trajectory.play_pause"));
    EXPECT_EQ(run.calls.last(), QStringLiteral("resume"));

    // The speed slider moves in tenths, by mouse and by the arrow keys.
    ASSERT_TRUE(clickSliderAt("trajectory.speed", 4.0 / 9.0));
    ASSERT_FALSE(run.speedScales.isEmpty());
    EXPECT_EQ(run.speedScales.last(), 0.5);
    EXPECT_EQ(labelText("trajectorySpeedText"), QStringLiteral("0.5x"));
    // The key goes to the item with focus, so it has to follow the click on the slider. One press
    // moves the speed down one tenth.
    QTest::keyClick(&window.window(), Qt::Key_Left);
    window.settle(2);
    EXPECT_EQ(run.speedScales.last(), 0.4);
    EXPECT_EQ(labelText("trajectorySpeedText"), QStringLiteral("0.4x"));

    ASSERT_TRUE(click("trajectory.stop"));
    EXPECT_EQ(run.calls.last(), QStringLiteral("stop"));
    // A stop reaches both the run and the owner's callback, and the callback is called once.
    EXPECT_EQ(stops, 1);
    window.settle();
    EXPECT_EQ(labelText("trajectoryTimeText"), QStringLiteral("0.0s / 0.0s"));
    EXPECT_FALSE(keyed("trajectory.stop")->isEnabled());
    EXPECT_EQ(playPause->property("text").toString(), QStringLiteral("开始"));
}

TEST_F(TrajectoryPanelsWindow, EveryKeyedControlIsReachableAndReadableAtEachWindowSize)
{
    EXPECT_EQ(window.usabilityProblems(), QStringList()) << "circle mode, idle bar";
    ASSERT_TRUE(clickSegment("path.type", QStringLiteral("直线")));
    run.load(defaultLine(*editor), TrajectoryExecutorState::running, 12);
    EXPECT_EQ(window.usabilityProblems(), QStringList()) << "line mode, running bar";
    ASSERT_TRUE(clickSegment("path.type", QStringLiteral("圆形")));
    EXPECT_FALSE(window.saveScreenshot(QStringLiteral("trajectory_panels.png")).isEmpty());
    // The bar lies below the editor, so it is scrolled into view for a picture of its own.
    scrollTo(keyed("trajectory.play_pause"));
    EXPECT_FALSE(window.saveScreenshot(QStringLiteral("trajectory_panels_bar.png")).isEmpty());
}
