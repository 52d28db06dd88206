/*
 * Shows the function panel in a real window and clicks its tiles to see which page, notice or
 * dialog each one leads to as arm, camera and plug-in state vary. A test first fills the fixture's
 * fields, then calls open(), which builds the provider scope, publishes the fields and loads the
 * panel on a navigator. Overridden providers watch two test providers, so applyArm() can change
 * the arm while the panel is open. Navigation is judged by the navigator's depth, notices by the
 * messenger, and tile details by walking the visible items or reading the tile model.
 */
#include "kestrix_gui_core/providers/active_camera_capabilities_provider.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/services/plugins/workstation_plugin_providers.h"
#include "kestrix_gui_core/services/vr/vr_link_options.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "pelbay_gui/screens/function_panel_screen.h"

#include "support/dialog_window_fixture.h"
#include "support/event_loop_wait.h"
#include "support/fake_vr_network.h"
#include "support/fake_workstation_plugin_services.h"
#include "support/scripted_link.h"

#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;
using namespace pelbay;
using namespace std::chrono_literals;

namespace {

// What the test sets in place of the connection and the product profile's camera capabilities.
const StateProvider<RobotCommunicator *> testLinkProvider{"testLink",
                                                          [](Ref &) -> RobotCommunicator * { return nullptr; }};
// Starts as an empty set: until applyArm() publishes something, the camera can do nothing.
const StateProvider<QSet<QString>> testCapabilitiesProvider{"testCapabilities", [](Ref &) { return QSet<QString>{}; }};

// This id ties together the catalogue entry, the installed record and the health flag; the tiles
// find their plug-in state through it.
const QString kCore = QStringLiteral("workstation-core");
// The assembly tile's plain subtitle. Plug-in states append to it, as in " · 能力包未安装", so tests
// compare it both bare and with a suffix.
const QString kAssemblyLine = QStringLiteral("静止工件位姿估计、装配规划与关键帧可视化");

// The panel as the shell shows it on its apps tab: on a navigator, with the shell's notice area above the pages,
// over a provider scope whose connection, selected robot, camera capabilities and plug-in services the test sets.
class FunctionPanelScreenWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The manager service is built on this folder's path, so an unusable folder ends the test
        // here instead of failing later in a less obvious place.
        ASSERT_TRUE(home.isValid());
        manager = std::make_shared<FakeWorkstationPluginManagerService>(home.path());
    }

    // The catalogue lists "workstation-core" 1.0.0; nothing is installed.
    void listCore() { catalog->catalog.plugins = {fakeManifest(kCore, QStringLiteral("1.0.0"))}; }
    // Installed in the catalogue's version and answering its health address.
    void runCore()
    {
        // Running takes three entries under the same id: listed in the catalogue, recorded as
        // installed in the listed version, and healthy.
        listCore();
        manager->snapshot.records.insert(kCore, fakeInstalledRecord(kCore, QStringLiteral("1.0.0")));
        manager->snapshot.healthyById.insert(kCore, true);
    }

    void open(QSize size = {1200, 800})
    {
        // Link and capabilities are overridden with functions that watch the test providers, so
        // later changes reach the open panel. The services are fixed values; tests steer them
        // through the shared fakes.
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            ProviderOverride::withCreate<RobotCommunicator *>(activeCommunicatorProvider,
                                                              [](Ref &ref) { return ref.watch(testLinkProvider); }),
            ProviderOverride::withCreate<QSet<QString>>(activeCameraCapabilitiesProvider,
                                                        [](Ref &ref) { return ref.watch(testCapabilitiesProvider); }),
            ProviderOverride::withValue(workstationPluginCatalogServiceProvider,
                                        std::shared_ptr<WorkstationPluginCatalogService>(catalog)),
            ProviderOverride::withValue(workstationPluginManagerServiceProvider,
                                        std::shared_ptr<WorkstationPluginManagerService>(manager)),
            ProviderOverride::withValue(vrLinkOptionsProvider, vrOptions()),
        });
        // Published before the QML loads, so that the panel's first state already matches the
        // fields the test has set.
        applyArm();
        // The snack bar host is a sibling of the navigator with a higher z, so a notice stays
        // above a page pushed later. The two aliases make navigator and messenger reachable by
        // name from the helpers, and the bindings pass the window's size on to the theme.
        ASSERT_TRUE(window.load("property alias navigator: navigator\n"
                                "property alias messenger: messenger\n"
                                "Binding { target: AppTheme; property: \"windowWidth\"; value: root.width }\n"
                                "Binding { target: AppTheme; property: \"windowHeight\"; value: root.height }\n"
                                "SnackBarMessenger { id: messenger }\n"
                                "StackView {\n"
                                "    id: navigator\n"
                                "    anchors.fill: parent\n"
                                "    initialItem: FunctionPanelScreen { shellNavigator: navigator; "
                                "shellMessenger: messenger }\n"
                                "}\n"
                                "DiagnosticSnackBarHost { messenger: messenger; z: 2 }",
                                {}, size));
        // The plug-in manager's first refresh (local state, catalogue, local state) has ended.
        ASSERT_TRUE(waitOnEventLoop([&] { return !container().read(workstationPluginManagerProvider).isLoading; }, 5s));
        // The first refresh has to be over before this point; otherwise a tile might still lack
        // its badge, and a click could meet a state the test did not set up.
        window.settle();
    }

    // Usable only after open(), which creates the scope.
    ProviderContainer &container() { return scope->container(); }

    // The VR page listens on loopback only, and its beacon is recorded, not sent.
    static VrLinkOptions vrOptions()
    {
        VrLinkOptions options;
        options.listenAddress = QHostAddress::LocalHost;
        // Port 0 lets the operating system choose a free port, so a run does not collide with
        // another process that uses a fixed one.
        options.serverPort = 0;
        options.network = std::make_shared<FakeVrNetwork>();
        return options;
    }

    // The arm as the test describes it: its link, its selected-robot record and its camera's capabilities.
    void applyArm()
    {
        // A null communicator stands for a disconnected arm. The fields do nothing until this
        // runs, so a test that changes them after open() has to call it again.
        container().set(testLinkProvider, connected ? static_cast<RobotCommunicator *>(&link) : nullptr);
        container().set(selectedRobotProvider, robot);
        container().set(testCapabilitiesProvider, capabilities);
    }

    // A connected arm whose camera (auto-detected) can capture point clouds and calibrate.
    void connectCameraArm()
    {
        // Sets the fields only; open() or applyArm() publishes them. Tests call this first and
        // then alter single values, for example clearing the link while the robot record stays.
        connected = true;
        robot = OrderedTextMap{};
        // The record has camera keys but no address, so pages that need one open in their
        // disconnected state and ask nothing of an arm.
        robot->insert(QStringLiteral("camera_connection_mode"), QStringLiteral("auto_detect"));
        robot->insert(QStringLiteral("camera_id"), QStringLiteral("cam-1"));
        capabilities = {QStringLiteral("point_cloud_capture"), QStringLiteral("hand_eye_calibration")};
    }

    // Depth 1 is the panel by itself, 2 a page opened from it and 3 a page on top of that one.
    int depth() const { return window.object("navigator")->property("depth").toInt(); }
    SnackBarMessenger *messenger() const { return qobject_cast<SnackBarMessenger *>(window.object("messenger")); }
    // An empty string means that no notice is on show; the lines of a longer notice are joined
    // with line breaks.
    QString notice() const { return messenger()->hasCurrent() ? messenger()->currentLines().join('\n') : QString(); }

    bool press(const QString &key)
    {
        // True means that the click was delivered. Where it leads has to be checked separately,
        // with depthBecomes() or the messenger.
        const bool clicked = window.click(key);
        window.settle();
        return clicked;
    }

    bool depthBecomes(int expected)
    {
        // The push or pop has also finished its transition, so that the next click meets the page at rest.
        QObject *navigator = window.object("navigator");
        // Both conditions are needed: the depth changes when a push begins, while busy stays true
        // until the transition has ended.
        const bool reached =
            waitOnEventLoop([&] { return depth() == expected && !navigator->property("busy").toBool(); }, 5s);
        window.settle();
        return reached;
    }

    // The visible button that reads `text` (the notice's action), clicked with the mouse.
    bool pressButtonReading(const QString &text)
    {
        QQuickItem *button = buttonReading(window.window().contentItem(), text);
        if (!button) {
            return false;
        }
        // The synthetic click takes window coordinates, so the button's centre is mapped to the
        // scene first. A button of 100 x 40 is hit at its local point (50, 20).
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QTest::mouseClick(&window.window(), Qt::LeftButton, {}, centre.toPoint());
        window.settle();
        return true;
    }

    static QQuickItem *buttonReading(QQuickItem *item, const QString &text)
    {
        // A hidden item ends the search of its whole branch, so a button inside a hidden page or
        // popup is not found.
        if (!item->isVisible()) {
            return nullptr;
        }
        // The class is compared by name, which covers every Qt Quick button type derived from it
        // without needing Qt's private headers.
        if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == text) {
            return item;
        }
        // Depth first in child order: when several visible buttons carry the same text, the first
        // one met is returned.
        for (QQuickItem *child : item->childItems()) {
            if (QQuickItem *found = buttonReading(child, text)) {
                return found;
            }
        }
        return nullptr;
    }

    // The texts shown inside the tile with that id.
    QStringList tileTexts(const QString &id) const
    {
        QStringList texts;
        // When no item has the key, collectTexts() gets null and adds nothing, so an unknown id
        // gives an empty list and a contains() check fails cleanly.
        collectTexts(window.keyed(QStringLiteral("app.") + id), texts);
        return texts;
    }

    static void collectTexts(QQuickItem *item, QStringList &texts)
    {
        if (!item || !item->isVisible()) {
            return;
        }
        if (item->inherits("QQuickText")) {
            // The text is kept whole, one entry per text item. A contains() on the list therefore
            // matches entire texts, not parts of them.
            texts << item->property("text").toString();
        }
        for (QQuickItem *child : item->childItems()) {
            collectTexts(child, texts);
        }
    }

    // How many tiles show their lock.
    int visibleLocks() const { return visibleLocksBelow(window.window().contentItem()); }

    static int visibleLocksBelow(QQuickItem *item)
    {
        // Hidden branches count as zero, so a lock that exists in a tile but is not shown does not
        // raise the number.
        if (!item->isVisible()) {
            return 0;
        }
        // A lock is recognised by its "name" property. Items without such a property give an empty
        // string and do not count.
        int locks = item->property("name").toString() == QStringLiteral("lock") ? 1 : 0;
        for (QQuickItem *child : item->childItems()) {
            locks += visibleLocksBelow(child);
        }
        return locks;
    }

    // The tile's map as the state gives it to the view.
    QVariantMap tileMap(int row) const
    {
        // Rows follow the order of the tiles in the model: row 0 is the block programming tile and
        // row 5 the assembly tile.
        QAbstractListModel *model = state()->tiles();
        return model->data(model->index(row), FunctionPanelTileListModel::TileRole).toMap();
    }

    // Searches the window's object tree by type and gives null when nothing matches; it needs the
    // panel to be loaded.
    FunctionPanelScreenState *state() const { return window.window().findChild<FunctionPanelScreenState *>(); }

    QTemporaryDir home;
    // Created with the fixture, so that listCore() can fill it before open() hands the same object
    // to the scope.
    std::shared_ptr<FakeWorkstationPluginCatalogService> catalog =
        std::make_shared<FakeWorkstationPluginCatalogService>();
    // Left empty until SetUp(), because the service needs the path of the temporary folder.
    std::shared_ptr<FakeWorkstationPluginManagerService> manager;
    std::unique_ptr<ProviderScope> scope;
    ScriptedLink link;
    bool connected = false;
    std::optional<OrderedTextMap> robot;
    QSet<QString> capabilities;
    // Declared last and so destroyed first: the panel is gone before the scope and the services it
    // reads from.
    DialogWindow window;
};

} // namespace

