/*
 * Exercises the path editor from its text fields to the generated trajectory. The texts stay plain
 * strings until preview() or generate() is pressed; each press parses them, builds a circle or a
 * line timed by the chosen speed preset, and hands it to the matching callback. Input that cannot
 * be parsed or that the generators reject ends as one notice on the page's messenger, with no
 * callback called. The static helpers for presets, fields and orientation are checked on their own
 * first.
 */
#include "kestrix_gui_core/screens/trajectory/trajectory_editor_state.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"
#include "support/qt_test_printers.h"

#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

using namespace kestrix;

namespace {

// The editor as a page hosts it: its notices on the page's messenger, its callbacks collected.
class TrajectoryEditorPanel : public ::testing::Test {
protected:
    // The editor refers to the messenger and its callbacks append to the two lists, so these
    // members have to be declared before it.
    TrajectoryEditorPanel()
        : editor(
              TrajectoryEditorMode::circle, [this](const Trajectory &trajectory) { executed.append(trajectory); },
              [this](const Trajectory &trajectory) { previewed.append(trajectory); }, messenger)
    {
    }

    QString notice() const { return messenger.currentLines().join(u'\n'); }

    SnackBarMessenger messenger;
    QList<Trajectory> executed;
    QList<Trajectory> previewed;
    TrajectoryEditorState editor;
};

// Durations are compared as text with fixed decimals, which leaves out differences in the last
// bits of a double.
QString printed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

} // namespace

TEST(TrajectoryEditorPresets, EachSpeedModeTimesWithItsPresetAndAnyOtherTextWithNormal)
{
    // The match is exact and case-sensitive: "Sport" is timed as "normal", just like an empty
    // text, and not as "sport".
    const struct {
        const char *speedMode;
        VelocityConstraints constraints;
    } cases[] = {
        {"safe", {0.1, 0.2, 0.5, 1.0}},  {"normal", {0.3, 0.6, 0.8, 1.6}}, {"sport", {0.5, 1.0, 1.2, 2.4}},
        {"Sport", {0.3, 0.6, 0.8, 1.6}}, {"", {0.3, 0.6, 0.8, 1.6}},
    };
    for (const auto &row : cases) {
        EXPECT_EQ(TrajectoryEditorState::constraintsFor(QString::fromUtf8(row.speedMode)), row.constraints)
            << row.speedMode;
    }
}

TEST(TrajectoryEditorFields, EighteenKeyedFieldsStartWithTheirTextsAndTheEndAngleIsThreeHalvesOfPi)
{
    const QList<TrajectoryEditorState::Field> &fields = TrajectoryEditorState::fields();
    ASSERT_EQ(fields.size(), 18);
    EXPECT_EQ(fields.first().key, QStringLiteral("path.circle.center-x"));
    EXPECT_EQ(fields.last().key, QStringLiteral("path.orientation.yaw"));
    // A set drops duplicates, so its size equals the number of fields only if no two share a key.
    QSet<QString> keys;
    for (const auto &field : fields) {
        keys.insert(field.key);
    }
    EXPECT_EQ(keys.size(), 18);
    const auto endAngle = std::find_if(fields.begin(), fields.end(), [](const auto &field) {
        return field.key == QStringLiteral("path.circle.end-angle");
    });
    ASSERT_NE(endAngle, fields.end());
    // Compared without a tolerance: the text must carry enough digits to parse back to the very
    // same double. The next check also demands the shortest text that does so.
    EXPECT_EQ(parseNumberText(endAngle->initialText), 1.5 * std::numbers::pi);
    EXPECT_EQ(QString::number(1.5 * std::numbers::pi, 'g', QLocale::FloatingPointShortest), endAngle->initialText);
}

