/*
 * Checks the state object behind the rename dialog without a widget: first the texts, keys and
 * flags it exposes, then the one answer its coroutine delivers. The optional keeps three outcomes
 * apart: a name to store, an empty text to restore the default, and nullopt when the operator
 * backs out. Saving, resetting, cancelling or tapping outside settles the answer, so the tests act
 * first and await result() afterwards. showRobotAliasDialog drives the same object through a
 * presenter callback and returns that answer.
 */
#include "kestrix_gui_core/screens/robot_alias_dialog_state.h"

#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::test::runToOutcome;

namespace {

// Two optionals are nested here: the outer one tells whether the task finished, the inner one is
// the operator's answer.
std::optional<QString> answerOf(RobotAliasDialogState &dialog)
{
    const auto outcome = runToOutcome(dialog.result());
    EXPECT_TRUE(outcome.value.has_value());
    // The marker text stands in for a task that never finished. Returning nullopt instead would
    // make a hanging dialog compare equal to a cancelled one.
    return outcome.value.value_or(std::optional<QString>(QStringLiteral("<unfinished>")));
}

} // namespace

TEST(RobotAliasDialogState, ShowsTheArmAndTheFieldWithItsKeys)
{
    RobotAliasDialogState named(QStringLiteral("左臂"), QStringLiteral("左臂"), QStringLiteral("SN-1"));
    EXPECT_EQ(named.title(), QStringLiteral("机械臂命名"));
    EXPECT_TRUE(named.showsCurrentDisplayName());
    EXPECT_EQ(named.currentDisplayNameText(), QStringLiteral("当前显示名称：左臂"));
    EXPECT_EQ(named.serialText(), QStringLiteral("序列号：SN-1"));
    EXPECT_EQ(named.initialName(), QStringLiteral("左臂"));
    EXPECT_EQ(named.nameLabel(), QStringLiteral("名称"));
    EXPECT_EQ(named.nameHelperText(), QStringLiteral("保存后会同步到机械臂；留空保存可恢复默认名称"));
    EXPECT_EQ(named.nameHint(), QStringLiteral("例如：左臂、包装工位、测试机 1"));
    EXPECT_EQ(named.maxNameLength(), 24);
    EXPECT_EQ(named.nameInputKey(), QStringLiteral("discovery.name-input"));
    EXPECT_EQ(named.cancelKey(), QStringLiteral("discovery.name.cancel"));
    EXPECT_EQ(named.resetKey(), QStringLiteral("discovery.name.reset"));
    EXPECT_EQ(named.saveKey(), QStringLiteral("discovery.name.save"));
    EXPECT_EQ(named.cancelText(), QStringLiteral("取消"));
    EXPECT_EQ(named.resetText(), QStringLiteral("恢复默认"));
    EXPECT_EQ(named.saveText(), QStringLiteral("保存"));
    EXPECT_TRUE(named.showsReset());

    RobotAliasDialogState unnamed(QString(), QString(), QStringLiteral("SN-2"));
    EXPECT_FALSE(unnamed.showsCurrentDisplayName());
    EXPECT_TRUE(unnamed.currentDisplayNameText().isEmpty());
    EXPECT_FALSE(unnamed.showsReset()) << "an arm shown by its serial has no name to restore";
    // A first argument of blanks counts as no name, although the string is not empty, so there is
    // nothing to restore.
    RobotAliasDialogState blank(QStringLiteral("  "), QStringLiteral("SN-3"), QStringLiteral("SN-3"));
    EXPECT_FALSE(blank.showsReset());
}

TEST(RobotAliasDialogState, AnswersTheTrimmedNameTheEmptyTextOrNone)
{
    struct Case {
        const char *what;
        std::function<void(RobotAliasDialogState &)> act;
        std::optional<QString> expected;
    };
    // An expected QString() is a present but empty answer and differs from nullopt. Blanks trimmed
    // by save and a reset both end there, so a caller treats the two alike.
    const std::vector<Case> cases{
        {"save trims", [](RobotAliasDialogState &d) { d.save(QStringLiteral("  包装工位 ")); },
         QStringLiteral("包装工位")},
        {"saving blanks restores the default", [](RobotAliasDialogState &d) { d.save(QStringLiteral("   ")); },
         QString()},
        {"reset", [](RobotAliasDialogState &d) { d.reset(); }, QString()},
        {"cancel", [](RobotAliasDialogState &d) { d.cancel(); }, std::nullopt},
        {"tap outside", [](RobotAliasDialogState &d) { d.dismiss(); }, std::nullopt},
        {"first answer counts",
         [](RobotAliasDialogState &d) {
             // The cancel already settles the answer as nullopt; the later save must neither
             // replace it with "late" nor fail.
             d.cancel();
             d.save(QStringLiteral("late"));
         },
         std::nullopt},
    };
    for (const Case &testCase : cases) {
        RobotAliasDialogState dialog(QStringLiteral("左臂"), QStringLiteral("左臂"), QStringLiteral("SN-1"));
        testCase.act(dialog);
        EXPECT_TRUE(dialog.answered()) << testCase.what;
        EXPECT_EQ(answerOf(dialog), testCase.expected) << testCase.what;
    }

    RobotAliasDialogState withoutName(QString(), QStringLiteral("SN-1"), QStringLiteral("SN-1"));
    // The call is ignored rather than answered with an empty text. Only answered() is checked,
    // because there is no answer yet to wait for.
    withoutName.reset();
    EXPECT_FALSE(withoutName.answered()) << "no reset is offered, so none is taken";
}

TEST(ShowRobotAliasDialog, PresentsTheDialogAndReturnsItsAnswerAndADestroyedOneAnswersNone)
{
    QString presentedSerial;
    // The presenter answers before it returns, so the task can complete without an event from a
    // real dialog.
    const auto saved = runToOutcome(showRobotAliasDialog(QString(), QStringLiteral("SN-1"), QStringLiteral("SN-1"),
                                                         [&](RobotAliasDialogState &dialog) {
                                                             presentedSerial = dialog.serialText();
                                                             dialog.save(QStringLiteral(" 右臂"));
                                                         }));
    ASSERT_TRUE(saved.value.has_value());
    EXPECT_EQ(*saved.value, QStringLiteral("右臂"));
    EXPECT_EQ(presentedSerial, QStringLiteral("序列号：SN-1"));

    auto dialog = std::make_unique<RobotAliasDialogState>(QString(), QString(), QStringLiteral("SN-1"));
    // The task is taken while the dialog is alive and awaited after its destruction. The
    // destructor has to settle it with nullopt; otherwise the waiting coroutine would never
    // resume.
    QCoro::Task<std::optional<QString>> answer = dialog->result();
    dialog.reset();
    const auto outcome = runToOutcome(std::move(answer));
    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_EQ(*outcome.value, std::nullopt);
}
