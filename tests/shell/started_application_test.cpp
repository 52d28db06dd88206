/*
 * Runs the whole application entry inside the test process and checks what the operator would see:
 * window, tabs, pages, log and failure screen. One fixture prepares the view and its surroundings
 * and leaves the start to the test, so that a test can break something beforehand; the derived
 * fixture starts at once and demands a shell. Tests act through mouse clicks, provider changes or
 * thrown exceptions, and find controls by their diagnostic key below the root item. Outcomes are
 * read from the shell state, the window and the log service of the current provider scope. That
 * scope and the shell are there to use once start() has run.
 */
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/platform/window_manager.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/diagnostics/app_log_providers.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/utils/freed_heap_release.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/shell/control_app_shell_state.h"
#include "kestrix_gui_core/diagnostics/diag.h"
#include "kestrix_gui_core/widgets/interface_font.h"
#include "host/plugins/quick_window_manager.h"
#include "pelbay_gui/main/run_control_app.h"
#include "support/application_surroundings.h"
#include "support/robot_state_fixture.h"
#include "support/visible_texts.h"
#include "x11_window_name.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// The application as the host starts it, in this process: the window with its view, the host's
// plug-ins, the entry. Home and the XDG folders point into a temporary folder.
class ApplicationEntry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(surroundings.isValid());
        window = PlatformRegistry::instance().lookup<WindowManager>(QString::fromUtf8(WindowManager::kChannel));
    }

    // Runs the entry to its end and waits until the window is on screen.
    void start()
    {
        // waitFor() runs an event loop until the entry's coroutine has finished, so timers and
        // events the start-up relies on are served meanwhile.
        QCoro::waitFor(pelbay::runControlApp(view));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_NE(view.rootObject(), nullptr);
        // A failed start also leaves a root object but no shell inside it, so null is a valid
        // outcome here and StartedApplication does the assertion.
        shell = view.rootObject()->findChild<ControlAppShellState *>();
    }

    std::shared_ptr<AppLogService> log() { return ProviderScope::current()->container().read(appLogServiceProvider); }

    QList<AppLogEntry> entries(const QString &category)
    {
        QList<AppLogEntry> found;
        for (const AppLogEntry &entry : log()->entries()) {
            if (entry.category() == category) {
                found << entry;
            }
        }
        return found;
    }

    // Gives the position in the whole log, not among the entries of one category, so two results
    // can be compared to tell which came first; -1 stands for not found.
    qsizetype indexOf(const QString &category, const QString &message)
    {
        const QList<AppLogEntry> all = log()->entries();
        for (qsizetype index = 0; index < all.size(); ++index) {
            if (all[index].category() == category && all[index].message() == message) {
                return index;
            }
        }
        return -1;
    }

    // Lets queued work (canvas set-up, deferred layout) run and waits for the frames it asks for.
    void settle()
    {
        // One pass may queue work that shows in the next frame, hence three rounds. The spy is set
        // up before update(), so the swap it asks for cannot be missed.
        for (int frame = 0; frame < 3; ++frame) {
            QCoreApplication::processEvents();
            QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
            view.update();
            ASSERT_TRUE(swapped.wait(2000));
        }
    }

    QQuickItem *keyed(const QString &key)
    {
        // Null covers both an unknown key and a keyed object that is not a visual item.
        return qobject_cast<QQuickItem *>(Diag::findByKey(view.rootObject(), key));
    }

    QQuickView view;
    // Built from the view and declared after it, so it is destroyed while the view still exists.
    ApplicationSurroundings surroundings{view};
    WindowManager *window = nullptr;
    ControlAppShellState *shell = nullptr;
};

// The entry has run and the shell is shown.
class StartedApplication : public ApplicationEntry {
protected:
    void SetUp() override
    {
        ApplicationEntry::SetUp();
        start();
        ASSERT_NE(shell, nullptr);
    }
};

// The exception is thrown after the first suspension, when the timer has resumed the coroutine
// from the event loop. By then the caller has returned, so no try block around the call could
// catch it.
QCoro::Task<> failLater()
{
    QTimer timer;
    timer.start(1ms);
    co_await timer;
    throw KestrixException(QStringLiteral("后台任务失败"));
}