TEST_F(FunctionPanelScreenWindow, WithoutAnArmTheBannerShowsAndEveryTileIsGreyWithALock)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(window.showing("功能中心"));
    EXPECT_TRUE(window.showing("未连接机械臂，无法使用功能"));
    // Without a link each of the nine tiles shows its lock, the ones that can still be opened
    // included.
    EXPECT_EQ(visibleLocks(), 9);
    for (int row = 0; row < 9; ++row) {
        const QVariantMap tile = tileMap(row);
        EXPECT_FALSE(tile.value("usable").toBool()) << row;
        EXPECT_EQ(tile.value("iconColor").value<QColor>(), QColor(0x9E, 0x9E, 0x9E)) << row;
    }
    // Without a selected robot the camera tiles say why, the others show their subtitle.
    EXPECT_TRUE(tileTexts("blocks").contains("拖拽式编程，保存/分享程序"));
    EXPECT_TRUE(tileTexts("assembly").contains("当前相机不支持该 RGBD 功能"));
    EXPECT_FALSE(window.saveScreenshot("function_panel_screen_disconnected.png").isEmpty());

    // The arm connects while the panel is open: the banner goes, the tiles that need nothing more light up.
    connectCameraArm();
    // connectCameraArm() changed the fields alone; this call is what lets the open panel see the
    // arm.
    applyArm();
    window.settle();
    EXPECT_FALSE(window.showing("未连接机械臂，无法使用功能"));
    EXPECT_EQ(visibleLocks(), 0);
    EXPECT_EQ(tileMap(0).value("iconColor").value<QColor>(), QColor(0xFF, 0xC1, 0x07));
    // The match is on the whole text, so it also shows that no plug-in suffix is attached: the
    // catalogue is empty in this test.
    EXPECT_TRUE(tileTexts("assembly").contains(kAssemblyLine));
}

