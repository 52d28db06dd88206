/*
 * Drives the firmware upgrade question for a plain upgrade, for long release notes and for a
 * migration, checking the texts shown and the yes or no that comes back. The fixture's open()
 * takes over a state, loads the view over it and keeps the dialog object, on which textOf() and
 * isVisible() depend. Answers are read from the state's closed signal, so each test attaches its
 * spy before it presses anything.
 */
#include "kestrix_gui_core/screens/firmware_upgrade_confirm_dialog_state.h"

#include "support/dialog_window_fixture.h"
#include "support/qt_test_printers.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::testing::DialogWindow;

namespace {

// The dialog view inside a window, bound to a state the test owns; the state outlives the view, as on the page.
class FirmwareUpgradeConfirmDialogView : public ::testing::Test {
protected:
    // Meant to be called once per test, because a second call would destroy the state that the
    // loaded view still points at. It returns void since gtest's ASSERT macros leave the function
    // without a value.
    void open(std::unique_ptr<FirmwareUpgradeConfirmDialogState> dialogState)
    {
        state = std::move(dialogState);
        // The alias follows loader.item, so window.object("dialog") gives the dialog the Loader
        // created and not the Loader itself.
        ASSERT_TRUE(window.load(R"(
            property alias dialog: loader.item
            Loader {
                id: loader
                sourceComponent: FirmwareUpgradeConfirmDialog { dialogState: root.dialogState }
            })",
                                {{QStringLiteral("dialogState"), QVariant::fromValue(state.get())}}));
        dialog = window.object("dialog");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(window.open(dialog));
    }

    // Looks among the dialog's own QObject children first, then below the window's content item,
    // where the first match wins. An item found in neither place gives "<missing>", so the
    // comparison fails with a readable text instead of a null access.
    QString textOf(const char *objectName) const
    {
        auto *item = dialog->findChild<QObject *>(QString::fromLatin1(objectName));
        if (!item) {
            const auto items = window.window().contentItem()->findChildren<QObject *>(QString::fromLatin1(objectName));
            item = items.isEmpty() ? nullptr : items.first();
        }
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    // An item that cannot be found counts as not visible, and the window's content item is not
    // searched as it is in textOf().
    bool isVisible(const char *objectName) const
    {
        auto *item = dialog->findChild<QObject *>(QString::fromLatin1(objectName));
        return item && item->property("visible").toBool();
    }

    // Members are destroyed in reverse order, so the window and its view go before the state they
    // are bound to.
    std::unique_ptr<FirmwareUpgradeConfirmDialogState> state;
    DialogWindow window;
    QObject *dialog = nullptr;
};

QStringList releaseNotes(int count)
{
    QStringList notes;
    for (int note = 1; note <= count; ++note) {
        notes << QStringLiteral("第 %1 条：修复连接问题，提升关节控制的响应速度与稳定性").arg(note);
    }
    return notes;
}

} // namespace

TEST_F(FirmwareUpgradeConfirmDialogView, ShowsTheStatesTextsAndConfirms)
{
    open(std::make_unique<FirmwareUpgradeConfirmDialogState>(QStringLiteral("1.2.0"), QStringLiteral("1.3.0"), false,
                                                             2048, QStringList{QStringLiteral("修复连接问题")}));
    EXPECT_EQ(textOf("firmwareUpgradeTitle"), QStringLiteral("固件升级"));
    EXPECT_FALSE(isVisible("firmwareUpgradeMigrationNotice"));
    EXPECT_EQ(textOf("firmwareUpgradeCurrentVersion"), QStringLiteral("当前版本：1.2.0"));
    EXPECT_EQ(textOf("firmwareUpgradeTargetVersion"), QStringLiteral("目标版本：<b>1.3.0</b>"));
    // The size is given in bytes and shown in units of 1024: 2048 / 1024 = 2.00 KB.
    EXPECT_EQ(textOf("firmwareUpgradePackageSize"), QStringLiteral("更新包大小：2.00 KB"));
    EXPECT_TRUE(isVisible("firmwareUpgradeNotesHeading"));
    EXPECT_EQ(textOf("firmwareUpgradeConfirm"), QStringLiteral("开始升级"));
    EXPECT_EQ(textOf("firmwareUpgradeCancel"), QStringLiteral("取消"));
    EXPECT_EQ(window.usabilityProblems(), QStringList());

    QSignalSpy closed(state.get(), &FirmwareUpgradeConfirmDialogState::closed);
    ASSERT_TRUE(window.click(QStringLiteral("discovery.firmware-upgrade.confirm")));
    ASSERT_EQ(closed.size(), 1);
    // The first argument of closed is the answer, true for confirming and false for cancelling or
    // closing.
    EXPECT_TRUE(closed.first().first().toBool());
}

TEST_F(FirmwareUpgradeConfirmDialogView, LongReleaseNotesScrollAndTheButtonsStayReachable)
{
    // 5 << 20 is 5 * 1048576 = 5242880 bytes; the thirty notes are what makes the content long
    // enough to need scrolling.
    open(std::make_unique<FirmwareUpgradeConfirmDialogState>(QStringLiteral("1.2.0"), QStringLiteral("1.3.0"), false,
                                                             5 << 20, releaseNotes(30)));
    EXPECT_EQ(window.usabilityProblems(), QStringList());
    EXPECT_FALSE(window.saveScreenshot(QStringLiteral("firmware_upgrade_confirm_dialog.png")).isEmpty());

    QSignalSpy closed(state.get(), &FirmwareUpgradeConfirmDialogState::closed);
    ASSERT_TRUE(window.click(QStringLiteral("discovery.firmware-upgrade.cancel")));
    // wait() looks for a new emission, so it is called only when the signal has not already
    // arrived during the click.
    ASSERT_TRUE(closed.size() == 1 || closed.wait(2000));
    EXPECT_FALSE(closed.first().first().toBool());
}

TEST_F(FirmwareUpgradeConfirmDialogView, AMigrationShowsItsNoticeAndClosingAnswersNo)
{
    // With true as the third argument the title and the confirm button change to the migration
    // wording, and the empty note list hides the notes heading.
    open(std::make_unique<FirmwareUpgradeConfirmDialogState>(QStringLiteral("0.9"), QStringLiteral("1.0.0"), true, 1,
                                                             QStringList()));
    EXPECT_EQ(textOf("firmwareUpgradeTitle"), QStringLiteral("一键迁移并升级"));
    EXPECT_TRUE(isVisible("firmwareUpgradeMigrationNotice"));
    EXPECT_FALSE(isVisible("firmwareUpgradeNotesHeading"));
    EXPECT_EQ(textOf("firmwareUpgradeConfirm"), QStringLiteral("一键迁移并升级"));
    EXPECT_EQ(window.usabilityProblems(), QStringList());

    QSignalSpy closed(state.get(), &FirmwareUpgradeConfirmDialogState::closed);
    QTest::mouseClick(&window.window(), Qt::LeftButton, {}, QPoint(4, 4)); // a press outside the dialog
    ASSERT_TRUE(closed.size() == 1 || closed.wait(2000));
    EXPECT_FALSE(closed.first().first().toBool());
}