// The window plug-in whose first size call fails: a start-up step that breaks.
class FailingOnceWindowManager : public host::QuickWindowManager {
public:
    using host::QuickWindowManager::QuickWindowManager;
    // Throws before it reaches the base class, so the first call changes nothing; the second call
    // and later ones behave normally.
    void setMinimumSize(QSize size) override
    {
        if (!_failed) {
            _failed = true;
            throw KestrixException(QStringLiteral("窗口尺寸设置失败"));
        }
        host::QuickWindowManager::setMinimumSize(size);
    }

private:
    bool _failed = false;
};

} // namespace

// The start page's Chinese is drawn from the cut interface face: the desktop's Noto Sans CJK, of which a process
// maps megabytes for a few glyphs, is not opened at all.
TEST_F(StartedApplication, DrawsTheStartPagesChineseWithoutOpeningTheDesktopsCJKFonts)
{
    settle();
    // Grabbing renders the scene, so the glyphs of the page have been needed by the time the
    // mappings are read.
    ASSERT_FALSE(view.grabWindow().isNull());
    EXPECT_TRUE(QGuiApplication::font().families().contains(kInterfaceFontFamily));
    // Linux lists the files mapped into this process here; a font or library in use appears by its
    // path.
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_FALSE(mapped.contains("NotoSansCJK")) << "a character of the start page is missing from the cut face";
}

// Qt Quick 3D writes several megabytes of its shader compiler's tables the moment it is loaded: it comes with the
// first 3D view, which the start page has none of.
TEST_F(StartedApplication, DrawsTheStartPageWithoutLoadingQtQuick3D)
{
    settle();
    ASSERT_FALSE(view.grabWindow().isNull());
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    for (const char *library : {"libQt6Quick3D", "libQt6ShaderTools", "libKestrixScene3D"}) {
        EXPECT_FALSE(mapped.contains(library)) << library;
    }
}

// Loading the window and opening a page leave freed heap behind; it goes back to the system once the work has
// settled, after the first frame and after each page change.
TEST_F(StartedApplication, HandsTheFreedHeapBackAfterTheFirstFrameAndAfterAPageChange)
{
    constexpr int kReleaseWaitMs = 20000;
    FreedHeapRelease *release = FreedHeapRelease::forApplication();
    ASSERT_NE(release, nullptr);
    // Waits for an idle state as well as a first release: a release still pending from the start
    // would otherwise be counted as the one the page change brings.
    ASSERT_TRUE(QTest::qWaitFor([&] { return release->releases() >= 1 && !release->pending(); }, kReleaseWaitMs));
    const int afterStart = release->releases();

    QTest::mouseClick(&view, Qt::LeftButton, {},
                      keyed(QStringLiteral("shell.tab.logs"))->mapToScene(QPointF(10, 10)).toPoint());
    ASSERT_EQ(shell->currentTab(), QStringLiteral("logs"));
    // Checked right after the click, as the page change just schedules the release and the waiting
    // comes next.
    EXPECT_TRUE(release->pending());
    EXPECT_TRUE(QTest::qWaitFor([&] { return release->releases() > afterStart; }, kReleaseWaitMs));
}

TEST_F(StartedApplication, OpensTheShellAt1200x800OnTheConnectionTab)
{
    EXPECT_EQ(view.size(), QSize(1200, 800));
    EXPECT_EQ(view.minimumSize(), QSize(1024, 700));
    EXPECT_EQ(view.title(), QStringLiteral("Brenvoy Pelbay"));
    EXPECT_EQ(x11WindowName(view), QStringLiteral("Brenvoy Pelbay")) << "window tools find it by its WM_NAME";

    const QStringList order{"connection", "joints", "pose", "interaction", "apps", "logs"};
    EXPECT_EQ(shell->tabNames(), order);
    // Starts left of the window so that a first tab at x = 0 still passes; each following tab must
    // lie further right than the one before.
    qreal previousX = -1;
    for (const QString &tab : order) {
        QQuickItem *item = keyed(QStringLiteral("shell.tab.") + tab);
        ASSERT_NE(item, nullptr) << tab.toStdString();
        const qreal x = item->mapToScene(QPointF()).x();
        EXPECT_GT(x, previousX) << tab.toStdString();
        previousX = x;
    }
    EXPECT_EQ(shell->currentTab(), QStringLiteral("connection"));
    EXPECT_NE(keyed(QStringLiteral("shell.refresh")), nullptr);
    EXPECT_NE(keyed(QStringLiteral("discovery.provision")), nullptr) << "the connection page itself, not a placeholder";
    EXPECT_FALSE(visibleTexts(view.rootObject()).contains(QStringLiteral("当前版本暂未提供此页面")));

    settle();
    view.grabWindow().save(QStringLiteral(KESTRIX_TEST_OUTPUT_DIR "/shell_window.png"));
}

