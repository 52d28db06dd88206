// The QML views of the notice area and the preflight dialog load in the module and follow their
// C++ state: what is shown, and which keyed controls exist.
#include "kestrix_gui_core/providers/app_shell_command_provider.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/widgets/diag.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"
#include "kestrix_gui_core/widgets/operation_preflight_dialog_state.h"

#include <QMetaObject>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;

namespace {

// Creates `source` (a QML document importing Kestrix) with the given initial properties.
class ViewHarness {
public:
    ViewHarness() { _engine.addImportPath(QStringLiteral("qrc:/qt/qml")); }

    QObject *load(const QByteArray &source, const QVariantMap &properties)
    {
        QQmlComponent component(&_engine);
        component.setData(source, QUrl::fromLocalFile(QStringLiteral("/view_test.qml")));
        _root.reset(component.createWithInitialProperties(properties));
        if (!_root) {
            ADD_FAILURE() << component.errorString().toStdString();
        }
        return _root.get();
    }

private:
    QQmlEngine _engine;
    std::unique_ptr<QObject> _root;
};

} // namespace

TEST(NoticeAndPreflightViewsTest, NoticeAreaShowsTheCurrentNoticeUnderItsKeys)
{
    SnackBarMessenger messenger;
    ViewHarness harness;
    QObject *root = harness.load(R"(
        import QtQuick
        import QtQuick.Window
        import Kestrix
        Window {
            id: window
            required property SnackBarMessenger notices
            width: 800; height: 600
            DiagnosticSnackBarHost { messenger: window.notices }
        })",
                                 {{QStringLiteral("notices"), QVariant::fromValue(&messenger)}});
    ASSERT_NE(root, nullptr);
    SnackBarController *notice = showDiagnosticNotice(messenger, QStringLiteral("logs.notice"), QStringLiteral("已导出"));
    auto *window = qobject_cast<QQuickWindow *>(root);
    ASSERT_NE(window, nullptr);
    QObject *bar = Diag::findByKey(window->contentItem(), notice->snackBar().key);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->property("visible").toBool());
    EXPECT_NE(Diag::findByKey(window->contentItem(), notice->snackBar().content.controlId), nullptr);
    messenger.hideCurrentSnackBar();
    EXPECT_FALSE(bar->property("visible").toBool());
}

TEST(NoticeAndPreflightViewsTest, PreflightDialogOffersTheRemedyAndAcknowledge)
{
    ProviderContainer container;
    OperationPreflightDialogState state;
    ViewHarness harness;
    QObject *root = harness.load(R"(
        import QtQuick
        import QtQuick.Controls
        import Kestrix
        ApplicationWindow {
            required property OperationPreflightDialogState dialogState
            width: 800; height: 600
            visible: true
            OperationPreflightDialog { objectName: "dialog"; state: dialogState }
        })",
                                 {{QStringLiteral("dialogState"), QVariant::fromValue(&state)}});
    ASSERT_NE(root, nullptr);
    QObject *dialog = root->findChild<QObject *>(QStringLiteral("dialog"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->property("visible").toBool());

    state.show(container, OperationPreflightBlocker{QStringLiteral("抓取暂时无法打开"),
                                                    QStringLiteral("请先连接机械臂，再进入抓取。"),
                                                    QStringLiteral("建议先回到“连接”页完成设备连接。"),
                                                    OperationPreflightAction::goConnectionPage});
    EXPECT_TRUE(dialog->property("visible").toBool());
    EXPECT_EQ(dialog->property("title").toString(), QStringLiteral("抓取暂时无法打开"));
    // A dialog's controls live in its footer item.
    auto *footer = dialog->property("footer").value<QQuickItem *>();
    QObject *action = Diag::findByKey(footer, QStringLiteral("preflight.action"));
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->property("visible").toBool());
    EXPECT_EQ(action->property("text").toString(), QStringLiteral("去连接页"));
    QMetaObject::invokeMethod(action, "clicked");
    EXPECT_FALSE(state.isOpen());
    EXPECT_EQ(container.read(appShellCommandProvider), AppShellCommand::goConnectionPage);
}
