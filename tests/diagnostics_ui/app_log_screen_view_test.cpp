/*
 * Shows the log page in a window and checks it through the same snapshot data that the diagnostics
 * collect, not through its QML items. The fixture puts its own log into a provider scope, and
 * open() then loads the page and fetches its state object. Clicks and keys go to the window as
 * input events, after which settle() lets new frames appear before the next snapshot is read.
 * Entries that a test wants on the page from the start are logged before open().
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/app_log_screen.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/diagnostics/diag.h"
#include "kestrix_gui_core/diagnostics/gui_snapshot_collector.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

using namespace kestrix;

namespace {

const QUrl kPage(QStringLiteral("qrc:/qt/qml/Kestrix/kestrix_gui_core/screens/AppLogScreen.qml"));

// The log page in a real window over its own log, looked at through the diagnostics snapshot as an
// automated driver would.
class AppLogScreenViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The style must be chosen before Qt Quick Controls are first loaded and holds for the
        // whole process, so later tests keep the one already set.
        if (QQuickStyle::name().isEmpty()) {
            QQuickStyle::setStyle(QStringLiteral("Material"));
        }
        // The override makes the page work on this test's log, which lets a test add entries and
        // inspect the result directly.
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{ProviderOverride::withValue(appLogServiceProvider, log)});
        view.engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(1200, 800);
    }

    void open()
    {
        view.setSource(kPage);
        ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        settle();
        // The cast gives null when the page has no such property or it holds another type, so the
        // assertion below also guards every later use of state.
        state = view.rootObject()->property("logState").value<AppLogScreenState *>();
        ASSERT_NE(state, nullptr);
    }

    // Handles waiting events and then waits for a newly drawn frame, twice over, so that changes
    // queued during the first round can still reach the screen.
    void settle()
    {
        for (int frame = 0; frame < 2; ++frame) {
            QCoreApplication::processEvents();
            // The spy has to exist before update() asks for the frame, or a swap could go by
            // uncounted.
            QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
            view.update();
            ASSERT_TRUE(swapped.wait(2000));
        }
    }

    // Takes a fresh snapshot on each call, so a result describes the page at that moment only.
    // Snapshot ids carry a prefix: the key logs.clear is looked up as key:logs.clear. A control
    // that is not listed gives nullopt.
    std::optional<OrderedVariantMap> control(const QString &key)
    {
        const OrderedVariantMap snapshot = collectGuiSnapshot(view.contentItem());
        for (const QVariant &entry : snapshot.value(QStringLiteral("controls")).toList()) {
            const OrderedVariantMap control = entry.value<OrderedVariantMap>();
            if (control.value(QStringLiteral("id")).toString() == QStringLiteral("key:") + key) {
                return control;
            }
        }
        return std::nullopt;
    }

    QStringList texts()
    {
        QStringList found;
        const OrderedVariantMap snapshot = collectGuiSnapshot(view.contentItem());
        for (const QVariant &entry : snapshot.value(QStringLiteral("texts")).toList()) {
            found.append(entry.value<OrderedVariantMap>().value(QStringLiteral("text")).toString());
        }
        return found;
    }

    // A control missing from the snapshot fails the test and also counts as disabled. Without that
    // failure, a check that a control is disabled would pass for a mistyped key.
    bool enabled(const QString &key)
    {
        const std::optional<OrderedVariantMap> found = control(key);
        EXPECT_TRUE(found) << key.toStdString();
        return found && found->value(QStringLiteral("enabled")).toBool();
    }

    void click(const QString &key)
    {
        auto *item = qobject_cast<QQuickItem *>(Diag::findByKey(view.contentItem(), key));
        ASSERT_NE(item, nullptr) << key.toStdString();
        // The click goes to the window at the item's centre, for a 100 by 40 item its local point
        // (50, 20), so an item lying on top there would receive it instead.
        QTest::mouseClick(&view, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        settle();
    }

    // The dialog's closing transition keeps the page covered for a few frames.
    void waitForDialogClosed()
    {
        QObject *dialog = view.rootObject()->findChild<QObject *>(QStringLiteral("logs.clear-dialog"));
        ASSERT_NE(dialog, nullptr);
        // Each round waits for two frames, so the dialog gets at most 200 frames to disappear
        // before the assertion below fails.
        for (int frame = 0; frame < 100 && dialog->property("visible").toBool(); ++frame) {
            settle();
        }
        ASSERT_FALSE(dialog->property("visible").toBool());
    }

    std::shared_ptr<AppLogService> log = std::make_shared<AppLogService>();
    std::unique_ptr<ProviderScope> scope;
    // Declared after log and scope and therefore destroyed before them, so the page never outlives
    // what it was built on.
    QQuickView view;
    AppLogScreenState *state = nullptr;
};

TEST_F(AppLogScreenViewTest, EmptyLogShowsItsTextAndOffersNoAction)
{
    open();

    EXPECT_TRUE(texts().contains(QStringLiteral("日志中心")));
    EXPECT_TRUE(texts().contains(QStringLiteral("没有符合条件的日志")));
    EXPECT_FALSE(enabled(QStringLiteral("logs.clear")));
    EXPECT_FALSE(enabled(QStringLiteral("logs.copy")));
    EXPECT_FALSE(enabled(QStringLiteral("logs.export")));
    EXPECT_TRUE(enabled(QStringLiteral("logs.search")));
    EXPECT_EQ(control(QStringLiteral("logs.clear"))->value(QStringLiteral("label")).toString(),
              QStringLiteral("清空日志"));
    EXPECT_EQ(control(QStringLiteral("logs.search"))->value(QStringLiteral("label")).toString(),
              QStringLiteral("搜索错误码、模块或信息"));
    EXPECT_EQ(control(QStringLiteral("logs.level"))->value(QStringLiteral("value")).toString(),
              QStringLiteral("全部级别"));
    EXPECT_EQ(control(QStringLiteral("logs.module"))->value(QStringLiteral("value")).toString(),
              QStringLiteral("全部模块"));
}

TEST_F(AppLogScreenViewTest, EntriesAppearNewestFirstAndTheSearchFieldFilters)
{
    log->info(QStringLiteral("connection"), QStringLiteral("已连接控制器"));
    log->error(QStringLiteral("system.logging"), QStringLiteral("写入失败"), {}, {},
               {{QStringLiteral("path"), QStringLiteral("/tmp/x")}});
    open();

    // The error was logged second and has index 1 in entries(), and its id is part of the key of
    // its card.
    ASSERT_TRUE(control(QStringLiteral("logs.item.") + log->entries().at(1).id() + QStringLiteral(".details")));
    const std::optional<OrderedVariantMap> errorCard =
        control(QStringLiteral("logs.item.") + log->entries().at(1).id() + QStringLiteral(".details"));
    EXPECT_EQ(errorCard->value(QStringLiteral("kind")).toString(), QStringLiteral("expansion_tile"));
    EXPECT_TRUE(errorCard->value(QStringLiteral("expanded")).toBool()) << "error entries start open";
    EXPECT_TRUE(texts().contains(QStringLiteral("path: /tmp/x")));
    EXPECT_TRUE(enabled(QStringLiteral("logs.copy")));
    EXPECT_TRUE(texts().contains(state->summaryText()));

    click(QStringLiteral("logs.search"));
    // The click above gives the field the keyboard focus these events need. Neither entry contains
    // the typed word in its module or message, so the count falls from 2 to 0.
    for (const char letter : QByteArrayLiteral("CONTROLLER")) {
        QTest::keyClick(&view, letter);
    }
    settle();
    EXPECT_EQ(state->searchText(), QStringLiteral("CONTROLLER"));
    EXPECT_EQ(state->filteredCount(), 0);
    EXPECT_TRUE(texts().contains(QStringLiteral("没有符合条件的日志")));
}

TEST_F(AppLogScreenViewTest, ClearAsksFirstAndOnlyTheConfirmButtonClears)
{
    log->warning(QStringLiteral("arm_command"), QStringLiteral("控制器拒绝指令"));
    open();

    click(QStringLiteral("logs.clear"));
    ASSERT_TRUE(state->clearConfirmationOpen());
    EXPECT_TRUE(texts().contains(QStringLiteral("清空 GUI 日志？")));
    EXPECT_FALSE(enabled(QStringLiteral("logs.copy"))) << "the page under the dialog is not current";
    click(QStringLiteral("logs.clear.cancel"));
    EXPECT_FALSE(state->clearConfirmationOpen());
    // The second click on the clear button would land on the closing dialog if it came before the
    // dialog is gone.
    waitForDialogClosed();
    EXPECT_EQ(log->entries().size(), 1);

    click(QStringLiteral("logs.clear"));
    ASSERT_TRUE(state->clearConfirmationOpen());
    ASSERT_TRUE(control(QStringLiteral("logs.clear.confirm")));
    EXPECT_TRUE(control(QStringLiteral("logs.clear.confirm"))->value(QStringLiteral("enabled")).toBool());
    // Set up before the click, because the notice may already be emitted while click() waits for
    // its frames.
    QSignalSpy notices(state, &AppLogScreenState::noticeRequested);
    click(QStringLiteral("logs.clear.confirm"));
    EXPECT_FALSE(state->clearConfirmationOpen());
    // A notice that has already arrived is found by the count. Calling wait() alone would look for
    // a further one and time out.
    ASSERT_TRUE(notices.count() > 0 || notices.wait(5000));
    settle();
    EXPECT_TRUE(log->entries().isEmpty());
    EXPECT_TRUE(texts().contains(QStringLiteral("GUI 日志已清空")));
    EXPECT_FALSE(enabled(QStringLiteral("logs.clear")));
}

} // namespace