TEST_F(StartedApplication, ArmTabsShowThePlaceholderUntilAnArmIsConnected)
{
    QTest::mouseClick(&view, Qt::LeftButton, {},
                      keyed(QStringLiteral("shell.tab.joints"))->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_EQ(shell->currentTab(), QStringLiteral("connection"));

    // The connect flow publishes an arm into the robot state providers; the shell follows them.
    ProviderContainer &container = ProviderScope::current()->container();
    const ArmConnection arm = kestrix::testing::makeArmConnection(ArmSlot::left, QStringLiteral("arm-left"), QStringLiteral("SN-L"));
    kestrix::testing::publishArm(container, arm, nullptr);
    EXPECT_TRUE(shell->connected());
    QTest::mouseClick(&view, Qt::LeftButton, {},
                      keyed(QStringLiteral("shell.tab.joints"))->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_EQ(shell->currentTab(), QStringLiteral("joints"));

    // Clears the arm maps and the status text together, since the status text alone would keep the
    // shell connected.
    container.set(connectedArmsProvider, BySlot<ArmConnection>{});
    container.set(connectedArmInstancesProvider, ByArmId<ArmConnection>{});
    container.set(connectionStatusProvider, QStringLiteral("未连接"));
    EXPECT_FALSE(shell->connected());
    EXPECT_EQ(shell->currentTab(), QStringLiteral("joints"));
    const QStringList texts = visibleTexts(view.rootObject());
    EXPECT_TRUE(texts.contains(QStringLiteral("请先连接设备\n页面开发中"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("请先连接设备")));
}

TEST_F(StartedApplication, ANarrowWindowDropsJointsAndPose)
{
    // The start sets a minimum width of 1024, which would keep the window from shrinking to 800.
    view.setMinimumSize(QSize(0, 0));
    QSignalSpy widthChanged(view.rootObject(), SIGNAL(widthChanged()));
    view.resize(800, 700);
    // The change may arrive inside resize() or later through the window system; waiting without
    // the count check would time out in the first case.
    ASSERT_TRUE(widthChanged.count() > 0 || widthChanged.wait(2000));
    EXPECT_EQ(view.rootObject()->width(), 800);
    EXPECT_EQ(shell->tabNames(), (QStringList{"connection", "interaction", "apps", "logs"}));
    EXPECT_EQ(keyed(QStringLiteral("shell.tab.joints")), nullptr);
    EXPECT_EQ(keyed(QStringLiteral("shell.tab.pose")), nullptr);
}

TEST_F(StartedApplication, LogsTheStartWithTheProductKindAndKeepsItOnDisk)
{
    const QList<AppLogEntry> system = entries(QStringLiteral("system"));
    ASSERT_FALSE(system.isEmpty());
    const AppLogEntry &start = system.first();
    EXPECT_EQ(start.message(), QStringLiteral("Brenvoy Pelbay 启动"));
    EXPECT_EQ(start.level(), AppLogLevel::info);
    EXPECT_EQ(start.details(), (AppLogDetails{{QStringLiteral("product_kind"), QStringLiteral("pelbay")}}));
    // This category carries the switch to a memory log, so it has to be empty when the file works.
    EXPECT_TRUE(entries(QStringLiteral("system.logging")).isEmpty());

    ASSERT_FALSE(log()->logFilePath().isEmpty());
    EXPECT_TRUE(log()->logFilePath().startsWith(surroundings.homePath()));
    // The entry can be in memory before it is on disk, so the file is read again until the text
    // turns up.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QFile file(log()->logFilePath());
            return file.open(QIODevice::ReadOnly) && file.readAll().contains("Brenvoy Pelbay 启动");
        },
        5000));
}

