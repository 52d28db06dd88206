/*
 * Plays an administrator's session in the motor tuning dialog: an invalid value, a corrected one,
 * a cancelled save and a confirmed one. The fixture answers the gateway requests, loads a small
 * QML scene that can show the dialog, and starts the opening coroutine, which hands the dialog
 * state to that scene. The test then works through keyed controls and compares what is drawn with
 * what the gateway received. Replies and bindings arrive through the event loop, so checks after
 * an input generally poll for the effect.
 */
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/diagnostics/diag.h"
#include "kestrix_gui_core/widgets/motor_tuning_admin_dialog_state.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include "support/dialog_window_fixture.h"
#include "support/qt_test_printers.h"
#include "support/loopback_gateway.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

// The task is taken by value so that this coroutine's frame owns it for as long as it runs. An
// exception from the opening ends here; the test judges the dialog by what it sees on screen
// instead.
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
    // The base fixture comes first because controller() is used right after it. The handlers and
    // the scene must be in place before the opening starts, since it may send its first request at
    // once.
    void SetUp() override
    {
        LoopbackGatewayTest::SetUp();
        // Current and base tuning hold the same single value, so the 12.5 in the later save
        // request can come only from what was typed.
        controller().setGatewayHandler("get_motor_tuning", [](const QJsonObject &) {
            return QJsonObject{{"type", "motor_tuning"},
                               {"tuning", QJsonObject{{"0x02", QJsonObject{{"pos_kp", 8.0}}}}},
                               {"base_tuning", QJsonObject{{"0x02", QJsonObject{{"pos_kp", 8.0}}}}}};
        });
        controller().setGatewayHandler("save_motor_tuning", [](const QJsonObject &) {
            return QJsonObject{{"type", "motor_tuning_saved"}, {"requires_restart", false}};
        });

        // QML's destroy() takes effect only after the running script block, so the handler can
        // still reach dialogState to release it. Destroying the item is also what makes keyed()
        // find nothing once the dialog has closed.
        ASSERT_TRUE(window.load(R"(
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
            })",
                                {}, QSize(1100, 900)));

        // The six angles are the pose expected on screen as J1 to J6, with three decimals each.
        MotorTuningAdminTarget arm{QStringLiteral("mk6"), QList<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6},
                                   QStringLiteral("127.0.0.1"), QStringLiteral("upright"),
                                   QStringLiteral("KX6A-000123"), QStringLiteral("left")};
        // A function declared in QML without parameter types takes its arguments as QVariant, so
        // the state is passed as a QObject pointer wrapped in one.
        auto present = [this](MotorTuningAdminDialogState &dialog) {
            QMetaObject::invokeMethod(&window.window(), "show",
                                      Q_ARG(QVariant, QVariant::fromValue<QObject *>(&dialog)));
        };
        opening.emplace(runOpening(
            showMotorTuningAdminDialog(container, std::move(arm), &messenger, std::move(present), gatewaySender())));
    }

    QQuickItem *keyed(const QString &key) { return window.keyed(key); }
    bool shown(const QString &key) { return window.shown(key); }
    bool click(const QString &key) { return window.click(key); }
    bool type(const QString &key, const QString &text) { return window.type(key, text); }
    QStringList texts() { return window.texts(); }

    ProviderContainer container;
    SnackBarMessenger messenger;
    DialogWindow window;
    // Declared last, so the coroutine is destroyed first, before the window, messenger and
    // container it was given.
    std::optional<QCoro::Task<>> opening;
};

} // namespace

TEST_F(MotorTuningAdminDialogView, ShowsTheKeyedFieldsAndSavesOnlyAfterConfirmation)
{
    ASSERT_TRUE(shown("admin.save"));
    window.settle(6);
    // Run once the layout has settled, so that positions still in motion are not reported as
    // problems.
    EXPECT_EQ(window.usabilityProblems(), QStringList());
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
    // A whole number keeps one decimal in the field: 8.0 from the gateway is shown as 8.0, not 8.
    EXPECT_EQ(keyed("admin.parameter.2-pos_kp")->property("text").toString(), "8.0");

    ASSERT_TRUE(type("admin.parameter.2-pos_kp", "-1"));
    // The message names the motor and the parameter, and saving stays disabled until the value is
    // valid again.
    ASSERT_TRUE(QTest::qWaitFor([&] { return texts().contains("0x02 pos_kp must be non-negative"); }));
    EXPECT_FALSE(keyed("admin.save")->isEnabled());
    ASSERT_TRUE(type("admin.parameter.2-pos_kp", "12.5"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return keyed("admin.save")->isEnabled(); }));
    EXPECT_FALSE(window.saveScreenshot("motor_tuning_admin_dialog.png").isEmpty());

    ASSERT_TRUE(click("admin.save"));
    ASSERT_TRUE(shown("admin.save.cancel"));
    EXPECT_TRUE(texts().contains("确认保存")) << texts().join("|").toStdString();
    window.settle(6);
    EXPECT_EQ(window.usabilityProblems(), QStringList()) << "the confirmation over the dialog";
    ASSERT_TRUE(click("admin.save.cancel"));
    // Both ways of closing count: the button may already be destroyed or merely hidden.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !keyed("admin.save.cancel") || !keyed("admin.save.cancel")->isVisible(); }));
    // The first click on save only opens the question; cancelling it must leave the gateway
    // without a save request.
    EXPECT_TRUE(controller().gatewayRequests("save_motor_tuning").isEmpty());

    ASSERT_TRUE(click("admin.save"));
    ASSERT_TRUE(click("admin.save.confirm"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller().gatewayRequests("save_motor_tuning").isEmpty(); }));
    // The typed text arrives as the number 12.5 under the same motor and parameter keys that the
    // gateway supplied.
    EXPECT_EQ(controller().gatewayRequests("save_motor_tuning").first().value("tuning").toObject(),
              (QJsonObject{{"0x02", QJsonObject{{"pos_kp", 12.5}}}}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !keyed("admin.close"); })) << "the dialog closes after the save";
    EXPECT_EQ(messenger.currentLines().join(""), "调参已保存");
}