TEST(TrajectoryEditorOrientation, ZyxAnglesGiveTheirQuaternion)
{
    const struct {
        double roll, pitch, yaw;
        // Listed in the order w, x, y, z. A half turn about x is therefore {0, 1, 0, 0}, because
        // cos(90°) = 0 and sin(90°) = 1.
        QuaternionRecord expected;
    } cases[] = {
        {0, 0, 0, {1, 0, 0, 0}},
        {0, 0, 1.5707963, {0.7071068, 0, 0, 0.7071068}},
        {std::numbers::pi, 0, 0, {0, 1, 0, 0}},
        {0, std::numbers::pi / 2, 0, {0.7071068, 0, 0.7071068, 0}},
        // Rz(yaw) Ry(pitch) Rx(roll): yaw first, then pitch, then roll about the base frame.
        {0.3, -0.2, 0.5, {0.9495554, 0.1684909, -0.0588568, 0.2578589}},
    };
    for (const auto &row : cases) {
        const QuaternionRecord q = TrajectoryEditorState::orientationFromRollPitchYaw(row.roll, row.pitch, row.yaw);
        // The tolerance matches expected values written with seven decimals. The sign is compared
        // too, so a negated quaternion would fail although it describes the same rotation.
        EXPECT_NEAR(q.qw, row.expected.qw, 5e-7) << row.roll << " " << row.pitch << " " << row.yaw;
        EXPECT_NEAR(q.qx, row.expected.qx, 5e-7);
        EXPECT_NEAR(q.qy, row.expected.qy, 5e-7);
        EXPECT_NEAR(q.qz, row.expected.qz, 5e-7);
    }
}

TEST_F(TrajectoryEditorPanel, PreviewAndExecuteOfTheInitialTextsGiveTheDefaultCircleAndLine)
{
    EXPECT_EQ(editor.modeName(), QStringLiteral("circle"));
    EXPECT_EQ(editor.speedMode(), QStringLiteral("normal"));
    editor.preview();
    ASSERT_EQ(previewed.size(), 1);
    // Previewing must not run anything: each button reaches its own callback only.
    EXPECT_TRUE(executed.isEmpty());
    EXPECT_EQ(previewed[0].name(), QStringLiteral("Circle_0.04m"));
    EXPECT_EQ(previewed[0].type(), TrajectoryType::circle);
    EXPECT_EQ(previewed[0].points().size(), 33);
    EXPECT_EQ(printed(previewed[0].totalDuration(), 6), QStringLiteral("6.338459"));

    editor.chooseMode(QStringLiteral("line"));
    editor.generate();
    ASSERT_EQ(executed.size(), 1);
    // The length in the name comes from the end points: 0.1 m in x and 0.1 m in y give 0.1414 m,
    // rounded to 141 mm.
    EXPECT_EQ(executed[0].name(), QStringLiteral("Line_141mm"));
    EXPECT_EQ(executed[0].points().size(), 25);
    EXPECT_EQ(printed(executed[0].totalDuration(), 6), QStringLiteral("4.756828"));
    EXPECT_EQ(previewed.size(), 1);
    EXPECT_FALSE(messenger.hasCurrent());

    // A faster preset times the same path anew on the next press.
    editor.chooseSpeedMode(QStringLiteral("sport"));
    // Choosing a speed generates nothing by itself; the new timing appears with this press.
    editor.generate();
    ASSERT_EQ(executed.size(), 2);
    EXPECT_LT(executed[1].totalDuration(), executed[0].totalDuration());
}