TEST_F(StartedApplication, AnExceptionEscapingAStartedTaskIsLoggedAndTheApplicationGoesOn)
{
    startGuarded(failLater());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !entries(QStringLiteral("system.zone")).isEmpty(); }, 2000));
    const AppLogEntry entry = entries(QStringLiteral("system.zone")).first();
    EXPECT_EQ(entry.level(), AppLogLevel::critical);
    EXPECT_EQ(entry.message(), QStringLiteral("未捕获的 GUI 异常"));
    EXPECT_EQ(entry.detail(QStringLiteral("error")), QStringLiteral("后台任务失败"));
    EXPECT_EQ(entry.detail(QStringLiteral("error_type")), QStringLiteral("kestrix::KestrixException"));

    // The second way out: a plain callback rather than a coroutine, and a standard exception
    // rather than the program's own. Both must end in the same category, so the count goes from 1
    // to 2.
    QTimer::singleShot(0, [] { throw std::runtime_error("thrown by a timer callback"); });
    ASSERT_TRUE(QTest::qWaitFor([&] { return entries(QStringLiteral("system.zone")).size() == 2; }, 2000));
    EXPECT_EQ(entries(QStringLiteral("system.zone")).last().detail(QStringLiteral("error")),
              QStringLiteral("thrown by a timer callback"));
    EXPECT_TRUE(view.isVisible());
}

TEST_F(StartedApplication, QmlErrorsReachTheLogAsToolkitErrors)
{
    QQmlComponent component(view.engine());
    // The source compiles; the name is looked up when the width binding runs during create(), and
    // that error is the one expected in the log.
    component.setData("import QtQuick\nItem { width: missingName.length }",
                      QUrl::fromLocalFile(QStringLiteral("/broken.qml")));
    std::unique_ptr<QObject> broken(component.create());

    const QList<AppLogEntry> toolkit = entries(QStringLiteral("system.qt"));
    ASSERT_FALSE(toolkit.isEmpty());
    EXPECT_EQ(toolkit.last().level(), AppLogLevel::critical);
    EXPECT_EQ(toolkit.last().message(), QStringLiteral("Qt 框架异常"));
    EXPECT_TRUE(toolkit.last().detail(QStringLiteral("error")).contains(QStringLiteral("missingName")));
}

TEST_F(StartedApplication, PressingTheCloseButtonDoesNotCloseTheWindowButAsksToConfirm)
{
    QSignalSpy requested(window, &WindowManager::closeRequested);
    EXPECT_FALSE(view.close());
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(requested.count(), 1);
    // The dialog may open after close() has returned, so its key is polled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell->dialogs()->topKey() == QStringLiteral("shell.exit-dialog"); }));
}

TEST_F(ApplicationEntry, AnUnusableSupportFolderLeavesAMemoryLogAndTheStartEntryFollows)
{
    // Has to happen before start(), because the entry sets up the log file on its way.
    QFile blocker(surroundings.homeFilePath(QStringLiteral("XDG_DATA_HOME")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the data folder should be
    blocker.close();

    start();
    ASSERT_NE(shell, nullptr);
    EXPECT_TRUE(log()->logFilePath().isEmpty());
    const qsizetype logging =
        indexOf(QStringLiteral("system.logging"), QStringLiteral("本地日志文件不可用，已切换为内存日志"));
    const qsizetype started = indexOf(QStringLiteral("system"), QStringLiteral("Brenvoy Pelbay 启动"));
    ASSERT_GE(logging, 0);
    EXPECT_EQ(log()->entries().at(logging).level(), AppLogLevel::error);
    // A larger index means a later entry, so the switch to memory has to be on record before the
    // start message.
    EXPECT_GT(started, logging);
}

TEST_F(ApplicationEntry, AFailedStartShowsItsReasonInsteadOfAnEmptyWindow)
{
    // The working plug-in makes room on its channel for one bound to the same view, so the entry
    // finds the failing one when it looks the channel up.
    PlatformRegistry::instance().unregisterPlugin(QString::fromUtf8(WindowManager::kChannel));
    FailingOnceWindowManager failing(&view);
    PlatformRegistry::instance().registerPlugin(QString::fromUtf8(WindowManager::kChannel), &failing);

    start();
    EXPECT_EQ(shell, nullptr);
    QQuickItem *text = keyed(QStringLiteral("startup.error-text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->property("text").toString(), QStringLiteral("窗口尺寸设置失败"));
    EXPECT_EQ(view.size(), QSize(1200, 800));
    settle();
    view.grabWindow().save(QStringLiteral(KESTRIX_TEST_OUTPUT_DIR "/startup_error_window.png"));
}
