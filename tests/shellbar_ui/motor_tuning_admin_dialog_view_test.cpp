#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/widgets/diag.h"
#include "kestrix_gui_core/widgets/motor_tuning_admin_dialog_state.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include "support/keyed_controls.h"
#include "support/loopback_gateway.h"
#include "support/visible_texts.h"

#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

QCoro::Task<> runOpening(QCoro::Task<> opening)
{
    try {
        co_await std::move(opening);
    } catch (...) {
    }
}

// The administrator dialog drawn in a real window, its controller's gateway a real WebSocket server on the
// loopback; the operator's part is played with mouse clicks and key presses on the keyed controls.
class MotorTuningAdminDialogView : public LoopbackGatewayTest {
protected:
    void SetUp() override
    {
        LoopbackGatewayTest::SetUp();
        controller().setGatewayHandler("get_motor_tuning", [](const QJsonObject &) {
            return QJsonObject{{"type", "motor_tuning"},
                               {"tuning", QJsonObject{{"0x02", QJsonObject{{"pos_kp", 8.0}}}}},
                               {"base_tuning", QJsonObject{{"0x02", QJsonObject{{"pos_kp", 8.0}}}}}};
        });
        controller().setGatewayHandler("save_motor_tuning", [](const QJsonObject &) {
            return QJsonObject{{"type", "motor_tuning_saved"}, {"requires_restart", false}};
        });

        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import QtQuick.Controls.Material
            import Kestrix
            ApplicationWindow {
                width: 1100; height: 900
                visible: true
                Material.theme: Material.Dark
                function show(dialogState) {
                    dialog.createObject(Overlay.overlay, { "dialogState": dialogState }).open();
                }
                Component {
                    id: dialog
                    MotorTuningAdminDialog {
                        onClosed: {
                            destroy();
                            dialogState.release();
                        }
                    }
                }
            })",
                          QUrl::fromLocalFile(QStringLiteral("/motor_tuning_dialog_test.qml")));
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));

        MotorTuningAdminTarget arm{QStringLiteral("mk6"), QList<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6},
                                   QStringLiteral("127.0.0.1"), QStringLiteral("upright"),
                                   QStringLiteral("KX6A-000123"), QStringLiteral("left")};
        auto present = [this](MotorTuningAdminDialogState &dialog) {
            QMetaObject::invokeMethod(window.get(), "show", Q_ARG(QVariant, QVariant::fromValue<QObject *>(&dialog)));
        };
        opening.emplace(runOpening(
            showMotorTuningAdminDialog(container, std::move(arm), &messenger, std::move(present), gatewaySender())));
    }

    void TearDown() override { window.reset(); }

    QQuickItem *keyed(const QString &key) { return keyedItem(*window, key); }
    bool shown(const QString &key) { return keyedShown(*window, key); }

    // Scrolls the dialog's content until the item is in view, as the operator would.
    static void scrollIntoView(QQuickItem *item)
    {
        for (QQuickItem *parent = item->parentItem(); parent; parent = parent->parentItem()) {
            if (!parent->inherits("QQuickFlickable")) {
                continue;
            }
            auto *content = parent->property("contentItem").value<QQuickItem *>();
            const double top = item->mapToItem(content, QPointF(0, 0)).y();
            const double maxY = std::max(0.0, parent->property("contentHeight").toDouble() - parent->height());
            parent->setProperty("contentY", std::clamp(top - parent->height() / 3, 0.0, maxY));
            return;
        }
    }

    bool click(const QString &key)
    {
        if (!shown(key)) {
            return false;
        }
        scrollIntoView(keyed(key));
        QTest::qWait(50);
        return clickKeyed(*window, key);
    }

    bool type(const QString &key, const QString &text)
    {
        if (!click(key)) {
            return false;
        }
        QTest::keyClick(window.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(window.get(), Qt::Key_Backspace);
        for (const QChar character : text) {
            QTest::keyClick(window.get(), character.toLatin1());
        }
        return true;
    }

    QStringList texts() { return visibleTexts(window->contentItem()); }

    ProviderContainer container;
    SnackBarMessenger messenger;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    std::optional<QCoro::Task<>> opening;
};

} // namespace

TEST_F(MotorTuningAdminDialogView, ShowsTheKeyedFieldsAndSavesOnlyAfterConfirmation)
{
    ASSERT_TRUE(shown("admin.save"));
    for (const char *key : {"admin.close", "admin.initial", "admin.axis.1", "admin.axis.6",
                               "admin.parameter.1-joint_min", "admin.parameter.6-ff_kd"}) {
        EXPECT_TRUE(keyed(key)) << key;
    }
    const QStringList visible = texts();
    for (const char *text : {"管理员调参", "KX6A-000123", "保存后需要重启控制服务生效",
                                "J1: 0.100  J2: 0.200  J3: 0.300  J4: 0.400  J5: 0.500  J6: 0.600",
                                "记录当前姿态为初始姿态", "J2  0x02", "保存调参", "关闭"}) {
        EXPECT_TRUE(visible.contains(text)) << text;
    }
    EXPECT_EQ(keyed("admin.parameter.2-pos_kp")->property("text").toString(), "8.0");

    ASSERT_TRUE(type("admin.parameter.2-pos_kp", "-1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts().contains("0x02 pos_kp must be non-negative"); }));
    EXPECT_FALSE(keyed("admin.save")->isEnabled());
    ASSERT_TRUE(type("admin.parameter.2-pos_kp", "12.5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyed("admin.save")->isEnabled(); }));
    window->grabWindow().save(QDir(KESTRIX_TEST_OUTPUT_DIR).filePath("motor_tuning_admin_dialog.png"));

    ASSERT_TRUE(click("admin.save"));
    ASSERT_TRUE(shown("admin.save.cancel"));
    EXPECT_TRUE(texts().contains("确认保存")) << texts().join("|").toStdString();
    ASSERT_TRUE(click("admin.save.cancel"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !keyed("admin.save.cancel") || !keyed("admin.save.cancel")->isVisible(); }));
    EXPECT_TRUE(controller().gatewayRequests("save_motor_tuning").isEmpty());

    ASSERT_TRUE(click("admin.save"));
    ASSERT_TRUE(click("admin.save.confirm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller().gatewayRequests("save_motor_tuning").isEmpty(); }));
    EXPECT_EQ(controller().gatewayRequests("save_motor_tuning").first().value("tuning").toObject(),
              (QJsonObject{{"0x02", QJsonObject{{"pos_kp", 12.5}}}}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !keyed("admin.close"); })) << "the dialog closes after the save";
    EXPECT_EQ(messenger.currentLines().join(""), "调参已保存");
}
