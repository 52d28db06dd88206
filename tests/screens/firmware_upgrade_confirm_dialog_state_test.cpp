/*
 * Checks the state behind a firmware upgrade confirmation: the texts it offers and the single
 * yes-or-no answer it yields. The first two tests build the state from versions, a migration flag,
 * a byte count and notes, then compare the derived strings. The later ones await result() as a
 * coroutine while a posted timer answers or destroys the dialog, because the answer has to arrive
 * while someone is waiting. The last one drives showFirmwareUpgradeConfirmDialog end to end, with
 * a callback in place of a real window.
 */
#include "kestrix_gui_core/screens/firmware_upgrade_confirm_dialog_state.h"

#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::test::runToOutcome;

TEST(FirmwareUpgradeConfirmDialogState, ShowsAnUpdateWithItsReleaseNotes)
{
    // The size is passed in bytes and shown in units of 1024 with two decimals: 1536 / 1024 gives
    // 1.50 KB.
    const FirmwareUpgradeConfirmDialogState dialog(QStringLiteral("1.2.0"), QStringLiteral("1.3.0"), false, 1536,
                                                   {QStringLiteral("修复连接问题"), QStringLiteral("提升稳定性")});
    EXPECT_EQ(dialog.title(), QStringLiteral("固件升级"));
    EXPECT_TRUE(dialog.migrationNotice().isEmpty());
    EXPECT_EQ(dialog.currentVersionText(), QStringLiteral("当前版本：1.2.0"));
    // Label and version are separate strings, so joining them checks that the label already
    // carries its own colon and needs no separator.
    EXPECT_EQ(dialog.targetVersionLabel() + dialog.targetVersion(), QStringLiteral("目标版本：1.3.0"));
    EXPECT_EQ(dialog.packageSizeText(), QStringLiteral("更新包大小：1.50 KB"));
    EXPECT_TRUE(dialog.showsReleaseNotes());
    EXPECT_EQ(dialog.releaseNotesHeading(), QStringLiteral("更新说明"));
    EXPECT_EQ(dialog.releaseNoteLines(),
              QStringList({QStringLiteral("• 修复连接问题"), QStringLiteral("• 提升稳定性")}));
    EXPECT_EQ(dialog.cancelText(), QStringLiteral("取消"));
    EXPECT_EQ(dialog.confirmText(), QStringLiteral("开始升级"));
}

TEST(FirmwareUpgradeConfirmDialogState, AMigrationExplainsItselfAndHasNoNotesHeadingWithoutNotes)
{
    // The migration flag switches title, notice and confirm text together. The empty note list is
    // what hides the notes section, whatever the flag says.
    const FirmwareUpgradeConfirmDialogState dialog(QStringLiteral("0.9"), QStringLiteral("1.0.0"), true, 0, {});
    EXPECT_EQ(dialog.title(), QStringLiteral("一键迁移并升级"));
    EXPECT_EQ(dialog.migrationNotice(),
              QStringLiteral("设备使用旧升级程序。将自动停止控制服务、备份配置与标定、迁移升级程序并安装新版本，"
                             "无需填写账号、密码或型号。升级期间请保持设备通电和网络连接。"));
    EXPECT_EQ(dialog.confirmText(), QStringLiteral("一键迁移并升级"));
    EXPECT_FALSE(dialog.showsReleaseNotes());
    EXPECT_TRUE(dialog.releaseNotesHeading().isEmpty());
    EXPECT_TRUE(dialog.releaseNoteLines().isEmpty());
}

TEST(FirmwareUpgradeConfirmDialogState, OnlyConfirmingAnswersTrueAndTheFirstAnswerCounts)
{
    // The lambdas in this table capture nothing, which is what lets them convert to the plain
    // function pointer held in answer.
    struct Row {
        const char *name;
        void (*answer)(FirmwareUpgradeConfirmDialogState &);
        bool expected;
    };
    const Row rows[] = {
        {"confirm", [](FirmwareUpgradeConfirmDialogState &dialog) { dialog.confirm(); }, true},
        {"cancel", [](FirmwareUpgradeConfirmDialogState &dialog) { dialog.cancel(); }, false},
        {"dismiss", [](FirmwareUpgradeConfirmDialogState &dialog) { dialog.dismiss(); }, false},
        {"cancel then confirm",
         [](FirmwareUpgradeConfirmDialogState &dialog) {
             // Both calls run in one timer callback. The cancel settles the answer as false, and
             // the confirm after it must not turn it into true.
             dialog.cancel();
             dialog.confirm();
         },
         false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        FirmwareUpgradeConfirmDialogState dialog(QStringLiteral("1"), QStringLiteral("2"), false, 1, {});
        // result() is called before the answer is posted. The zero-delay timer cannot fire until
        // the event loop runs, so the waiter is in place first.
        QCoro::Task<bool> answer = dialog.result();
        QTimer::singleShot(0, &dialog, [&dialog, &row] { row.answer(dialog); });
        const auto outcome = runToOutcome(std::move(answer));
        // This has to be a fatal assertion, since the next line dereferences the optional.
        ASSERT_TRUE(outcome.value.has_value());
        EXPECT_EQ(*outcome.value, row.expected);
    }
}

TEST(FirmwareUpgradeConfirmDialogState, ADialogDestroyedUnansweredAnswersFalse)
{
    auto dialog = std::make_unique<FirmwareUpgradeConfirmDialogState>(QStringLiteral("1"), QStringLiteral("2"), true, 1,
                                                                      QStringList());
    QCoro::Task<bool> answer = dialog->result();
    // No context object is given here, because the callback destroys the dialog itself. The
    // reference to the local pointer stays valid while the test waits for the outcome.
    QTimer::singleShot(0, [&dialog] { dialog.reset(); });
    const auto outcome = runToOutcome(std::move(answer));
    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_FALSE(*outcome.value);
}

TEST(ShowFirmwareUpgradeConfirmDialog, PresentsTheUpdateAndReturnsTheOperatorsAnswer)
{
    for (const bool confirm : {true, false}) {
        QString presentedTitle;
        QStringList presentedNotes;
        const auto outcome = runToOutcome(
            showFirmwareUpgradeConfirmDialog(QStringLiteral("1.2.3"), QStringLiteral("1.3.0"), false, 2048,
                                             {QStringLiteral("修复")}, [&](FirmwareUpgradeConfirmDialogState &dialog) {
                                                 // The dialog is handed to the test only inside this
                                                 // callback, so the values are copied out to be
                                                 // compared after the answer is in.
                                                 presentedTitle = dialog.title();
                                                 presentedNotes = dialog.releaseNoteLines();
                                                 if (confirm) {
                                                     dialog.confirm();
                                                 } else {
                                                     dialog.cancel();
                                                 }
                                             }));
        ASSERT_TRUE(outcome.value.has_value());
        EXPECT_EQ(*outcome.value, confirm);
        EXPECT_EQ(presentedTitle, QStringLiteral("固件升级"));
        EXPECT_EQ(presentedNotes, QStringList({QStringLiteral("• 修复")}));
    }
}
