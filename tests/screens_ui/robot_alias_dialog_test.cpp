/*
 * Tests the naming dialog from prefilled field to answer: a saved name comes back trimmed, reset
 * gives an empty name and closing gives none. The fixture's open() binds a fresh state to the
 * window and may be called again within a test. Tests then act through keyed items or key presses,
 * and answer() reads the result from the current state after the dialog has been used.
 */
#include "kestrix_gui_core/screens/robot_alias_dialog_state.h"

#include "support/dialog_window_fixture.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::test::runToOutcome;
using kestrix::testing::DialogWindow;

namespace {

// The naming dialog inside a window, bound to a state the test owns (as the page owns it).
class RobotAliasDialogView : public ::testing::Test {
protected:
    void open(std::unique_ptr<RobotAliasDialogState> dialogState)
    {
        // A second opening: the earlier state goes only after the window that showed it.
        const std::unique_ptr<RobotAliasDialogState> previous = std::move(state);
        state = std::move(dialogState);
        ASSERT_TRUE(window.load("property alias dialog: dialog\n"
                                "RobotAliasDialog { id: dialog; dialogState: root.dialogState }",
                                {{QStringLiteral("dialogState"), QVariant::fromValue(state.get())}}));
        dialog = window.object("dialog");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(window.open(dialog));
    }

    QQuickItem *keyed(const char *key) const { return window.keyed(QString::fromUtf8(key)); }

    QString textOf(const char *objectName) const
    {
        auto *item = dialog->findChild<QObject *>(QString::fromLatin1(objectName));
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    // Calls result() after the button or key was pressed, so it relies on the state keeping an
    // answer that was given earlier. The outer optional says whether the task finished; if it did
    // not, the expectation fails and "<unfinished>" is returned, which matches none of the
    // expected answers.
    std::optional<QString> answer()
    {
        const auto outcome = runToOutcome(state->result());
        EXPECT_TRUE(outcome.value.has_value());
        return outcome.value.value_or(std::optional<QString>(QStringLiteral("<unfinished>")));
    }

    // Declared before the window so that at teardown the view is gone before its state.
    std::unique_ptr<RobotAliasDialogState> state;
    DialogWindow window;
    QObject *dialog = nullptr;
};

} // namespace

TEST_F(RobotAliasDialogView, ShowsTheArmPrefillsTheFieldAndSavesItsTrimmedText)
{
    open(std::make_unique<RobotAliasDialogState>(QStringLiteral("左臂"), QStringLiteral("左臂"),
                                                 QStringLiteral("SN-1")));
    EXPECT_EQ(textOf("robotAliasCurrentName"), QStringLiteral("当前显示名称：左臂"));
    EXPECT_EQ(textOf("robotAliasSerial"), QStringLiteral("序列号：SN-1"));
    EXPECT_EQ(textOf("robotAliasHelper"), QStringLiteral("保存后会同步到机械臂；留空保存可恢复默认名称"));
    QQuickItem *field = keyed("discovery.name-input");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("左臂"));
    EXPECT_EQ(field->property("maximumLength").toInt(), 24);
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("例如：左臂、包装工位、测试机 1"));
    EXPECT_TRUE(field->hasActiveFocus()) << "the name field takes the keyboard when the dialog opens";
    ASSERT_NE(keyed("discovery.name.cancel"), nullptr);
    QQuickItem *reset = keyed("discovery.name.reset");
    ASSERT_NE(reset, nullptr);
    EXPECT_TRUE(reset->isVisible());
    EXPECT_EQ(window.usabilityProblems(), QStringList());
    EXPECT_FALSE(window.saveScreenshot(QStringLiteral("robot_alias_dialog.png")).isEmpty());

    // Typing replaces the prefilled name, as the next check shows. The field keeps the spaces and
    // only the answer is trimmed, so eight characters become four.
    ASSERT_TRUE(window.type(QStringLiteral("discovery.name-input"), QStringLiteral("  包装工位  ")));
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("  包装工位  "));
    ASSERT_TRUE(window.click(QStringLiteral("discovery.name.save")));
    EXPECT_EQ(answer(), QStringLiteral("包装工位"));
}

TEST_F(RobotAliasDialogView, EnterInTheFieldSavesAndResetAnswersTheEmptyName)
{
    open(std::make_unique<RobotAliasDialogState>(QStringLiteral("左臂"), QStringLiteral("左臂"),
                                                 QStringLiteral("SN-1")));
    ASSERT_TRUE(window.type(QStringLiteral("discovery.name-input"), QStringLiteral("测试机 1")));
    // The key is sent to the window, which passes it to the focused item, here the name field.
    QTest::keyClick(&window.window(), Qt::Key_Return);
    EXPECT_EQ(answer(), QStringLiteral("测试机 1"));

    // The first state has already given its answer, so reset is tried on a new state and a new
    // opening.
    open(std::make_unique<RobotAliasDialogState>(QStringLiteral("左臂"), QStringLiteral("左臂"),
                                                 QStringLiteral("SN-1")));
    ASSERT_TRUE(window.click(QStringLiteral("discovery.name.reset")));
    // This is an optional holding an empty string, which differs from nullopt: reset is an answer,
    // while closing is none.
    EXPECT_EQ(answer(), QString());
}

TEST_F(RobotAliasDialogView, AnArmWithoutANameOffersNoResetAndClosingAnswersNone)
{
    // The empty first argument is what leaves nothing to reset; the other two both hold the
    // serial.
    open(std::make_unique<RobotAliasDialogState>(QString(), QStringLiteral("SN-1"), QStringLiteral("SN-1")));
    QQuickItem *reset = keyed("discovery.name.reset");
    // The button still exists and can be found by its key; it is just hidden.
    ASSERT_NE(reset, nullptr);
    EXPECT_FALSE(reset->isVisible());
    EXPECT_EQ(window.usabilityProblems(), QStringList());
    QTest::mouseClick(&window.window(), Qt::LeftButton, {}, QPoint(4, 4)); // a press outside the dialog
    EXPECT_EQ(answer(), std::nullopt);
}
