#include "kestrix_gui_core/screens/robot_alias_dialog_state.h"
#include "kestrix_gui_core/widgets/diag.h"

#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::test::runToOutcome;

namespace {

// The naming dialog inside a window, bound to a state the test owns (as the page owns it).
class RobotAliasDialogView : public ::testing::Test {
protected:
    void open(std::unique_ptr<RobotAliasDialogState> dialogState)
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
                required property var dialogState
                property alias dialog: dialog
                RobotAliasDialog { id: dialog; dialogState: root.dialogState }
            })",
                          QUrl::fromLocalFile(QStringLiteral("/robot_alias_dialog_test.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(
            {{QStringLiteral("dialogState"), QVariant::fromValue(state.get())}})));
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        dialog = window->property("dialog").value<QObject *>();
        ASSERT_NE(dialog, nullptr);
        QMetaObject::invokeMethod(dialog, "open");
    }

    QObject *keyed(const char *key) const { return Diag::findByKey(window->contentItem(), QString::fromUtf8(key)); }

    QString textOf(const char *objectName) const
    {
        auto *item = dialog->findChild<QObject *>(QString::fromLatin1(objectName));
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }

    std::optional<QString> answer()
    {
        const auto outcome = runToOutcome(state->result());
        EXPECT_TRUE(outcome.value.has_value());
        return outcome.value.value_or(std::optional<QString>(QStringLiteral("<unfinished>")));
    }

    std::unique_ptr<RobotAliasDialogState> state;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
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
    QObject *field = keyed("discovery.name-input");
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->property("text").toString(), QStringLiteral("左臂"));
    EXPECT_EQ(field->property("maximumLength").toInt(), 24);
    EXPECT_EQ(field->property("placeholderText").toString(), QStringLiteral("例如：左臂、包装工位、测试机 1"));
    ASSERT_NE(keyed("discovery.name.cancel"), nullptr);
    QObject *reset = keyed("discovery.name.reset");
    ASSERT_NE(reset, nullptr);
    EXPECT_TRUE(reset->property("visible").toBool());

    field->setProperty("text", QStringLiteral("  包装工位  "));
    QObject *save = keyed("discovery.name.save");
    ASSERT_NE(save, nullptr);
    QMetaObject::invokeMethod(save, "clicked");
    EXPECT_EQ(answer(), QStringLiteral("包装工位"));
}

TEST_F(RobotAliasDialogView, AnArmWithoutANameOffersNoResetAndClosingAnswersNone)
{
    open(std::make_unique<RobotAliasDialogState>(QString(), QStringLiteral("SN-1"), QStringLiteral("SN-1")));
    QObject *reset = keyed("discovery.name.reset");
    ASSERT_NE(reset, nullptr);
    EXPECT_FALSE(reset->property("visible").toBool());
    QMetaObject::invokeMethod(dialog, "close");
    EXPECT_EQ(answer(), std::nullopt);
}
