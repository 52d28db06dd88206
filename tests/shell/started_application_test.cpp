#include "host/plugins/generated_plugin_registrant.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/platform/window_manager.h"
#include "kestrix_gui_core/widgets/control_app_shell_state.h"
#include "kestrix_gui_core/widgets/diag.h"
#include "pelbay_gui/main/run_control_app.h"

#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

// Texts shown anywhere in the item tree below `root`.
QStringList visibleTexts(QQuickItem *root)
{
    QStringList texts;
    if (!root || !root->isVisible()) {
        return texts;
    }
    if (root->inherits("QQuickText")) {
        texts << root->property("text").toString();
    }
    for (QQuickItem *child : root->childItems()) {
        texts << visibleTexts(child);
    }
    return texts;
}

// The application as the host starts it, in this process: the window with its view, the host's
// plug-ins, the entry. Home and the XDG folders point into a temporary folder.
class StartedApplication : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        for (const char *variable : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            savedEnvironment.emplace_back(variable, qgetenv(variable));
            qputenv(variable, home.filePath(QString::fromUtf8(variable)).toUtf8());
        }
        host::registerGeneratedPlugins(PlatformRegistry::instance(), view, &plugins);
        window = PlatformRegistry::instance().lookup<WindowManager>(QString::fromUtf8(WindowManager::kChannel));
        QCoro::waitFor(pelbay::runControlApp(view));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        ASSERT_NE(view.rootObject(), nullptr);
        shell = view.rootObject()->findChild<ControlAppShellState *>();
        ASSERT_NE(shell, nullptr);
    }

    void TearDown() override
    {
        for (const QString &channel : PlatformRegistry::instance().channels()) {
            PlatformRegistry::instance().unregisterPlugin(channel);
        }
        for (const auto &[variable, value] : savedEnvironment) {
            qputenv(variable, value);
        }
    }

    // Lets queued work (canvas set-up, deferred layout) run and waits for the frames it asks for.
    void settle()
    {
        for (int frame = 0; frame < 3; ++frame) {
            QCoreApplication::processEvents();
            QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
            view.update();
            ASSERT_TRUE(swapped.wait(2000));
        }
    }

    QQuickItem *keyed(const QString &key) { return qobject_cast<QQuickItem *>(Diag::findByKey(view.rootObject(), key)); }

    QTemporaryDir home;
    std::vector<std::pair<const char *, QByteArray>> savedEnvironment;
    QObject plugins;
    QQuickView view;
    WindowManager *window = nullptr;
    ControlAppShellState *shell = nullptr;
};

} // namespace

TEST_F(StartedApplication, OpensTheShellAt1200x800OnTheConnectionTab)
{
    EXPECT_EQ(view.size(), QSize(1200, 800));
    EXPECT_EQ(view.minimumSize(), QSize(1024, 700));
    EXPECT_TRUE(view.title().isEmpty());

    const QStringList order{"connection", "joints", "pose", "interaction", "apps", "logs"};
    EXPECT_EQ(shell->tabNames(), order);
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

    settle();
    view.grabWindow().save(QStringLiteral(KESTRIX_TEST_OUTPUT_DIR "/shell_window.png"));
}

TEST_F(StartedApplication, ArmTabsShowThePlaceholderUntilAnArmIsConnected)
{
    QTest::mouseClick(&view, Qt::LeftButton, {}, keyed(QStringLiteral("shell.tab.joints"))->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_EQ(shell->currentTab(), QStringLiteral("connection"));

    ShellConnectionInputs arm;
    arm.connectedSlots = {QStringLiteral("left")};
    shell->setConnectionInputs(arm);
    QTest::mouseClick(&view, Qt::LeftButton, {}, keyed(QStringLiteral("shell.tab.joints"))->mapToScene(QPointF(10, 10)).toPoint());
    EXPECT_EQ(shell->currentTab(), QStringLiteral("joints"));

    shell->setConnectionInputs({});
    EXPECT_EQ(shell->currentTab(), QStringLiteral("joints"));
    const QStringList texts = visibleTexts(view.rootObject());
    EXPECT_TRUE(texts.contains(QStringLiteral("请先连接设备\n页面开发中"))) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(QStringLiteral("请先连接设备")));
}

TEST_F(StartedApplication, TheCloseButtonDoesNotCloseTheWindow)
{
    QSignalSpy requested(window, &WindowManager::closeRequested);
    EXPECT_FALSE(view.close());
    EXPECT_TRUE(view.isVisible());
    EXPECT_EQ(requested.count(), 1);
}

TEST_F(StartedApplication, ANarrowWindowDropsJointsAndPose)
{
    view.setMinimumSize(QSize(0, 0));
    QSignalSpy widthChanged(view.rootObject(), SIGNAL(widthChanged()));
    view.resize(800, 700);
    ASSERT_TRUE(widthChanged.count() > 0 || widthChanged.wait(2000));
    EXPECT_EQ(view.rootObject()->width(), 800);
    EXPECT_EQ(shell->tabNames(), (QStringList{"connection", "interaction", "apps", "logs"}));
    EXPECT_EQ(keyed(QStringLiteral("shell.tab.joints")), nullptr);
    EXPECT_EQ(keyed(QStringLiteral("shell.tab.pose")), nullptr);
}
