/*
 * Drives the pickup page with mouse clicks and compares what it shows, what its state object holds
 * and which requests reached a fake workstation service. A test opens the page through
 * openWithArms or openBare, which fill the provider scope before the QML loads and then point the
 * page at the matching service. Clicks go through press, and idleSoon then waits for the action
 * they began, so each step starts from a finished one. Replies can be swapped between two steps,
 * which is how the tests make the printer, the catalogue or the timing change halfway through a
 * flow.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/workstation/print_bed_pickup_screen.h"

#include "support/dialog_window_fixture.h"
#include "support/event_loop_wait.h"
#include "support/fake_workstation_service.h"
#include "support/json_object_edits.h"
#include "support/ply_file_builder.h"
#include "support/qt_test_printers.h"
#include "workstation/task_arm_rig.h"

#include <QFile>
#include <QFont>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Upper bound for one wait on the event loop. It has to stay well above the 3000 ms by which one
// test delays a reply, or that wait would fail.
constexpr auto kPatience = 20s;
const QByteArray kHealth = "/api/print-bed-pickup/health";
const QByteArray kCheckReady = "/api/print-bed-pickup/check-ready";
const QByteArray kMarkReady = "/api/print-bed-pickup/mark-ready";
const QByteArray kPlan = "/api/print-bed-pickup/plan";
const QByteArray kExecute = "/api/print-bed-pickup/execute";
// Controls expected to be disabled while an action runs; the back control is not among them.
const QString kControlKeys[] = {"pickup.check",       "pickup.refresh-catalogs", "pickup.printer",   "pickup.recipe",
                                "pickup.check-ready", "pickup.mark-ready",       "pickup.one-click", "pickup.execute"};

// The print-bed pickup page pushed on a navigator as the home panel pushes it. With arms: over real peers on
// 127.0.0.1 (two loopback arms, the left one active with a gripper, the workstation service and the capture
// runtime); without: a bare provider scope with the test's selected robot and end-effector pose. The operator
// uses the mouse.
class PrintBedPickupPageWindow : public ::testing::Test {
protected:
    // The page goes before the scope whose providers it reads. Events posted during that teardown
    // are then delivered while the rig, the services and the temporary folder still exist, since
    // those members are destroyed later.
    void TearDown() override
    {
        window.reset();
        bareScope.reset();
        QCoreApplication::processEvents();
    }

    // The rig must be running and its estimate scripted before the page loads, because load takes
    // the service address from it. A failed ASSERT leaves just this function, so callers wrap it
    // in ASSERT_NO_FATAL_FAILURE to stop as well.
    void openWithArms(QSize size = {1200, 800})
    {
        ASSERT_TRUE(rig.start());
        scripted();
        ASSERT_NO_FATAL_FAILURE(load(size));
    }

    // No arm at all: the selected robot and the pose are the test's.
    void openBare(std::optional<OrderedTextMap> robot, std::optional<Pose> pose, QSize size = {1200, 800})
    {
        // A non-null bareScope also makes workstation() answer with the bare service, so it has to
        // be set before load asks for the address. The two values are set first so that the page
        // finds them when it is built.
        bareScope = std::make_unique<ProviderScope>();
        bareScope->container().set(selectedRobotProvider, robot);
        bareScope->container().set(endEffectorPoseProvider, pose);
        ASSERT_NO_FATAL_FAILURE(load(size));
    }

    // Uses EXPECT rather than ASSERT because a function that returns a value cannot contain a
    // fatal assertion; on failure the test goes on with an empty path and is reported as failed.
    QString writeCloud(const QString &name, const QList<QVector3D> &points)
    {
        const QString path = PlyFileBuilder::writeFloatXyz(QDir(folder.path()), name, points);
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
        return path;
    }

    // An estimate whose paths are real clouds: the bed as a grid of points with the part on it, and its model.
    void scripted()
    {
        // 30 by 30 points at a pitch of 0.009, all at height 0.1: x runs from 0.17 to 0.431 and y
        // from 0.27 to 0.531, so the part below lies well inside the bed.
        QList<QVector3D> bed;
        for (int x = 0; x < 30; ++x) {
            for (int y = 0; y < 30; ++y) {
                bed << QVector3D(0.17 + x * 0.009, 0.27 + y * 0.009, 0.1);
            }
        }
        QList<QVector3D> part;
        for (int i = 0; i < 200; ++i) {
            // Integer division turns i into a column, a row and a layer of 10 by 10 points. For i
            // = 137 these are 7, 3 and 1, which gives the point (0.318, 0.402, 0.115).
            part << QVector3D(0.29 + (i % 10) * 0.004, 0.39 + (i / 10 % 10) * 0.004, 0.105 + (i / 100) * 0.01);
        }
        const QString scene = writeCloud("scene.ply", bed + part);
        // The model and the cluster hold the same points but in separate files, so a test can tell
        // from the path which one the view received.
        alignedPath = writeCloud("aligned.ply", part);
        clusterPath = writeCloud("cluster.ply", part);
        // Just the three paths are replaced; the pose, fitness and other entries stay those of the
        // fake service's standard reply.
        workstation().replyWith(
            "/api/print-bed-pickup/estimate-pose",
            withEntries(FakeWorkstationService::pickupEstimateReply(),
                        {{"scenePath", scene}, {"alignedModelPath", alignedPath}, {"targetClusterPath", clusterPath}}));
    }

    void load(QSize size)
    {
        window = std::make_unique<DialogWindow>();
        ASSERT_TRUE(window->loadPushedPage("kestrix_gui_core/screens/workstation/PrintBedPickupScreen.qml", size));
        // The page offers no field for the address; the test points it at its own service.
        state()->setServiceUrl(workstation().baseUrl());
        // Lets the page take in the new address before a test clicks anything.
        window->settle();
    }

    // Chosen at each call by whether a bare scope exists. After bareScope.reset() this names the
    // rig's service until openBare runs again, so replies for a bare page must be set after
    // opening it.
    FakeWorkstationService &workstation() { return bareScope ? bareWorkstation : rig.workstation(); }
    QQuickItem *page() const { return window->pushedPage(); }
    // Reads the state object from the page's pageState property on each call, so it follows a
    // reopened page. It needs a loaded page.
    PrintBedPickupScreenState *state() const
    {
        return qobject_cast<PrintBedPickupScreenState *>(page()->property("pageState").value<QObject *>());
    }
    // This and the two helpers below use the item they find directly, so they are meant for names
    // that exist on the loaded page.
    QQuickItem *named(const QString &name) const { return DialogWindow::itemNamed(page(), name); }
    QString text(const QString &name) const { return named(name)->property("text").toString(); }
    bool enabled(const QString &key) const { return window->keyed(key)->isEnabled(); }

    // Reports whether the click landed. It does not wait for the action behind the button, so a
    // test can still look at the page while it is busy.
    bool press(const QString &key)
    {
        const bool clicked = window->click(key);
        window->settle();
        return clicked;
    }
    bool idleSoon()
    {
        // Call it after press: a page that has not become busy counts as idle at once. The comma
        // expression settles the window only after a successful wait and then yields true, so a
        // timeout returns false without settling.
        return waitOnEventLoop([this] { return !state()->busy(); }, kPatience) && (window->settle(), true);
    }
    // Service, catalogues, ready gate and one-click planning, each from its button.
    void planByClicks()
    {
        // The order matters: the catalogues supply the printer and recipe that the ready check and
        // the planning work with. Checking the error text after each click makes a failure name
        // the button that caused it.
        for (const char *key : {"pickup.check", "pickup.refresh-catalogs", "pickup.check-ready", "pickup.one-click"}) {
            ASSERT_TRUE(press(QString::fromUtf8(key))) << key;
            ASSERT_TRUE(idleSoon()) << key;
            ASSERT_EQ(state()->errorMessageText(), "") << key;
        }
        ASSERT_TRUE(state()->planExecutable());
    }
    QStringList frameLabels() const
    {
        QStringList labels;
        for (const SceneFrameOverlay &frame : state()->overlayFrames()) {
            labels << frame.label;
        }
        return labels;
    }

    // Declared first and therefore destroyed last, so the cloud files outlive the window that may
    // be reading them.
    QTemporaryDir folder;
    QString alignedPath;
    QString clusterPath;
    // Constructed for each test but started by openWithArms alone; bare pages talk to
    // bareWorkstation instead.
    TaskArmRig rig;
    FakeWorkstationService bareWorkstation;
    std::unique_ptr<ProviderScope> bareScope;
    std::unique_ptr<DialogWindow> window;
};

// A selected robot for bare pages. Its presence is what enables one-click planning; the same page
// opened with std::nullopt has that button off.
OrderedTextMap robotRecord()
{
    OrderedTextMap map;
    map.set(QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    map.set(QStringLiteral("serial"), QStringLiteral("KX6A-000123"));
    return map;
}

TEST_F(PrintBedPickupPageWindow, AFreshPageWaitsForThePrinterAndOffersPlanningOnlyWithARobot)
{
    // The pose given here is what makes the chip read one key frame; the second opening below
    // passes none and the chip waits for one.
    ASSERT_NO_FATAL_FAILURE(openBare(robotRecord(), Pose(0.3, -0.1, 0.25, 0.0, 1.0, 0.0, 0.0)));
    EXPECT_TRUE(window->showing("打印板取件"));
    EXPECT_EQ(text("pickup.stage-label"), "等待打印机就绪");
    EXPECT_EQ(text("pickup.stage-hint"), "A1 样例流程：ready gate -> scan -> estimate -> pickup plan");
    EXPECT_FALSE(named("pickup.banner")->isVisible());
    for (const char *shown :
         {"等待打印机就绪", "会话 未创建 · 未选择打印机", "未选择取件工艺", "请选择打印机与工艺", "等待估计",
          "一键取件规划会自动完成扫描与位姿估计", "等待规划", "Ready gate、板面 ROI 和 top-down 约束会自动生效",
          "仅场景点云", "1 个关键帧", "滚轮缩放 · 拖拽旋转", "服务状态", "打印机与取件工艺", "打印机就绪状态",
          "流程操作", "板面 3D 视图"}) {
        EXPECT_TRUE(window->showing(QString::fromUtf8(shown))) << shown;
    }
    EXPECT_FALSE(named("pickup.health-line")->isVisible());
    EXPECT_FALSE(named("pickup.ready-chips")->isVisible());
    EXPECT_FALSE(named("pickup.selection-summary")->isVisible());
    // Opening the page does not load the catalogues, so both selectors are empty until the
    // operator refreshes them.
    EXPECT_EQ(window->keyed("pickup.printer")->property("count").toInt(), 0);
    EXPECT_EQ(window->keyed("pickup.recipe")->property("displayText").toString(), "");
    // Planning is already offered although no printer or recipe is chosen yet; execution needs a
    // plan first.
    EXPECT_TRUE(enabled("pickup.one-click"));
    EXPECT_FALSE(enabled("pickup.execute"));
    // MixedCase means the label is drawn as written, without a control style turning it into
    // capitals.
    EXPECT_EQ(window->keyed("pickup.mark-ready")->property("font").value<QFont>().capitalization(), QFont::MixedCase);
    // No frames are drawn while there is no scene, although the chip counts the arm's.
    EXPECT_FALSE(named("pickup.scene")->property("viewState").value<QObject *>()->property("sceneShown").toBool());

    // The old window must go before its scope. Calling openBare straight away would replace the
    // scope while the first page was still using it.
    window.reset();
    bareScope.reset();
    ASSERT_NO_FATAL_FAILURE(openBare(std::nullopt, std::nullopt));
    EXPECT_TRUE(window->showing("等待关键帧"));
    EXPECT_FALSE(enabled("pickup.one-click"));
}

TEST_F(PrintBedPickupPageWindow, BelowElevenEightyPixelsThePageHasOneColumnFromThereTwo)
{
    struct Case {
        int width;
        bool twoColumns;
    };
    // The two widths sit on either side of the breakpoint, so moving it by a single pixel in
    // either direction fails one of the cases.
    for (const Case &layout : {Case{1179, false}, Case{1180, true}}) {
        SCOPED_TRACE(layout.width);
        ASSERT_NO_FATAL_FAILURE(openBare(robotRecord(), std::nullopt, QSize(layout.width, 800)));
        QQuickItem *left = named("pickup.left-column");
        QQuickItem *right = named("pickup.right-column");
        // Service, selection, readiness and workflow are stacked in this order in either layout.
        const QStringList cards{"pickup.service", "pickup.selection", "pickup.ready", "pickup.workflow"};
        // Each card is compared with the one before it, so a swapped pair is reported under the
        // name of the card that is too high.
        for (qsizetype i = 1; i < cards.size(); ++i) {
            EXPECT_GT(named(cards[i])->y(), named(cards[i - 1])->y()) << cards[i].toStdString();
        }
        if (layout.twoColumns) {
            EXPECT_EQ(left->y(), right->y());
            // The one pixel of slack absorbs rounding where the columns meet.
            EXPECT_GT(right->x(), left->x() + left->width() - 1);
            // The right column gets 12 parts of the width to the left one's 10: a left column of
            // 500 pixels would go with a right one of 600.
            EXPECT_NEAR(right->width() / left->width(), 12.0 / 10.0, 0.01);
        } else {
            // The summary and the 3D view first, then the cards.
            EXPECT_EQ(left->x(), right->x());
            EXPECT_GT(left->y(), right->y() + right->height() - 1);
        }
        // The next width gets a fresh page and scope, released in the same order as in TearDown.
        window.reset();
        bareScope.reset();
    }
}

TEST_F(PrintBedPickupPageWindow, TheRoadFromServiceToExecutionByClicks)
{
    ASSERT_NO_FATAL_FAILURE(openWithArms());
    ASSERT_TRUE(press("pickup.check"));
    ASSERT_TRUE(idleSoon());
    // Checking the service already reports how many printers and recipes it has, but the selectors
    // are filled by the separate refresh that follows.
    EXPECT_EQ(text("pickup.health-line"), "状态: ready · 打印机 1 · 工艺 1");
    EXPECT_EQ(text("pickup.banner-text"), "打印板取件服务已刷新");

    ASSERT_TRUE(press("pickup.refresh-catalogs"));
    ASSERT_TRUE(idleSoon());
    EXPECT_EQ(window->keyed("pickup.printer")->property("displayText").toString(), "printer-1");
    EXPECT_EQ(window->keyed("pickup.recipe")->property("displayText").toString(), "支架取件");
    EXPECT_EQ(text("pickup.selection-summary"), "P1S · 1 个观察位 · single_part_single_pick · bed clearance 0.0080 m");
    EXPECT_TRUE(window->showing("打印件 bracket-a · cool_then_direct_pick"));
    EXPECT_TRUE(window->showing("会话 未创建 · printer-1"));

    // The service reports no temperatures.
    ASSERT_TRUE(press("pickup.check-ready"));
    ASSERT_TRUE(idleSoon());
    EXPECT_TRUE(named("pickup.ready-chips")->isVisible());
    EXPECT_EQ(text("pickup.ready-flag"), "Ready");
    EXPECT_EQ(named("pickup.ready-flag")->property("tint").value<QColor>(), QColor("#22C55E"));
    EXPECT_EQ(text("pickup.ready-mode"), "模式 bridge");
    // A missing temperature is shown as dashes, not as zero, which would read as a cold nozzle.
    EXPECT_EQ(text("pickup.hotend"), "喷嘴 --");
    EXPECT_EQ(text("pickup.bed"), "热床 --");
    EXPECT_EQ(text("pickup.stage-label"), "等待取件规划");

    ASSERT_TRUE(press("pickup.one-click"));
    ASSERT_TRUE(idleSoon());
    ASSERT_EQ(state()->errorMessageText(), "");
    EXPECT_EQ(text("pickup.stage-label"), "取件规划就绪");
    for (const char *shown : {"会话 bed-0001 · printer-1", "fitness 0.850", "rmse 0.0015 · (0.310, 0.410, 0.110)",
                              "顶部夹取", "开口 0.0220 m · IK 未检查", "含打印件拟合模型", "7 个关键帧"}) {
        EXPECT_TRUE(window->showing(QString::fromUtf8(shown))) << shown;
    }
    // What is compared for one coordinate frame in the 3D view; the matrix is checked for validity
    // rather than for exact values.
    struct Drawn {
        QString label;
        QRgb color;
        double scale;
        bool ghost;
    };
    // The order counts, since frames are compared by index. Colours are written with full alpha
    // (0xFF first) because QColor::rgba() includes it. The grasp frame at index 3 is the one that
    // carries the ghost gripper.
    const QList<Drawn> expected{{"当前末端", 0xFF38BDF8, 0.08, false},     {"打印板坐标系", 0xFFF59E0B, 0.1, false},
                                {"打印件坐标系", 0xFF22C55E, 0.08, false}, {"抓取位", 0xFFA78BFA, 0.1, true},
                                {"夹取点", 0xFFF97316, 0.08, false},       {"离板抬起", 0xFF14B8A6, 0.08, false},
                                {"出料放置位", 0xFFEAB308, 0.08, false}};
    const QList<SceneFrameOverlay> frames = state()->overlayFrames();
    // Fatal, because the loop below indexes both lists and would run past the shorter one.
    ASSERT_EQ(frames.size(), expected.size());
    for (qsizetype i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(expected[i].label.toStdString());
        EXPECT_EQ(frames[i].label, expected[i].label);
        EXPECT_EQ(frames[i].color.rgba(), expected[i].color);
        EXPECT_DOUBLE_EQ(frames[i].scale, expected[i].scale);
        EXPECT_EQ(frames[i].showGhostGripper, expected[i].ghost);
        EXPECT_TRUE(isValidPoseMatrix(frames[i].matrix));
    }
    // The planned opening of 0.0220 m shown on the page, converted to millimetres: 0.0220 * 1000 =
    // 22.
    EXPECT_EQ(frames[3].ghostGripperWidthMm, 22.0);
    auto *view = named("pickup.scene")->property("viewState").value<QObject *>();
    // The state's values are checked again on the view itself, which proves that the QML bindings
    // carry them across.
    EXPECT_EQ(view->property("overlayFrames").toList().size(), 7);
    EXPECT_EQ(view->property("fittedModelPath").toString(), alignedPath);
    EXPECT_EQ(view->property("highlightedClusterPath").toString(), clusterPath);
    // The key equals the session id shown in the summary, so a new session gives the view a new
    // key.
    EXPECT_EQ(named("pickup.scene")->property("sceneVersionKey").toString(), "bed-0001");
    // The scene appears some time after planning has finished, so it is awaited separately and
    // with a longer limit than kPatience.
    ASSERT_TRUE(waitOnEventLoop([&] { return view->property("sceneShown").toBool(); }, 30s));
    EXPECT_TRUE(enabled("pickup.execute"));

    const QStringList problems = window->usabilityProblems();
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    QQuickItem *scroller = named("pickup.scroller");
    // The clicks may have scrolled the page, so the first picture starts from the top explicitly.
    scroller->setProperty("contentY", 0);
    window->settle();
    EXPECT_FALSE(window->saveScreenshot("print_bed_pickup_page.png").isEmpty());
    // contentY is measured in the coordinates of the content item. Mapping the card's origin into
    // that item gives the value that brings the card to the top edge, whatever the current scroll
    // position.
    scroller->setProperty(
        "contentY",
        named("pickup.ready")->mapToItem(scroller->property("contentItem").value<QQuickItem *>(), QPointF()).y());
    window->settle();
    EXPECT_FALSE(window->saveScreenshot("print_bed_pickup_page_scene.png").isEmpty());

    // The arm carries the plan out once; the button then stays off for it.
    ASSERT_TRUE(press("pickup.execute"));
    ASSERT_TRUE(idleSoon());
    EXPECT_EQ(state()->errorMessageText(), "");
    EXPECT_EQ(text("pickup.banner-text"), "打印板取件执行完成");
    // An exact count, so a request sent twice would fail here; the same holds for the seven moves
    // of the left arm.
    EXPECT_EQ(workstation().server().requestsFor(kExecute).size(), 1);
    EXPECT_EQ(rig.movePositions(ArmSlot::left).size(), 7);
    EXPECT_FALSE(enabled("pickup.execute"));
}

TEST_F(PrintBedPickupPageWindow, APrinterNoLongerReadyAtExecutionKeepsTheArmOutAndShowsWhy)
{
    ASSERT_NO_FATAL_FAILURE(openWithArms());
    ASSERT_NO_FATAL_FAILURE(planByClicks());
    // Swapped after planning, so the gate passes the first time and refuses when execution asks
    // again. The temperatures cover two cases: the text "hot" is no number and shows as dashes,
    // while 61.6 is rounded to 62.
    workstation().replyWith(
        kCheckReady,
        withEntries(FakeWorkstationService::readyCheckReply(),
                    {{"ready", false},
                     {"reasons", QJsonArray{"bed too hot", "door closed"}},
                     {"reportedState", QJsonObject{{"hotendTemperatureC", "hot"}, {"bedTemperatureC", 61.6}}}}));
    ASSERT_TRUE(press("pickup.execute"));
    ASSERT_TRUE(idleSoon());
    EXPECT_EQ(text("pickup.banner-text"), "Bad state: 打印机尚未进入可取件状态，请等待冷却或人工 mark ready");
    EXPECT_EQ(named("pickup.banner-text")->property("color").value<QColor>(), QColor("#FCA5A5"));
    // The refusal has to come before any effect: the service gets no execution request and the
    // left arm receives no call.
    EXPECT_TRUE(workstation().server().requestsFor(kExecute).isEmpty());
    EXPECT_TRUE(rig.arms().methods(ArmSlot::left).isEmpty());
    // What the gate said replaces the earlier check on the card.
    EXPECT_EQ(text("pickup.ready-flag"), "Not Ready");
    EXPECT_EQ(named("pickup.ready-flag")->property("tint").value<QColor>(), QColor("#F97316"));
    EXPECT_EQ(text("pickup.hotend"), "喷嘴 --");
    EXPECT_EQ(text("pickup.bed"), "热床 62°C");
    EXPECT_EQ(text("pickup.ready-reasons"), "bed too hot · door closed");
    // The plan has not been used up, so the operator can try again once the printer is ready.
    EXPECT_TRUE(enabled("pickup.execute"));
}

TEST_F(PrintBedPickupPageWindow, MarkingReadyByHandAsksFirstAndSendsOnlyOnConfirmation)
{
    ASSERT_NO_FATAL_FAILURE(openBare(robotRecord(), std::nullopt));
    // Marking needs a selected printer, and the refresh selects one; its id is what the request
    // body is compared with below.
    ASSERT_TRUE(press("pickup.refresh-catalogs"));
    ASSERT_TRUE(idleSoon());

    ASSERT_TRUE(press("pickup.mark-ready"));
    // Looked up as a plain QObject because Qt Quick popups are not items. The same object serves
    // both rounds, as the dialog is hidden rather than destroyed.
    auto *dialog = page()->findChild<QObject *>("pickup.mark-ready-dialog");
    // opened turns true when the opening transition has ended, so the buttons are at their final
    // place before they are clicked.
    ASSERT_TRUE(waitOnEventLoop([&] { return dialog->property("opened").toBool(); }, kPatience));
    EXPECT_TRUE(window->showing("人工标记打印机就绪"));
    EXPECT_TRUE(window->showing("请确认打印件已冷却、喷嘴与热床温度安全、打印机内无人操作后再标记。"
                                "标记后机械臂可能进入打印机取件。"));
    const QStringList problems = window->usabilityProblems();
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    ASSERT_TRUE(press("pickup.mark-ready.cancel"));
    // visible turns false after the closing transition, so the second round starts with the dialog
    // fully gone.
    ASSERT_TRUE(waitOnEventLoop([&] { return !dialog->property("visible").toBool(); }, kPatience));
    EXPECT_TRUE(workstation().server().requestsFor(kMarkReady).isEmpty());
    EXPECT_FALSE(state()->busy());

    ASSERT_TRUE(press("pickup.mark-ready"));
    ASSERT_TRUE(waitOnEventLoop([&] { return dialog->property("opened").toBool(); }, kPatience));
    ASSERT_TRUE(press("pickup.mark-ready.confirm"));
    ASSERT_TRUE(idleSoon());
    // Fatal, because first() on the next line needs at least one request. One in total also
    // confirms that the cancelled round sent nothing later.
    ASSERT_EQ(workstation().server().requestsFor(kMarkReady).size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(workstation().server().requestsFor(kMarkReady).first().body)
                  .object()
                  .value("printerId")
                  .toString(),
              "printer-1");
    EXPECT_EQ(text("pickup.banner-text"), "已人工标记打印机 ready");
    EXPECT_EQ(text("pickup.ready-flag"), "Ready");
}

TEST_F(PrintBedPickupPageWindow, WhileAnActionRunsEveryControlIsOffAndThePreviousStatusStays)
{
    ASSERT_NO_FATAL_FAILURE(openBare(robotRecord(), std::nullopt));
    ASSERT_TRUE(press("pickup.check"));
    ASSERT_TRUE(idleSoon());
    ASSERT_TRUE(press("pickup.refresh-catalogs"));
    ASSERT_TRUE(idleSoon());
    // Kept to show that starting another action leaves the last result on the banner until that
    // action has its own.
    const QString before = text("pickup.banner-text");
    ASSERT_EQ(before, "打印机与工艺已刷新");

    // Holding back the response head for 3 seconds keeps the page busy long enough for the checks
    // below to run while the action is under way.
    LoopbackHttpServer::Reply slow{.headers = {{"Content-Type", "application/json"}},
                                   .body = QJsonDocument(FakeWorkstationService::pickupHealthReply()).toJson(),
                                   .headDelay = 3000ms};
    workstation().server().setReply(kHealth, slow);
    ASSERT_TRUE(press("pickup.check"));
    // Fatal, because the checks that follow mean nothing once the action has finished.
    ASSERT_TRUE(state()->busy());
    EXPECT_EQ(text("pickup.stage-hint"), "正在检查打印板取件服务...");
    EXPECT_EQ(text("pickup.busy-label"), "正在检查打印板取件服务...");
    EXPECT_EQ(text("pickup.banner-text"), before);
    for (const QString &key : kControlKeys) {
        EXPECT_FALSE(enabled(key)) << key.toStdString();
    }
    ASSERT_TRUE(idleSoon());
    EXPECT_TRUE(enabled("pickup.printer"));
    EXPECT_TRUE(enabled("pickup.one-click"));
    EXPECT_FALSE(named("pickup.busy-label")->isVisible());
    EXPECT_EQ(text("pickup.stage-hint"), "A1 样例流程：ready gate -> scan -> estimate -> pickup plan");
}

TEST_F(PrintBedPickupPageWindow, ThePageStandsStillWhileThePointerIsOverThe3DView)
{
    ASSERT_NO_FATAL_FAILURE(openBare(robotRecord(), std::nullopt));
    // The callback tells the helper whether the page has noticed the pointer over the view, so the
    // wheel result can be tied to that state.
    const DialogWindow::WheelAroundView wheel = window->wheelOverAndBeside(
        named("pickup.scroller"), named("pickup.scene"), [this] { return state()->sceneHovered(); });
    // Checked first and fatally: a page that stood still proves nothing if the pointer was never
    // seen over the view.
    ASSERT_TRUE(wheel.pointerSeenOverView);
    EXPECT_TRUE(wheel.stoodStillOverView);
    ASSERT_TRUE(wheel.pointerSeenBeside);
    EXPECT_TRUE(wheel.scrolledBeside);
}

TEST_F(PrintBedPickupPageWindow, TheBackControlClosesThePage)
{
    ASSERT_NO_FATAL_FAILURE(openBare(robotRecord(), std::nullopt));
    // Fetched before the click, since it belongs to the window and outlives the page that is about
    // to be closed. A depth of 1 leaves just the page underneath.
    QObject *navigator = window->object("navigator");
    ASSERT_TRUE(press("pickup.back"));
    EXPECT_TRUE(waitOnEventLoop([&] { return navigator->property("depth").toInt() == 1; }, kPatience));
}

TEST_F(PrintBedPickupPageWindow, ChoosingAnotherPrinterLoadsItsRecipes)
{
    ASSERT_NO_FATAL_FAILURE(openBare(robotRecord(), std::nullopt));
    // Both printers share the standard entries except for id and model, so the summary text
    // further down reveals which one is selected.
    workstation().replyWith(
        "/api/print-bed-pickup/printers",
        QJsonObject{{"printers", QJsonArray{FakeWorkstationService::printerReply(),
                                            withEntries(FakeWorkstationService::printerReply(),
                                                        {{"printerId", "printer-2"}, {"printerModel", "A1"}})}},
                    {"printerCount", 2}});
    ASSERT_TRUE(press("pickup.refresh-catalogs"));
    ASSERT_TRUE(idleSoon());
    // Changed after the refresh, so the new recipe name can appear only if choosing a printer asks
    // the service again.
    workstation().replyWith("/api/print-bed-pickup/recipes",
                            QJsonObject{{"recipes", QJsonArray{withEntries(FakeWorkstationService::recipeReply(),
                                                                           {{"recipeId", "a1-pickup"},
                                                                            {"displayName", "A1 取件"},
                                                                            {"printerId", "printer-2"}})}},
                                        {"recipeCount", 1}});
    ASSERT_TRUE(window->choose("pickup.printer", "printer-2"));
    ASSERT_TRUE(idleSoon());
    EXPECT_EQ(state()->selectedPrinterId(), "printer-2");
    EXPECT_EQ(window->keyed("pickup.recipe")->property("displayText").toString(), "A1 取件");
    EXPECT_TRUE(window->showing("A1 · 1 个观察位 · single_part_single_pick · bed clearance 0.0080 m"));
    const QList<LoopbackHttpServer::Request> recipes =
        workstation().server().requestsFor("/api/print-bed-pickup/recipes");
    ASSERT_FALSE(recipes.isEmpty());
    // The refresh has already requested recipes from this path, so the last request is the one
    // caused by the choice.
    EXPECT_TRUE(recipes.last().target.contains("printerId=printer-2")) << recipes.last().target.toStdString();
}

} // namespace