TEST(TrajectoryEditorInput, InvalidInputShowsOneRedNoticeCallsNothingAndKeepsTheTexts)
{
    const struct {
        const char *mode;
        // Pairs of field key and text, applied in this order to an editor that otherwise keeps its
        // initial texts. "1e999" is a readable number that overflows to infinity, so it passes the
        // parser and is stopped by the check for finite values.
        QList<std::pair<const char *, const char *>> texts;
        const char *notice;
    } cases[] = {
        // The orientation is read first, before any field of the path.
        {"circle",
         {{"path.orientation.roll", "abc"}, {"path.circle.radius", "x"}},
         "参数错误: 不是有效的数字: \"abc\""},
        {"line", {{"path.orientation.roll", "1e999"}}, "参数错误: 固定姿态必须为有限弧度值"},
        {"circle", {{"path.orientation.yaw", "-Infinity"}}, "参数错误: 固定姿态必须为有限弧度值"},
        {"circle", {{"path.circle.radius", "-0.04"}}, "参数错误: Invalid argument (radius): must be positive: -0.04"},
        {"circle", {{"path.circle.end-angle", "0"}}, "参数错误: Invalid argument: 圆轨迹的起止角度不能相同"},
        {"circle", {{"path.circle.center-y", "NaN"}}, "参数错误: Invalid argument (center.y): must be finite: NaN"},
        {"circle",
         {{"path.circle.normal-z", "0"}},
         "参数错误: Invalid argument (normal): must not be zero: Vector3D(0.000, 0.000, 0.000)"},
        {"line", {{"path.line.end-y", "1e999"}}, "参数错误: Invalid argument (end.y): must be finite: Infinity"},
        {"line", {{"path.line.end-x", "0,4"}}, "参数错误: 不是有效的数字: \"0,4\""},
        // 600 m at 0.3 m/s sampled 50 times a second: one sample too many.
        {"line",
         {{"path.line.start-x", "0"},
          {"path.line.start-z", "0"},
          {"path.line.end-x", "600"},
          {"path.line.end-y", "0"},
          {"path.line.end-z", "0"}},
         "参数错误: Invalid argument (numPoints): must not exceed 100000: 100001"},
    };
    // Each row gets its own messenger and editor, so neither notices nor texts carry over to the
    // next.
    for (const auto &row : cases) {
        SnackBarMessenger notices;
        int calls = 0;
        TrajectoryEditorState panel(
            TrajectoryEditorMode::circle, [&](const Trajectory &) { ++calls; }, [&](const Trajectory &) { ++calls; },
            notices);
        panel.chooseMode(QString::fromUtf8(row.mode));
        for (const auto &[key, text] : row.texts) {
            panel.setText(QString::fromUtf8(key), QString::fromUtf8(text));
        }
        // Both buttons are pressed because they share the same validation: neither may call back,
        // and each has to report the error.
        panel.preview();
        panel.generate();
        EXPECT_EQ(calls, 0) << row.notice;
        ASSERT_TRUE(notices.hasCurrent()) << row.notice;
        EXPECT_EQ(notices.currentLines(), QStringList{QString::fromUtf8(row.notice)});
        EXPECT_EQ(notices.currentTone(), QStringLiteral("error"));
        // Only the prefix is compared, since the rest of the key is not part of what is checked
        // here.
        EXPECT_TRUE(notices.currentKey().startsWith(QStringLiteral("path.validation-notice.")));
        // The count includes the notice on display, so two presses give 2.
        EXPECT_EQ(notices.queuedCount(), 2) << "one notice per press";
        for (const auto &[key, text] : row.texts) {
            // The rejected text stays in its field for the operator to correct.
            EXPECT_EQ(panel.text(QString::fromUtf8(key)), QString::fromUtf8(text));
        }
    }
}

TEST_F(TrajectoryEditorPanel, TextsOutlastModeSwitchesAndEveryPressReadsThemAnew)
{
    editor.setText(QStringLiteral("path.circle.radius"), QStringLiteral("0.05"));
    editor.chooseMode(QStringLiteral("line"));
    // The blanks are kept in the stored text and ignored only when the number is read.
    editor.setText(QStringLiteral("path.line.end-x"), QStringLiteral(" 0.5 "));
    editor.chooseMode(QStringLiteral("circle"));
    EXPECT_EQ(editor.text(QStringLiteral("path.circle.radius")), QStringLiteral("0.05"));
    EXPECT_EQ(editor.texts().value(QStringLiteral("path.line.end-x")).toString(), QStringLiteral(" 0.5 "));
    editor.preview();
    editor.chooseMode(QStringLiteral("line"));
    editor.preview();
    ASSERT_EQ(previewed.size(), 2);
    EXPECT_EQ(previewed[0].name(), QStringLiteral("Circle_0.05m"));
    // The changed end lies 0.2 m away in x and 0.1 m in y, which gives 0.2236 m and the name 224
    // mm. The old end would have given 141 mm.
    EXPECT_EQ(previewed[1].name(), QStringLiteral("Line_224mm"));

    // An unknown mode is ignored and leaves the current one in place.
    editor.chooseMode(QStringLiteral("spiral"));
    EXPECT_EQ(editor.modeName(), QStringLiteral("line"));
    // A key that belongs to no field is dropped, so the map of texts never grows beyond the known
    // fields.
    editor.setText(QStringLiteral("path.nowhere"), QStringLiteral("1"));
    EXPECT_FALSE(editor.texts().contains(QStringLiteral("path.nowhere")));
}