TEST_F(FunctionPanelScreenWindow, WithoutAnArmTheFreeTilesStillOpenTheirPagesAndPosePlanningIsInDevelopment)
{
    ASSERT_NO_FATAL_FAILURE(open());

    ASSERT_TRUE(press("app.blocks"));
    ASSERT_TRUE(depthBecomes(2));
    EXPECT_TRUE(window.shown("blocks.back"));
    // The block page asks how to leave; leaving directly returns to the panel.
    ASSERT_TRUE(press("blocks.back"));
    // The back button only opened the choice of how to leave; this second click is what pops the
    // page.
    ASSERT_TRUE(press("blocks.exit.direct"));
    ASSERT_TRUE(depthBecomes(1));

    ASSERT_TRUE(press("app.teaching"));
    ASSERT_TRUE(depthBecomes(2));
    ASSERT_TRUE(press("teaching.back"));
    ASSERT_TRUE(depthBecomes(1));

    ASSERT_TRUE(press("app.vr"));
    ASSERT_TRUE(depthBecomes(2));
    EXPECT_TRUE(window.showing("VR 遥操作"));
    EXPECT_TRUE(window.shown("vr.enable.switch"));
    ASSERT_TRUE(press("vr.back"));
    ASSERT_TRUE(depthBecomes(1));

    ASSERT_TRUE(press("app.pose-planning"));
    // This tile gives a notice and pushes nothing, so the depth stays at 1.
    EXPECT_EQ(depth(), 1);
    EXPECT_EQ(notice(), "姿态规划 功能开发中...");
    // Just the beginning of the key is compared; it names the kind of notice. The camera notice is
    // told apart by its own prefix in the same way.
    EXPECT_TRUE(messenger()->currentKey().startsWith("capabilities.development-notice."));
    EXPECT_TRUE(window.showing("姿态规划 功能开发中..."));
}

