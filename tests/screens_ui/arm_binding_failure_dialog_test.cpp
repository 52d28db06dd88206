/*
 * Checks that the binding failure dialog shows its whole text and can be left only through its
 * button, for a short and a very long failure. failureBody() builds the text, the state carries it
 * into QML, and the test reads it back from the body item before trying a press outside and then
 * the close button.
 */
#include "kestrix_gui_core/screens/arm_binding_failure_dialog_state.h"

#include "support/dialog_window_fixture.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace kestrix;
using kestrix::test::runToOutcome;
using kestrix::testing::DialogWindow;

namespace {

// A refused binding as the connect flow words it, with the controller's details as long as they come.
QString failureBody(int detailLines)
{
    QStringList details;
    for (int line = 0; line < detailLines; ++line) {
        details << QStringLiteral("\"slot_%1\": {\"serial\": \"KX6A-000%2\", \"state\": \"occupied\"}").arg(line).arg(line);
    }
    return QStringLiteral("控制器拒绝绑定机械臂 KX6A-000123\n\n错误代码：arm_slot_occupied\n") + details.join('\n') +
           QStringLiteral("\n\n详情已记录到日志中心，可复制或导出后排查。");
}

} // namespace

TEST(ArmBindingFailureDialogView, ShowsTheFailureTextAndClosesOnlyByItsButtonWhateverTheDetailsLength)
{
    // Each length gets its own state and window, since a round ends with the dialog closed.
    for (const int detailLines : {1, 80}) {
        SCOPED_TRACE(detailLines);
        ArmBindingFailureDialogState state(failureBody(detailLines));
        DialogWindow window;
        ASSERT_TRUE(window.load("property alias dialog: dialog\n"
                                "ArmBindingFailureDialog { id: dialog; dialogState: root.dialogState }",
                                {{QStringLiteral("dialogState"), QVariant::fromValue(&state)}}));
        ASSERT_TRUE(window.open(window.object("dialog")));
        EXPECT_TRUE(window.showing(QStringLiteral("机械臂绑定失败")));
        QObject *body = window.object("dialog")->findChild<QObject *>(QStringLiteral("bindingFailureBody"));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->property("text").toString(), state.body());
        EXPECT_EQ(window.usabilityProblems(), QStringList());
        // Both rounds would write the same file name, so only the 80-line body is captured.
        if (detailLines > 1) {
            EXPECT_FALSE(window.saveScreenshot(QStringLiteral("arm_binding_failure_dialog.png")).isEmpty());
        }

        QTest::mouseClick(&window.window(), Qt::LeftButton, {}, QPoint(4, 4));
        window.settle();
        EXPECT_TRUE(window.object("dialog")->property("visible").toBool()) << "a press outside leaves it open";
        // An empty inner value is enough here: the dialog has no choice to report, only that it
        // closed.
        auto closing = state.result();
        ASSERT_TRUE(window.click(QStringLiteral("discovery.binding-failure.close")));
        EXPECT_TRUE(runToOutcome(std::move(closing)).value.has_value());
    }
}
