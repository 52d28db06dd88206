#include "kestrix_gui_core/screens/address_selection_dialog_state.h"
#include "kestrix_gui_core/widgets/diag.h"

#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;

TEST(AddressSelectionDialogView, OffersOneKeyedButtonPerAddressAndAnswersWithTheClickedOne)
{
    auto state = std::make_unique<AddressSelectionDialogState>(
        QStringList{QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.7")},
        QStringLiteral("检测到机械臂 SN-1对外广播了多个地址，请选择要用于同步名称的 IP。"),
        QStringLiteral("选择命名 IP"));
    QQmlEngine engine;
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
            AddressSelectionDialog { id: dialog; dialogState: root.dialogState }
        })",
                      QUrl::fromLocalFile(QStringLiteral("/address_dialog_test.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(
        component.createWithInitialProperties({{QStringLiteral("dialogState"), QVariant::fromValue(state.get())}})));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    auto *dialog = window->property("dialog").value<QObject *>();
    QMetaObject::invokeMethod(dialog, "open");

    // An open dialog's items live in the window's overlay.
    QObject *root = window->contentItem();
    QObject *first = Diag::findByKey(root, QStringLiteral("discovery.address.0"));
    QObject *second = Diag::findByKey(root, QStringLiteral("discovery.address.1"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(Diag::findByKey(root, QStringLiteral("discovery.address.cancel")), nullptr);
    EXPECT_EQ(first->property("text").toString(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(second->property("text").toString(), QStringLiteral("192.168.1.7"));

    QCoro::Task<std::optional<QString>> answer = state->result();
    QMetaObject::invokeMethod(second, "clicked");
    const auto outcome = kestrix::test::runToOutcome(std::move(answer));
    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_EQ(*outcome.value, QStringLiteral("192.168.1.7"));
    window.reset();
}