TEST_F(FunctionPanelScreenWindow, ACameraTileWithoutItsCameraShowsOnlyTheCameraNotice)
{
    connectCameraArm();
    // The link stays up and the capabilities remain set; a connection mode of "disconnected" is
    // enough to take the camera away from the tile.
    robot->insert(QStringLiteral("camera_connection_mode"), QStringLiteral("disconnected"));
    listCore();
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(tileTexts("assembly").contains("当前相机不支持该 RGBD 功能"));
    EXPECT_TRUE(tileTexts("assembly").contains("能力包 · 未安装"));

    ASSERT_TRUE(press("app.assembly"));
    EXPECT_EQ(notice(), "当前 Product Profile 未提供此功能所需的相机能力");
    EXPECT_TRUE(messenger()->currentKey().startsWith("capabilities.camera-notice."));
    EXPECT_EQ(depth(), 1);
    // The camera check comes before the preflight dialog and the plug-in hint: once it fails,
    // neither of them follows.
    EXPECT_FALSE(state()->preflight()->isOpen());
    // The count includes the notice on show, so 1 means that nothing is waiting behind it.
    EXPECT_EQ(messenger()->queuedCount(), 1); // no plug-in hint behind it
}

TEST_F(FunctionPanelScreenWindow, ACameraTileWhoseArmIsGoneAsksThePreflightDialogAndStops)
{
    connectCameraArm();
    connected = false; // the record stays, the link is gone
    listCore();
    ASSERT_NO_FATAL_FAILURE(open());

    ASSERT_TRUE(press("app.grasp"));
    // The camera check passes because record and capabilities are still there, so the missing link
    // is left to the preflight dialog. It opens with a delay, hence the wait.
    ASSERT_TRUE(waitOnEventLoop([&] { return state()->preflight()->isOpen(); }, 5s));
    window.settle();
    EXPECT_TRUE(window.showing("视觉抓取暂时无法打开"));
    EXPECT_TRUE(window.showing("请先连接机械臂，再进入视觉抓取。"));
    ASSERT_TRUE(press("preflight.acknowledge"));
    ASSERT_TRUE(waitOnEventLoop([&] { return !state()->preflight()->isOpen(); }, 5s));
    window.settle();
    // Acknowledging the dialog cancels the action; it does not go on to the page.
    EXPECT_EQ(depth(), 1);
    EXPECT_FALSE(messenger()->hasCurrent()); // neither the plug-in hint nor a notice
}

