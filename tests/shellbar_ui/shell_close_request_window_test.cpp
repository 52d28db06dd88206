#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "pelbay_gui/main/run_control_app.h"
#include "support/application_surroundings.h"
#include "support/event_loop_wait.h"
#include "support/keyed_controls.h"
#include "support/started_application.h"
#include "support/visible_texts.h"

#include <QCloseEvent>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// The real window as the host opens it, no arm connected: every close request must end in the exit
// confirmation, however soon it follows the operator's answer to the previous one.
class ShellCloseRequestWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(surroundings.isValid());
        shell = startApplication(view);
        ASSERT_NE(shell, nullptr);
    }

    bool confirmationShown()
    {
        return waitOnEventLoop([&] { return visibleTexts(view.rootObject()).contains("确认退出"); }, 5000ms);
    }

    bool confirmationGone()
    {
        return waitOnEventLoop([&] { return !visibleTexts(view.rootObject()).contains("确认退出"); }, 5000ms);
    }

    qsizetype closeRequestsLogged()
    {
        qsizetype count = 0;
        for (const AppLogEntry &entry : ProviderScope::current()->container().read(appLogServiceProvider)->entries()) {
            count += entry.category() == u"system.exit" && entry.message() == u"收到关闭窗口请求";
        }
        return count;
    }

    // The centre of the keyed control in the window.
    QPoint centreOf(const QString &key)
    {
        QQuickItem *item = keyedItem(view, key);
        return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint() : QPoint();
    }

    // A click at `point` and then a close request, handed over the way the window system hands over a batch of
    // input: each delivered at once, with nothing that the click queued on the event loop run in between.
    void clickThenCloseInOneBatch(QPoint point)
    {
        const QPointF local(point);
        const QPointF global(view.mapToGlobal(point));
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QTest::lastMouseTimestamp += 500; // never a double click
            qt_handleMouseEvent(&view, local, global, type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                Qt::LeftButton, type, Qt::NoModifier, QTest::lastMouseTimestamp);
        }
        QCloseEvent request;
        QCoreApplication::sendEvent(&view, &request);
        EXPECT_FALSE(request.isAccepted()) << "the window stays";
    }

    QQuickView view;
    ApplicationSurroundings surroundings{view};
    ControlAppShellState *shell = nullptr;
};

} // namespace

// The operator answers and presses the close button again before the flow behind the dialog has
// resumed: that request is the next exit confirmation, never silently lost.
TEST_F(ShellCloseRequestWindowTest, EveryCloseRequestRightAfterAnAnswerShowsTheConfirmationAndIsLogged)
{
    EXPECT_FALSE(view.close());
    ASSERT_TRUE(confirmationShown());
    for (int round = 1; round <= 16; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(keyedShown(view, "shell.exit-cancel"));
        const int answered = shell->dialogs()->topDialog().value("id").toInt();
        // Even rounds answer "取消", odd ones tap the dimmed area beside the card.
        clickThenCloseInOneBatch(round % 2 == 0 ? centreOf("shell.exit-cancel") : QPoint(8, view.height() / 2));
        ASSERT_TRUE(waitOnEventLoop([&] { return closeRequestsLogged() == round + 1; }, 5000ms));
        ASSERT_TRUE(confirmationShown());
        EXPECT_NE(shell->dialogs()->topDialog().value("id").toInt(), answered) << "the click answered the last one";
        EXPECT_EQ(shell->dialogs()->dialogs().size(), 1) << "one confirmation, not one per request";
    }
    ASSERT_TRUE(clickKeyed(view, "shell.exit-cancel"));
    ASSERT_TRUE(confirmationGone());
    EXPECT_TRUE(view.isVisible());
}

// A close request while the confirmation is open is ignored, but it leaves its trace in the log.
TEST_F(ShellCloseRequestWindowTest, ARepeatedRequestWhileAskingIsIgnoredButLogged)
{
    EXPECT_FALSE(view.close());
    ASSERT_TRUE(confirmationShown());
    EXPECT_FALSE(view.close());
    QTest::qWait(50);
    EXPECT_EQ(shell->dialogs()->dialogs().size(), 1);
    EXPECT_EQ(closeRequestsLogged(), 2);
    ASSERT_TRUE(clickKeyed(view, "shell.exit-cancel"));
    ASSERT_TRUE(confirmationGone());
    EXPECT_FALSE(view.close());
    EXPECT_TRUE(confirmationShown());
}
