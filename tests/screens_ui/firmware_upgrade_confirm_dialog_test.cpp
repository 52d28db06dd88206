#include "kestrix_gui_core/screens/firmware_upgrade_confirm_dialog_state.h"

#include "support/qt_test_printers.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;

namespace {

// The dialog view inside a window, bound to a state the test owns.
class FirmwareUpgradeConfirmDialogView : public ::testing::Test {
protected:
    // The state outlives the view, as on the page.
    void open(std::unique_ptr<FirmwareUpgradeConfirmDialogState> dialogState)
    {
        state = std::move(dialogState);
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import Kestrix
            ApplicationWindow {
                id: root
                width: 1200; height: 800
                property alias dialog: loader.item
                required property var dialogState
                Loader {
                    id: loader
                    sourceComponent: FirmwareUpgradeConfirmDialog { dialogState: root.dialogState }
                }
            })",
                          QUrl::fromLocalFile(QStringLiteral("/firmware_dialog_test.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{QStringLiteral("dialogState"), QVariant::fromValue(state.get())}})));
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        dialog = window->property("dialog").value<QObject *>();
        ASSERT_NE(dialog, nullptr);
        QMetaObject::invokeMethod(dialog, "open");
    }

    QString textOf(const char *objectName) const
    {
        auto *item = dialog->findChild<QObject *>(QString::fromLatin1(objectName));
        if (!item) {
            const auto items = window->contentItem()->findChildren<QObject *>(QString::fromLatin1(objectName));
            item = items.isEmpty() ? nullptr : items.first();
        }
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    bool isVisible(const char *objectName) const
    {
        auto *item = dialog->findChild<QObject *>(QString::fromLatin1(objectName));
        return item && item->property("visible").toBool();
    }

    void click(const char *objectName)
    {
        auto *button = dialog->findChild<QObject *>(QString::fromLatin1(objectName));
        ASSERT_NE(button, nullptr);
        QMetaObject::invokeMethod(button, "clicked");
    }

    std::unique_ptr<FirmwareUpgradeConfirmDialogState> state;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QObject *dialog = nullptr;
};

} // namespace

TEST_F(FirmwareUpgradeConfirmDialogView, ShowsTheStatesTextsAndConfirms)
{
    open(std::make_unique<FirmwareUpgradeConfirmDialogState>(QStringLiteral("1.2.0"), QStringLiteral("1.3.0"), false,
                                                             2048, QStringList{QStringLiteral("修复连接问题")}));
    EXPECT_EQ(textOf("firmwareUpgradeTitle"), QStringLiteral("固件升级"));
    EXPECT_FALSE(isVisible("firmwareUpgradeMigrationNotice"));
    EXPECT_EQ(textOf("firmwareUpgradeCurrentVersion"), QStringLiteral("当前版本：1.2.0"));
    EXPECT_EQ(textOf("firmwareUpgradeTargetVersion"), QStringLiteral("目标版本：<b>1.3.0</b>"));
    EXPECT_EQ(textOf("firmwareUpgradePackageSize"), QStringLiteral("更新包大小：2.00 KB"));
    EXPECT_TRUE(isVisible("firmwareUpgradeNotesHeading"));
    EXPECT_EQ(textOf("firmwareUpgradeConfirm"), QStringLiteral("开始升级"));
    EXPECT_EQ(textOf("firmwareUpgradeCancel"), QStringLiteral("取消"));

    QSignalSpy closed(state.get(), &FirmwareUpgradeConfirmDialogState::closed);
    click("firmwareUpgradeConfirm");
    ASSERT_EQ(closed.size(), 1);
    EXPECT_TRUE(closed.first().first().toBool());
}

TEST_F(FirmwareUpgradeConfirmDialogView, AMigrationShowsItsNoticeAndClosingAnswersNo)
{
    open(std::make_unique<FirmwareUpgradeConfirmDialogState>(QStringLiteral("0.9"), QStringLiteral("1.0.0"), true, 1,
                                                             QStringList()));
    EXPECT_EQ(textOf("firmwareUpgradeTitle"), QStringLiteral("一键迁移并升级"));
    EXPECT_TRUE(isVisible("firmwareUpgradeMigrationNotice"));
    EXPECT_FALSE(isVisible("firmwareUpgradeNotesHeading"));
    EXPECT_EQ(textOf("firmwareUpgradeConfirm"), QStringLiteral("一键迁移并升级"));

    QSignalSpy closed(state.get(), &FirmwareUpgradeConfirmDialogState::closed);
    QMetaObject::invokeMethod(dialog, "close");
    ASSERT_TRUE(closed.size() == 1 || closed.wait(2000));
    EXPECT_FALSE(closed.first().first().toBool());
}