TEST_F(FunctionPanelScreenWindow, TheHandEyeTileOpensTheCalibrationPage)
{
    connectCameraArm();
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(press("app.hand-eye"));
    ASSERT_TRUE(depthBecomes(2));
    // This arm's record names no address: the page opens in its disconnected state and goes back at once.
    EXPECT_TRUE(window.showing("手眼标定"));
    EXPECT_TRUE(window.showing("请先连接机械臂后再进入手眼标定"));
    ASSERT_TRUE(press("calibration.back"));
    ASSERT_TRUE(depthBecomes(1));
}

TEST_F(FunctionPanelScreenWindow, APluginNotInstalledGivesTheHintThenThePageAndTheHintOpensTheCapabilityCentre)
{
    connectCameraArm();
    listCore();
    ASSERT_NO_FATAL_FAILURE(open());
    // The state appears twice on the tile, as a suffix of the subtitle and as a separate badge
    // text.
    EXPECT_TRUE(tileTexts("assembly").contains(kAssemblyLine + " · 能力包未安装"));
    EXPECT_TRUE(tileTexts("assembly").contains("能力包 · 未安装"));
    // White with an alpha of 179 out of 255, about 70 percent.
    EXPECT_EQ(tileMap(5).value("badgeColor").value<QColor>(), QColor(255, 255, 255, 179));

    ASSERT_TRUE(press("app.assembly"));
    // A missing plug-in does not block the page: it opens, and the hint is shown on top of it.
    ASSERT_TRUE(depthBecomes(2));
    EXPECT_TRUE(window.showing("待连接服务")); // the assembly page itself
    // The hint stands above the opened page and stays beyond its 2 s.
    EXPECT_EQ(notice(), "工件装配 的托管能力包当前为“未安装”，可先在能力中心安装或启动。");
    EXPECT_EQ(messenger()->currentActionLabel(), "打开能力中心");
    // Being persistent, the hint does not run out by itself, and its action can still be clicked
    // after the page transition.
    EXPECT_TRUE(messenger()->current()->snackBar().persistent);

    ASSERT_TRUE(pressButtonReading("打开能力中心"));
    // The capability centre is pushed on top of the assembly page, from depth 2 to 3, and using
    // the action removes the hint. Going back therefore ends on the assembly page and not on the
    // panel.
    ASSERT_TRUE(depthBecomes(3));
    EXPECT_FALSE(messenger()->hasCurrent());
    EXPECT_TRUE(window.showing("能力中心"));
    ASSERT_TRUE(press("capabilities.back"));
    ASSERT_TRUE(depthBecomes(2));
}

TEST_F(FunctionPanelScreenWindow, ARunningPluginShowsPlainSubtitlesAGreenBadgeAndNoHint)
{
    connectCameraArm();
    runCore();
    ASSERT_NO_FATAL_FAILURE(open());
    // The three tiles depend on the same plug-in, so one running record changes each of them.
    for (const char *id : {"print-pickup", "assembly", "grasp"}) {
        const QStringList texts = tileTexts(QString::fromUtf8(id));
        EXPECT_TRUE(texts.contains("能力包 · 运行中")) << id;
        // Joining the texts turns this into a search for a part of a text, which a contains() on
        // the list would not be. The badge "能力包 · 运行中" does not match, since there the separator
        // follows the word.
        EXPECT_FALSE(texts.join('|').contains(" · 能力包")) << id;
    }
    EXPECT_EQ(tileMap(6).value("badgeColor").value<QColor>(), QColor(0x69, 0xF0, 0xAE));

    ASSERT_TRUE(press("app.grasp"));
    ASSERT_TRUE(depthBecomes(2));
    EXPECT_FALSE(messenger()->hasCurrent());
    // The grasp page itself; this arm's record names no address, so nothing is asked of the arm.
    EXPECT_TRUE(window.showing("视觉抓取"));
    EXPECT_TRUE(window.showing("点云抓取工作流"));
    ASSERT_TRUE(press("grasp.back"));
    ASSERT_TRUE(depthBecomes(1));
}

