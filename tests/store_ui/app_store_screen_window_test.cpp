/*
 * Drives the store page by keyboard and mouse in a real window and checks what ends up on screen.
 * SetUp pushes the store over a home page and waits until it has come to rest, then keeps the
 * page's state object so that a test can compare it with the window. Tests press keyed controls,
 * wait on the event loop for dialogs and page changes, and read the stack depth: 2 with a page
 * over home, 1 at home.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/screens/blocks/block_programming_screen.h"
#include "kestrix_gui_core/screens/store/app_store_screen.h"

#include "support/dialog_window_fixture.h"
#include "support/event_loop_wait.h"
#include "support/qt_test_printers.h"
#include "support/window_reachability.h"

#include <QCoreApplication>
#include <QDir>
#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// In the order the cards should stand; cardsInOrder also uses it as the list of keys to look for.
const QStringList kCardKeys{"store.task.local_pick_place", "store.task.local_cartesian_line", "store.task.local_reset"};

// The store opened as a full page on a navigator over a home page, as the home panel opens it, in a real
// window with no arm connected.
class AppStoreScreenWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{});
        // The alias lets object() reach the stack from C++, and the bindings keep AppTheme's
        // window size in step when a test resizes the window.
        ASSERT_TRUE(window.load("property alias navigator: navigator\n"
                                "Binding { target: AppTheme; property: \"windowWidth\"; value: root.width }\n"
                                "Binding { target: AppTheme; property: \"windowHeight\"; value: root.height }\n"
                                "StackView {\n"
                                "    id: navigator\n"
                                "    anchors.fill: parent\n"
                                "    initialItem: Label { text: \"主页\" }\n"
                                "}\n"
                                "Component { id: storePage; AppStoreScreen {} }\n"
                                "function openStore() { navigator.push(storePage) }\n"));
        QMetaObject::invokeMethod(&window.window(), "openStore");
        // The search field can be visible while the push is still animating, so the wait also asks
        // for a stack that is no longer busy.
        ASSERT_TRUE(waitOnEventLoop([this] { return window.shown("store.search") && !navigatorBusy(); }, 10s));
        window.settle();
        store = qobject_cast<AppStoreScreenState *>(
            navigator()->property("currentItem").value<QObject *>()->property("pageState").value<QObject *>());
        ASSERT_NE(store, nullptr);
    }

    QObject *navigator() const { return window.object("navigator"); }
    bool navigatorBusy() const { return navigator()->property("busy").toBool(); }
    int depth() const { return navigator()->property("depth").toInt(); }

    // The keys of the cards on screen, in reading order (rows top to bottom, left to right).
    QStringList cardsInOrder() const
    {
        // Row before column, since pairs compare their first part first: cards at y 200, x 20 and
        // y 200, x 320 come before one at y 480, x 20. Rounding keeps tiny differences in position
        // from splitting a row.
        QList<std::pair<std::pair<int, int>, QString>> found;
        for (const QString &key : kCardKeys) {
            QQuickItem *card = window.keyed(key);
            // A card the search has removed may be gone or merely hidden; both leave it out.
            if (card && card->isVisible()) {
                const QPointF at = card->mapToScene(QPointF(0, 0));
                found.append({{qRound(at.y()), qRound(at.x())}, key});
            }
        }
        std::sort(found.begin(), found.end());
        QStringList keys;
        for (const auto &entry : found) {
            keys << entry.second;
        }
        return keys;
    }

    // False when the control could not be clicked. The two frames let the click take effect on
    // screen before the caller looks.
    bool press(const QString &key)
    {
        const bool clicked = window.click(key);
        window.settle(2);
        return clicked;
    }

    // Asks the window, not the state: the popup can still be visible after taskDialogOpen has
    // turned false.
    bool dialogOpen() const { return window.topmostPopupItem() != nullptr; }

    // Declared above the window: members are destroyed in reverse order, so the scope outlives the
    // page that is built under it.
    std::unique_ptr<ProviderScope> scope;
    DialogWindow window;
    AppStoreScreenState *store = nullptr;
};

TEST_F(AppStoreScreenWindow, TheStoreListsTheThreeSamplesInOrderUnderItsNotice)
{
    EXPECT_TRUE(window.showing("应用商城"));
    EXPECT_TRUE(window.showing("远程商城正在开发中"));
    EXPECT_TRUE(window.showing("远程接口保留"));
    EXPECT_EQ(window.keyed("store.search")->property("placeholderText").toString(), "搜索本地任务...");
    EXPECT_FALSE(window.keyed("store.remote")->isEnabled());
    EXPECT_EQ(cardsInOrder(), kCardKeys);
    EXPECT_TRUE(window.showing("作者: 本地精选"));
    EXPECT_TRUE(window.showing("6 个积木"));
    EXPECT_TRUE(window.showing("2 个积木"));

    // Four columns on a desktop window: the three cards stand in one row, 1.2 times as wide as high.
    QQuickItem *first = window.keyed(kCardKeys.first());
    QQuickItem *last = window.keyed(kCardKeys.last());
    EXPECT_EQ(qRound(first->mapToScene(QPointF(0, 0)).y()), qRound(last->mapToScene(QPointF(0, 0)).y()));
    EXPECT_NEAR(first->width() / first->height(), 1.2, 0.01);

    // No dialog is open here, so the page itself is given as the root in place of the topmost
    // popup.
    EXPECT_EQ(window.usabilityProblems([this] { return window.window().contentItem(); }), QStringList());
    EXPECT_FALSE(window.saveScreenshot("app_store_screen.png").isEmpty());
    // A narrow window (tablet layout, three columns) for a look at the wrapping.
    ASSERT_TRUE(resizeWindowAndSettle(window.window(), QSize(800, 700)));
    window.settle();
    // Grabbed directly, because saveScreenshot would first bring the window to 1200 by 800.
    EXPECT_TRUE(window.window().grabWindow().save(
        QDir(QCoreApplication::applicationDirPath()).filePath("app_store_screen_narrow.png")));
    EXPECT_EQ(cardsInOrder(), kCardKeys);
}

TEST_F(AppStoreScreenWindow, TypingFiltersTheCardsAndSaysWhenNothingMatches)
{
    // type() replaces what the field holds, so the searches do not add up.
    ASSERT_TRUE(window.type("store.search", "CARTESIAN"));
    window.settle(2);
    EXPECT_EQ(store->searchText(), "CARTESIAN");
    EXPECT_EQ(cardsInOrder(), QStringList{"store.task.local_cartesian_line"});

    ASSERT_TRUE(window.type("store.search", "本地精选"));
    window.settle(2);
    EXPECT_EQ(cardsInOrder(), kCardKeys);

    ASSERT_TRUE(window.type("store.search", "焊接"));
    window.settle(2);
    EXPECT_EQ(cardsInOrder(), QStringList());
    EXPECT_TRUE(window.showing("没有匹配的本地任务"));

    ASSERT_TRUE(window.type("store.search", "  "));
    window.settle(2);
    EXPECT_EQ(cardsInOrder(), kCardKeys);
    EXPECT_FALSE(window.showing("没有匹配的本地任务"));
}

TEST_F(AppStoreScreenWindow, TheDialogDescribesTheProgramAndClosesOnCancelOrOutside)
{
    ASSERT_TRUE(press("store.task.local_pick_place"));
    ASSERT_TRUE(waitOnEventLoop([this] { return window.shown("store.dialog.use"); }, 5s));
    window.settle();
    for (const char *text : {"使用 \"抓取演示\"", "来源: 本地精选任务", "作者: 本地精选",
                             "描述: 移动到目标点，闭合夹爪，再抬起并回到上方等待位。", "积木数量: 6"}) {
        EXPECT_TRUE(window.showing(QString::fromUtf8(text))) << text;
    }
    EXPECT_EQ(window.usabilityProblems(), QStringList());
    EXPECT_FALSE(window.saveScreenshot("app_store_dialog.png").isEmpty());

    ASSERT_TRUE(press("store.dialog.cancel"));
    // Closing takes time, so the test waits for the popup to go before it reads the state.
    EXPECT_TRUE(waitOnEventLoop([this] { return !dialogOpen(); }, 5s));
    EXPECT_FALSE(store->taskDialogOpen());
    EXPECT_EQ(depth(), 2);

    ASSERT_TRUE(press("store.task.local_reset"));
    ASSERT_TRUE(waitOnEventLoop([this] { return window.shown("store.dialog.use"); }, 5s));
    QTest::mouseClick(&window.window(), Qt::LeftButton, {}, QPoint(5, window.window().height() - 5));
    // No button answers here: the popup closes by itself and the state has to follow, so both are
    // waited for.
    EXPECT_TRUE(waitOnEventLoop([this] { return !dialogOpen() && !store->taskDialogOpen(); }, 5s));
    EXPECT_EQ(depth(), 2) << "tapping outside opens nothing";
}

TEST_F(AppStoreScreenWindow, UsingAProgramPutsTheBlockPageInTheStoresPlace)
{
    ASSERT_TRUE(press("store.task.local_reset"));
    ASSERT_TRUE(waitOnEventLoop([this] { return window.shown("store.dialog.use"); }, 5s));
    window.settle();
    ASSERT_TRUE(press("store.dialog.use"));
    ASSERT_TRUE(waitOnEventLoop([this] { return window.shown("blocks.run") && !navigatorBusy(); }, 10s));
    window.settle();
    EXPECT_EQ(depth(), 2) << "the block page replaced the store";
    EXPECT_EQ(window.keyed("store.search"), nullptr);

    // The cast gives null when some other page is on top, and the assert stops the test before the
    // pointer is used.
    auto *blocks = qobject_cast<BlockProgrammingScreenState *>(
        navigator()->property("currentItem").value<QObject *>()->property("pageState").value<QObject *>());
    ASSERT_NE(blocks, nullptr);
    const Program &program = blocks->program();
    EXPECT_EQ(program.id(), "local_reset");
    EXPECT_EQ(program.name(), "快速归位");
    EXPECT_EQ(program.author(), "本地精选");
    EXPECT_EQ(program.description(), "将机械臂回到初始位，再等待一小段时间方便继续操作。");
    ASSERT_EQ(program.blocks().size(), 2);
    EXPECT_EQ(program.blocks().at(0).id(), "1");
    EXPECT_EQ(program.blocks().at(0).type(), BlockType::backToInitial);
    EXPECT_EQ(program.blocks().at(1).id(), "2");
    EXPECT_EQ(program.blocks().at(1).type(), BlockType::wait);
    EXPECT_EQ(program.blocks().at(1).params().value("seconds").toDouble(), 1.0);
    EXPECT_EQ(window.keyed("blocks.name")->property("text").toString(), "快速归位");
    EXPECT_TRUE(window.showing("2 个积木"));

    // Back from the block page: home, with the store closed.
    ASSERT_TRUE(press("blocks.back"));
    // Leaving asks first, so the exit button has to appear before it can be pressed.
    ASSERT_TRUE(waitOnEventLoop([this] { return window.shown("blocks.exit.direct"); }, 5s));
    window.settle();
    ASSERT_TRUE(press("blocks.exit.direct"));
    // One step back is enough to reach depth 1, because the store no longer lies beneath the block
    // page.
    ASSERT_TRUE(waitOnEventLoop([this] { return depth() == 1 && !navigatorBusy(); }, 10s));
    window.settle();
    EXPECT_TRUE(window.showing("主页"));
    EXPECT_EQ(window.keyed("store.search"), nullptr);
    EXPECT_EQ(window.keyed("blocks.run"), nullptr);
}

TEST_F(AppStoreScreenWindow, TheStoresBackButtonReturnsHome)
{
    ASSERT_TRUE(press("store.back"));
    // The depth can drop before the pop animation ends, so busy is waited for as well.
    ASSERT_TRUE(waitOnEventLoop([this] { return depth() == 1 && !navigatorBusy(); }, 10s));
    EXPECT_EQ(window.keyed("store.search"), nullptr);
}

} // namespace
