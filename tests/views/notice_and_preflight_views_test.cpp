// The QML views of the notice area and the preflight dialog load in the module and follow their
// C++ state: what is shown, and which keyed controls exist.
#include "kestrix_gui_core/providers/app_shell_command_provider.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/diagnostics/diag.h"
#include "kestrix_gui_core/widgets/diagnostic_snack_bar.h"
#include "kestrix_gui_core/widgets/operation_preflight_dialog_state.h"

#include "support/dialog_window_fixture.h"
#include "support/qt_test_printers.h"
#include "support/event_loop_wait.h"

#include <QQuickItem>

#include <gtest/gtest.h>

#include <chrono>

using namespace kestrix;
using kestrix::testing::DialogWindow;

TEST(NoticeAndPreflightViewsTest, NoticeAreaShowsTheCurrentNoticeUnderItsKeys)
{
    SnackBarMessenger messenger;
    DialogWindow window;
    ASSERT_TRUE(window.load("DiagnosticSnackBarHost { messenger: root.notices }",
                            {{QStringLiteral("notices"), QVariant::fromValue(&messenger)}}, QSize(800, 600)));
    SnackBarController *notice = showDiagnosticNotice(messenger, QStringLiteral("logs.notice"), QStringLiteral("已导出"));
    QQuickItem *bar = window.keyed(notice->snackBar().key);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_NE(window.keyed(notice->snackBar().content.controlId), nullptr);
    messenger.hideCurrentSnackBar();
    EXPECT_FALSE(bar->isVisible());
}

namespace {

// The preflight dialog in a window over a state the test owns, opened by the state as the pages open it.
class PreflightDialogView : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(window.load("property alias dialog: dialog\n"
                                "OperationPreflightDialog { id: dialog; state: root.dialogState }",
                                {{QStringLiteral("dialogState"), QVariant::fromValue(&state)}}));
        dialog = window.object("dialog");
        ASSERT_NE(dialog, nullptr);
    }

    void show(OperationPreflightBlocker blocker)
    {
        state.show(container, std::move(blocker));
        ASSERT_TRUE(kestrix::testing::waitOnEventLoop([&] { return dialog->property("opened").toBool(); },
                                             std::chrono::seconds(5)));
        window.settle();
    }

    ProviderContainer container;
    OperationPreflightDialogState state;
    DialogWindow window;
    QObject *dialog = nullptr;
};

} // namespace

TEST_F(PreflightDialogView, OffersTheRemedyAndAcknowledge)
{
    EXPECT_FALSE(dialog->property("visible").toBool());
    show(OperationPreflightBlocker{QStringLiteral("抓取暂时无法打开"), QStringLiteral("请先连接机械臂，再进入抓取。"),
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
    EXPECT_TRUE(window.showing(QStringLiteral("请先连接机械臂，再进入抓取。")));
    EXPECT_TRUE(window.showing(QStringLiteral("建议先回到“连接”页完成设备连接。")));
    EXPECT_EQ(window.usabilityProblems(), QStringList());
    EXPECT_FALSE(window.saveScreenshot(QStringLiteral("operation_preflight_dialog.png")).isEmpty());

    ASSERT_TRUE(window.click(QStringLiteral("preflight.action")));
    EXPECT_FALSE(state.isOpen());
    EXPECT_EQ(container.read(appShellCommandProvider), AppShellCommand::goConnectionPage);
}

TEST_F(PreflightDialogView, WithoutARemedyOnlyAcknowledgeIsOfferedAndClosesIt)
{
    show(OperationPreflightBlocker{QStringLiteral("示教暂时无法开始"), QStringLiteral("机械臂正在执行其他任务。"),
                                   QStringLiteral("请等待当前动作结束后再试。"), std::nullopt});
    EXPECT_FALSE(window.keyed(QStringLiteral("preflight.action"))->isVisible());
    EXPECT_EQ(window.usabilityProblems(), QStringList());
    ASSERT_TRUE(window.click(QStringLiteral("preflight.acknowledge")));
    EXPECT_FALSE(state.isOpen());
    EXPECT_TRUE(kestrix::testing::waitOnEventLoop([&] { return !dialog->property("visible").toBool(); },
                                         std::chrono::seconds(5)));
}