TEST_F(FunctionPanelScreenWindow, WithoutAPluginViewThePluginTilesShowNoBadgeAndGiveNoHint)
{
    connectCameraArm();
    ASSERT_NO_FATAL_FAILURE(open());
    // Comparing the complete list shows that title and subtitle are the tile's only visible texts,
    // so there is neither a badge nor a suffix.
    EXPECT_EQ(tileTexts("print-pickup"), QStringList({"打印板取件", "拓竹 A1 样例：打印完成冷却后板载取件与出料放置"}));

    ASSERT_TRUE(press("app.print-pickup"));
    ASSERT_TRUE(depthBecomes(2));
    EXPECT_FALSE(messenger()->hasCurrent());
}

TEST_F(FunctionPanelScreenWindow, AnInstallStartedOnTheCapabilityCentreShowsInstallingInLightBlue)
{
    connectCameraArm();
    listCore();
    // With this flag the fake keeps an action pending in heldActions until the test completes it,
    // which makes the short installing state observable.
    manager->holdActions = true;
    ASSERT_NO_FATAL_FAILURE(open());

    // Started without waiting for its result; the test needs the installation to be still running
    // in the next lines.
    startGuarded(container().notifier(workstationPluginManagerProvider).installPlugin(kCore));
    ASSERT_TRUE(waitOnEventLoop([&] { return tileTexts("assembly").contains("能力包 · 安装中"); }, 5s));
    EXPECT_EQ(tileMap(5).value("badgeColor").value<QColor>(), QColor(0x40, 0xC4, 0xFF));
    EXPECT_TRUE(tileTexts("assembly").contains(kAssemblyLine + " · 能力包安装中"));

    // Taken by reference, so that the stored promises themselves are completed. Until then the
    // installation cannot end and the tile keeps its installing text.
    for (SharedPromise<> &held : manager->heldActions) {
        held.complete();
    }
    ASSERT_TRUE(waitOnEventLoop([&] { return !tileTexts("assembly").contains("能力包 · 安装中"); }, 5s));
}

TEST_F(FunctionPanelScreenWindow, TheTitleBarOpensTheStoreAndTheCapabilityCentre)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(press("app.store"));
    ASSERT_TRUE(depthBecomes(2));
    EXPECT_TRUE(window.shown("store.search"));
    ASSERT_TRUE(press("store.back"));
    ASSERT_TRUE(depthBecomes(1));

    ASSERT_TRUE(press("app.capabilities"));
    ASSERT_TRUE(depthBecomes(2));
    EXPECT_TRUE(window.shown("capabilities.refresh"));
    ASSERT_TRUE(press("capabilities.back"));
    ASSERT_TRUE(depthBecomes(1));
}

TEST_F(FunctionPanelScreenWindow, EveryControlIsReachableAndReadableAtTheThreeSizes)
{
    connectCameraArm();
    robot->remove(QStringLiteral("camera_id")); // camera tiles greyed, with their lock
    listCore();
    ASSERT_NO_FATAL_FAILURE(open());
    // The function passed in names the item to inspect: the window's whole content, so that the
    // title bar and the notice area are covered along with the tiles.
    const QStringList problems = window.usabilityProblems([&] { return window.window().contentItem(); });
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();

    connected = false;
    // Repeats the inspection on the same window without a link, where the banner takes up space
    // and the tiles are locked.
    applyArm();
    window.settle();
    const QStringList disconnected = window.usabilityProblems([&] { return window.window().contentItem(); });
    EXPECT_TRUE(disconnected.isEmpty()) << disconnected.join('\n').toStdString();
}

TEST_F(FunctionPanelScreenWindow, Screenshot)
{
    connectCameraArm();
    // Replaces the whole set after connectCameraArm() has filled it, so the picture has camera
    // tiles with and without the ability they need.
    capabilities = {QStringLiteral("point_cloud_capture")}; // no hand-eye calibration on this camera
    listCore();
    ASSERT_NO_FATAL_FAILURE(open());
    // The notice is raised before the picture is taken; press() settles the window, so it is
    // already drawn.
    ASSERT_TRUE(press("app.force-control")); // its development notice in the picture
    EXPECT_FALSE(window.saveScreenshot("function_panel_screen.png").isEmpty());
}
