/*
 * Drives the assembly page in a real window with mouse clicks and typed text, and checks what it
 * shows, what it enables and what it hands to the 3D view. The fixture starts loopback peers,
 * writes small point clouds to a temporary folder and scripts the service's replies to point at
 * them. A test calls open(), which sets robot and pose before the page loads, then runs steps with
 * press() and waits with idleSoon(). Results are read from named items and the page's state
 * object. Teardown drops the window before the provider scope.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/workstation/assembly_task_screen.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service_provider.h"

#include "camera/camera_test_peers.h"
#include "support/dialog_window_fixture.h"
#include "support/event_loop_wait.h"
#include "support/fake_camera_runtime.h"
#include "support/fake_workstation_service.h"
#include "support/ply_file_builder.h"
#include "support/qt_test_printers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Upper limit for the waits that follow a click. It must stay above the longest scripted delay,
// the 4000 ms health reply of the busy test, or idleSoon() would give up while that reply is still
// due.
constexpr auto kPatience = 10s;
// Request paths that tests script again or count. A reply registered under a path the page does
// not request would change nothing, so these have to match the service's routes exactly.
const QByteArray kHealth = "/api/point-cloud-grasp/health";
const QByteArray kScan = "/api/point-cloud-grasp/scan";
const QByteArray kSegment = "/api/point-cloud-grasp/segment";
// Controls that are enabled after a full plan and disabled while an action runs. The execute
// button is not in the list; the busy test checks it by its own key.
const QString kActionKeys[] = {"assembly.check",       "assembly.refresh-catalogs", "assembly.part",
                               "assembly.process",     "assembly.one-click",        "assembly.scan",
                               "assembly.reconstruct", "assembly.segment",          "assembly.estimate",
                               "assembly.plan",        "assembly.record-place",     "assembly.cluster",
                               "assembly.preset.0",    "assembly.preset.1",         "assembly.preset.2",
                               "assembly.table-plane"};
// Text fields that stay editable during a running action, the counterpart of kActionKeys in the
// busy test.
const QString kFieldKeys[] = {"assembly.count", "assembly.interval", "assembly.settle", "assembly.voxel"};

OrderedTextMap arm()
{
    // The record names just an address and a serial, and no camera keys; open() publishes it as
    // the selected robot.
    OrderedTextMap map;
    map.set(QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
    map.set(QStringLiteral("serial"), kSerial);
    return map;
}

// The assembly page pushed on a navigator as the home panel pushes it, over real peers on 127.0.0.1: the
// workstation service, the arm's gateway and its capture runtime. The selected robot and the end-effector pose
// are the test's (the arm's reported pose reaches the page through the active-arm pose); the operator uses
// the mouse.
class AssemblyPageWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The controller comes first because its gateway port is an argument of the capture
        // service, and that service has to exist before the scope is built with it as an override.
        controller = startLoopbackController();
        // A request to start the capture runtime is acknowledged with status "ready"; the runtime
        // itself is the fake one held by the fixture.
        controller->setControlCommandScript(QStringLiteral("start_capture_runtime"),
                                            {FakeControlCommandScript::Answer::Ack, {{"status", "ready"}}});
        std::shared_ptr<CaptureRuntimeService> capture = captureService(runtime.port(), controller->gatewayPort());
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{ProviderOverride::withValue(captureRuntimeServiceProvider, capture)});
        scripted();
    }

    QString writeCloud(const QString &name, const QList<QVector3D> &points)
    {
        // The check is an EXPECT because a gtest ASSERT returns without a value and cannot be used
        // in a function that returns a QString. After a failed write the test goes on with an
        // empty path and is already marked as failed.
        const QString path = PlyFileBuilder::writeFloatXyz(QDir(folder.path()), name, points);
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
        return path;
    }

    // Replies whose paths are real clouds: a table of points, a small box of points on it and the part's model.
    void scripted()
    {
        // A flat grid of 30 x 30 = 900 points at z = 0 with 15 mm spacing. The last index is 29,
        // so x runs from 0.2 to 0.635 and y from -0.2 to 0.235.
        QList<QVector3D> table;
        for (int x = 0; x < 30; ++x) {
            for (int y = 0; y < 30; ++y) {
                table << QVector3D(0.2 + x * 0.015, -0.2 + y * 0.015, 0.0);
            }
        }
        QList<QVector3D> box;
        // Integer division spreads 200 points over two layers of 10 x 10. For i = 137 the column
        // is 7, the row 3 and the layer 1, which gives (0.408, -0.028, 0.03). The box lies inside
        // the table's x and y range and starts 10 mm above it.
        for (int i = 0; i < 200; ++i) {
            box << QVector3D(0.38 + (i % 10) * 0.004, -0.04 + (i / 10 % 10) * 0.004, 0.01 + (i / 100) * 0.02);
        }
        // The scene holds table and box together, 1100 points. Cluster and aligned model repeat
        // the box points in two separate files, so that a test can tell by the path which of them
        // the view was given.
        const QString scene = writeCloud("scene.ply", table + box);
        clusterPath = writeCloud("cluster_0.ply", box);
        alignedPath = writeCloud("aligned.ply", box);
        // Each reply starts from the fake's stock answer and has its file paths replaced. The
        // other values stay as they are, and the texts expected by the tests rely on them.
        QJsonObject reconstruction = FakeWorkstationService::reconstructionReply();
        reconstruction["scenePath"] = scene;
        workstation.replyWith("/api/point-cloud-grasp/reconstruct", reconstruction);
        QJsonObject segmentation = FakeWorkstationService::segmentationReply();
        segmentation["sceneSegmentedPath"] = scene;
        // Qt's JSON arrays and objects are values, so the changed cluster has to be written back
        // into the array and the array back into the reply. Without both assignments the reply
        // would keep its stock path.
        QJsonArray clusters = segmentation["clusters"].toArray();
        QJsonObject first = clusters.first().toObject();
        first["path"] = clusterPath;
        clusters[0] = first;
        segmentation["clusters"] = clusters;
        workstation.replyWith(kSegment, segmentation);
        QJsonObject estimate = FakeWorkstationService::assemblyEstimateReply();
        estimate["alignedModelPath"] = alignedPath;
        // The estimate names its target cluster by path; the full-plan test expects this same path
        // as the view's highlighted cluster.
        estimate["targetClusterPath"] = clusterPath;
        workstation.replyWith("/api/assembly/estimate-pose", estimate);
    }

    void TearDown() override
    {
        // The page uses the scope's container, so the window goes first. Events still queued are
        // then processed while the fake peers, which are members, are alive.
        window.reset();
        scope.reset();
        QCoreApplication::processEvents();
    }

    void open(std::optional<Pose> pose = Pose(0.3, -0.1, 0.25, 0.0, 1.0, 0.0, 0.0), QSize size = {1200, 800})
    {
        // Robot and pose are set before the page loads, so its first evaluation already finds
        // them. Passing std::nullopt as the pose stands for an arm that reports none.
        scope->container().set(selectedRobotProvider, std::optional<OrderedTextMap>(arm()));
        scope->container().set(endEffectorPoseProvider, pose);
        window = std::make_unique<DialogWindow>();
        // A failed ASSERT leaves just this function, not the test that called it. Callers
        // therefore wrap open() in ASSERT_NO_FATAL_FAILURE, since state() and named() need a
        // loaded page.
        ASSERT_TRUE(window->loadPushedPage("kestrix_gui_core/screens/workstation/AssemblyTaskScreen.qml", size));
        // The page offers no field for the address; the test points it at its own service.
        state()->setServiceUrl(workstation.baseUrl());
        window->settle();
    }

    QQuickItem *page() const { return window->pushedPage(); }
    AssemblyTaskScreenState *state() const
    {
        // The cast gives null when the property holds no object of this type, and callers use the
        // result without a check. It is valid only while the window is open.
        return qobject_cast<AssemblyTaskScreenState *>(page()->property("pageState").value<QObject *>());
    }
    QQuickItem *named(const QString &name) const { return DialogWindow::itemNamed(page(), name); }
    QString badge(const QString &label) const
    {
        QQuickItem *item = named(QStringLiteral("assembly.stage.") + label);
        // An absent badge reads as "missing", so a comparison of the whole strip fails with a
        // readable difference instead of dereferencing null.
        return item ? item->property("look").toString() : QStringLiteral("missing");
    }
    QStringList badges() const
    {
        QStringList looks;
        // The order is the strip's order: service, scan, reconstruction, segmentation, estimate,
        // plan. The expected lists in the tests are written in this order, so a change here shifts
        // their meaning.
        for (const char *label : {"服务", "扫描", "重建", "分割", "估计", "规划"}) {
            looks << badge(QString::fromUtf8(label));
        }
        return looks;
    }
    // Unlike badge(), this needs the item to exist; a misspelt name would dereference null.
    QString text(const QString &name) const { return named(name)->property("text").toString(); }

    bool press(const QString &key)
    {
        // The result says whether the click was delivered, not whether the action succeeded. The
        // window settles in either case, so that bindings have caught up before the next check.
        const bool clicked = window->click(key);
        window->settle();
        return clicked;
    }
    bool showsSoon(const QString &shown)
    {
        return waitOnEventLoop([&] { return window->showing(shown); }, kPatience);
    }
    bool idleSoon()
    {
        // After a wait that ended in time, the comma expression settles the window and yields
        // true. On a timeout && stops before it, so the result is false and nothing is settled.
        return waitOnEventLoop([this] { return !state()->busy(); }, kPatience) && (window->settle(), true);
    }
    // Each action from its button, one after the other, up to a plan.
    void planByClicks()
    {
        ASSERT_TRUE(press("assembly.check"));
        // Waits for the ready text rather than for idle, because a failed check would leave the
        // page idle as well.
        ASSERT_TRUE(showsSoon("装配服务已就绪"));
        ASSERT_TRUE(press("assembly.refresh-catalogs"));
        ASSERT_TRUE(idleSoon());
        for (const char *key :
             {"assembly.scan", "assembly.reconstruct", "assembly.segment", "assembly.estimate", "assembly.plan"}) {
            ASSERT_TRUE(press(QString::fromUtf8(key))) << key;
            ASSERT_TRUE(idleSoon()) << key;
            // Idle alone does not mean success. The empty error text is what stops the sequence at
            // the step that failed, and the key in the message names it.
            ASSERT_EQ(state()->errorMessageText(), "") << key;
        }
        ASSERT_TRUE(state()->canExecute());
    }

    // Declared first and so destroyed last: the cloud files stay on disk until the window, the
    // scope and the fake peers are gone.
    QTemporaryDir folder;
    QString clusterPath;
    QString alignedPath;
    FakeWorkstationService workstation;
    FakeCameraRuntime runtime;
    std::unique_ptr<FakeController> controller;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<DialogWindow> window;
};

TEST_F(AssemblyPageWindow, BelowElevenEightyPixelsThePageHasOneColumnFromThereTwo)
{
    struct Case {
        int width;
        bool twoColumns;
    };
    // The two widths lie on either side of the breakpoint, one pixel apart, so moving it by a
    // single pixel in either direction fails one of the cases.
    for (const Case &layout : {Case{1179, false}, Case{1180, true}}) {
        SCOPED_TRACE(layout.width);
        ASSERT_NO_FATAL_FAILURE(open(Pose(0.3, -0.1, 0.25, 0.0, 1.0, 0.0, 0.0), QSize(layout.width, 800)));
        QQuickItem *left = named("assembly.left-column");
        QQuickItem *right = named("assembly.right-column");
        if (layout.twoColumns) {
            EXPECT_EQ(left->y(), right->y());
            // One pixel of slack allows for rounded column edges while still ruling out a real
            // overlap.
            EXPECT_GT(right->x(), left->x() + left->width() - 1);
            // The right column is wider in the ratio 12 to 10: a left column of 500 would need a
            // right one of 600, and the tolerance of 0.01 admits about 5 pixels either way at that
            // size.
            EXPECT_NEAR(right->width() / left->width(), 12.0 / 10.0, 0.01);
            // The service and the part cards side by side, in equal widths.
            QQuickItem *service = named("assembly.service");
            QQuickItem *selection = named("assembly.selection");
            EXPECT_EQ(service->y(), selection->y());
            EXPECT_NEAR(service->width(), selection->width(), 1.0);
        } else {
            // The summary and the 3D view first, then the cards.
            EXPECT_EQ(left->x(), right->x());
            // In one column the right column comes first, so the left one has to begin below its
            // lower edge, again with one pixel of slack.
            EXPECT_GT(left->y(), right->y() + right->height() - 1);
            EXPECT_LT(named("assembly.service")->y(), named("assembly.selection")->y());
        }
        // The next round builds its own window at the other width; the scope and the peers are
        // kept and used again.
        window.reset();
    }
}

TEST_F(AssemblyPageWindow, TheStripFollowsTheStagesAndAFullPlanFillsTheSummaryAndTheFrames)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_TRUE(window->showing("工件装配"));
    EXPECT_EQ(text("assembly.stage-label"), "待连接服务");
    EXPECT_EQ(text("assembly.stage-hint"), "先检查服务，再选择工件和工序");
    // Before the first check the service stage is the active one, and a stage not yet reached is
    // faint. Later each finished stage turns "complete" and the next one "active".
    EXPECT_EQ(badges(), (QStringList{"active", "faint", "faint", "faint", "faint", "faint"}));
    EXPECT_FALSE(named("assembly.banner")->isVisible());
    EXPECT_TRUE(window->showing("未选择工件"));
    EXPECT_TRUE(window->showing("等待估计"));
    EXPECT_TRUE(window->showing("完成分割后，这里会显示可用于位姿估计的聚类。"));
    // Execution needs a plan and reconstruction needs a scan, so both start disabled. Recording
    // the place pose asks for nothing but an end-effector pose, which open() has supplied.
    EXPECT_FALSE(window->keyed("assembly.execute")->isEnabled());
    EXPECT_FALSE(window->keyed("assembly.reconstruct")->isEnabled());
    EXPECT_TRUE(window->keyed("assembly.record-place")->isEnabled());
    // The middle preset is the one marked before anything is clicked.
    EXPECT_TRUE(window->keyed("assembly.preset.1")->property("marked").toBool());
    EXPECT_FALSE(window->keyed("assembly.preset.0")->property("marked").toBool());

    ASSERT_TRUE(press("assembly.check"));
    ASSERT_TRUE(showsSoon("装配服务已就绪"));
    EXPECT_EQ(text("assembly.stage-label"), "等待开始");
    EXPECT_EQ(badges(), (QStringList{"complete", "active", "faint", "faint", "faint", "faint"}));
    EXPECT_TRUE(window->showing("状态: ready  ·  工件 3  ·  工序 2"));
    EXPECT_TRUE(window->showing("相机源: wrist"));

    // Each step from its button: the strip moves on by one stage.
    struct Step {
        const char *key;
        QString label;
        QString hint;
        QStringList badges;
    };
    const QString c = "complete", a = "active", f = "faint";
    // The first row is the exception to the strip's advance: refreshing the catalogues leaves
    // label, hint and badges as they were after the service check. The scan in the next row is the
    // first to move them.
    const QList<Step> steps{
        {"assembly.refresh-catalogs", "等待开始", "先检查服务，再选择工件和工序", {c, a, f, f, f, f}},
        {"assembly.scan", "扫描完成", "采集完成，下一步进行点云重建", {c, c, a, f, f, f}},
        {"assembly.reconstruct", "重建完成", "点云已重建，下一步进行分割", {c, c, c, a, f, f}},
        {"assembly.segment", "分割完成", "请选择正确聚类并继续位姿估计", {c, c, c, c, a, f}},
        {"assembly.estimate", "位姿已估计", "工件模型已经和场景完成对齐", {c, c, c, c, c, a}},
        {"assembly.plan", "装配规划就绪", "已生成可执行装配关键帧", {c, c, c, c, c, c}},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.key);
        ASSERT_TRUE(press(QString::fromUtf8(step.key)));
        ASSERT_TRUE(idleSoon());
        // Checked before the labels, so that a failed request is reported with its own message
        // rather than as a wrong stage.
        ASSERT_EQ(state()->errorMessageText(), "");
        EXPECT_EQ(text("assembly.stage-label"), step.label);
        EXPECT_EQ(text("assembly.stage-hint"), step.hint);
        EXPECT_EQ(badges(), step.badges);
    }
    EXPECT_EQ(text("assembly.banner-text"), "装配规划完成，已选抓取模板 顶部夹取");
    // The estimate names cluster 1, which the segmentation does not list: the drop-down and the detail show the
    // first cluster.
    EXPECT_TRUE(window->showing("会话 scan-0001 · 聚类 1"));
    EXPECT_TRUE(window->showing("支架 A"));
    EXPECT_TRUE(window->showing("插入支架"));
    EXPECT_TRUE(window->showing("fitness 0.910"));
    EXPECT_TRUE(window->showing("rmse 0.0011 · (0.420, -0.050, 0.030)"));
    EXPECT_TRUE(window->showing("顶部夹取"));
    EXPECT_TRUE(window->showing("开口 0.0240 m · IK 可达"));
    EXPECT_TRUE(window->showing("工件模板已就绪 · 1 个抓取模板 · 6 步工序"));
    // The entry is built from rank, point count and centroid, with the coordinates written to
    // three decimals.
    EXPECT_EQ(window->keyed("assembly.cluster")->property("displayText").toString(),
              "Rank 0 · 1200 pts · (0.400, -0.020, 0.030)");
    EXPECT_EQ(window->keyed("assembly.part")->property("displayText").toString(), "支架 A");
    EXPECT_EQ(window->keyed("assembly.process")->property("displayText").toString(), "插入支架");
    EXPECT_TRUE(window->showing("中心: (0.400, -0.020, 0.030)\n尺寸: (0.050, 0.040, 0.030)"));
    EXPECT_TRUE(window->showing("含工件拟合模型"));
    // Every frame of the plan and the arm's own end effector.
    EXPECT_EQ(text("assembly.frame-count"), "8 个关键帧");
    EXPECT_TRUE(window->keyed("assembly.execute")->isEnabled());
    auto *view = named("assembly.scene")->property("viewState").value<QObject *>();
    // Seven frames come from the estimate and the plan, and one is the arm's end effector, which
    // is drawn first.
    EXPECT_EQ(view->property("overlayFrames").toList().size(), 8);
    EXPECT_EQ(view->property("overlayFrames").toList().first().toMap().value("label").toString(), "当前末端");
    struct Drawn {
        QString label;
        QRgb color;
        double scale;
        bool ghost;
    };
    // Colours are QRgb values with the alpha byte in front, so 0xFFEF4444 is an opaque red. The
    // grasp frame alone carries a ghost gripper, and the order of the rows is part of what is
    // checked.
    const QList<Drawn> expected{{"当前末端", 0xFFEF4444, 0.95, false}, {"工件坐标系", 0xFFF59E0B, 1, false},
                                {"夹具坐标系", 0xFF60A5FA, 1, false},  {"目标工件", 0xFF22C55E, 1, false},
                                {"抓取位", 0xFFF97316, 1, true},       {"夹取点", 0xFFFB7185, 0.75, false},
                                {"放置位", 0xFFE11D48, 0.9, false},    {"插装位", 0xFF8B5CF6, 0.9, false}};
    const QList<SceneFrameOverlay> frames = state()->overlayFrames();
    // An ASSERT, because the loop below indexes both lists with the same counter.
    ASSERT_EQ(frames.size(), expected.size());
    for (qsizetype i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(expected[i].label.toStdString());
        EXPECT_EQ(frames[i].label, expected[i].label);
        EXPECT_EQ(frames[i].color.rgba(), expected[i].color);
        EXPECT_DOUBLE_EQ(frames[i].scale, expected[i].scale);
        EXPECT_EQ(frames[i].showGhostGripper, expected[i].ghost);
        EXPECT_TRUE(isValidPoseMatrix(frames[i].matrix));
    }
    // Index 4 is the grasp frame. The plan's opening of 0.0240 m, shown above in metres, reaches
    // the ghost gripper as 24 mm.
    EXPECT_EQ(frames[4].ghostGripperWidthMm, 24.0);
    EXPECT_EQ(view->property("fittedModelPath").toString(), alignedPath);
    EXPECT_EQ(view->property("highlightedClusterPath").toString(), clusterPath);
    // The view has to load the cloud files first, so this wait is given 30 s instead of kPatience;
    // the screenshots below depend on it.
    ASSERT_TRUE(waitOnEventLoop([&] { return view->property("sceneShown").toBool(); }, 30s));

    const QStringList problems = window->usabilityProblems();
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    QQuickItem *scroller = named("assembly.scroller");
    scroller->setProperty("contentY", 0);
    window->settle();
    EXPECT_FALSE(window->saveScreenshot("assembly_page.png").isEmpty());
    // contentY counts in the coordinates of the scroller's content item. Mapping the card's origin
    // to that item gives its offset there whatever the present scroll position, and puts the card
    // at the top of the viewport.
    scroller->setProperty("contentY",
                          named("assembly.scene-card")
                              ->mapToItem(scroller->property("contentItem").value<QQuickItem *>(), QPointF())
                              .y());
    window->settle();
    EXPECT_FALSE(window->saveScreenshot("assembly_page_scene.png").isEmpty());
}

TEST_F(AssemblyPageWindow, APlanWithoutACandidateIsDoneButNotExecutableAndDrawsNoCandidateFrames)
{
    QJsonObject plan = FakeWorkstationService::assemblyPlanReply();
    // The reply keeps the rest of the plan and has null where the chosen candidate would be: a
    // plan that succeeded without anything to execute.
    plan.insert("selectedPlan", QJsonValue::Null);
    workstation.replyWith("/api/assembly/plan-process", plan);
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(press("assembly.one-click"));
    ASSERT_TRUE(idleSoon());
    // Separates a plan without a candidate from no plan at all; the disabled execute button would
    // look the same in both cases.
    ASSERT_TRUE(state()->processPlan().has_value()) << state()->errorMessageText().toStdString();
    EXPECT_EQ(text("assembly.stage-label"), "规划完成");
    EXPECT_EQ(text("assembly.stage-hint"), "已完成规划，但仍需处理拒绝项");
    // The plan badge stays faint although planning has ended, since it turns complete only with an
    // executable plan.
    EXPECT_EQ(badge("规划"), "faint");
    EXPECT_FALSE(window->keyed("assembly.execute")->isEnabled());
    EXPECT_TRUE(window->showing("等待规划"));
    QStringList labels;
    for (const QVariant &frame : state()->overlayFramesVariant()) {
        labels << frame.toMap().value("label").toString();
    }
    // Of the eight frames of a full plan, the four that depend on a candidate are absent: grasp,
    // grip point, place and insertion.
    EXPECT_EQ(labels, (QStringList{"当前末端", "工件坐标系", "夹具坐标系", "目标工件"}));
}

TEST_F(AssemblyPageWindow, TheKeyFrameCountFollowsTheArmAndCountsItsEndEffector)
{
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(text("assembly.frame-count"), "1 个关键帧");
    EXPECT_TRUE(window->showing("仅场景点云"));

    // An empty optional takes the pose away while the page is open. The count does not become zero
    // but gives way to a waiting text, and recording the place pose is disabled.
    scope->container().set(endEffectorPoseProvider, std::optional<Pose>());
    window->settle();
    EXPECT_EQ(text("assembly.frame-count"), "等待关键帧");
    EXPECT_FALSE(window->keyed("assembly.record-place")->isEnabled());

    scope->container().set(endEffectorPoseProvider, std::optional<Pose>(Pose(0.1, 0.2, 0.3, 1, 0, 0, 0)));
    window->settle();
    EXPECT_EQ(text("assembly.frame-count"), "1 个关键帧");
    const QVariantList frames =
        named("assembly.scene")->property("viewState").value<QObject *>()->property("overlayFrames").toList();
    ASSERT_EQ(frames.size(), 1);
    // The matrix arrives as a list of rows, and the last entry of the first row is the x
    // translation, here the 0.1 of the new pose.
    EXPECT_EQ(frames.first().toMap().value("matrix").toList().first().toList().last().toDouble(), 0.1);
}

TEST_F(AssemblyPageWindow, ThePageStandsStillWhileThePointerIsOverThe3DView)
{
    ASSERT_NO_FATAL_FAILURE(open());
    const DialogWindow::WheelAroundView wheel = window->wheelOverAndBeside(
        named("assembly.scroller"), named("assembly.scene"), [this] { return state()->sceneHovered(); });
    // A precondition: if the page never noticed the pointer over the view, standing still would
    // prove nothing about the hover rule.
    ASSERT_TRUE(wheel.pointerSeenOverView);
    EXPECT_TRUE(wheel.stoodStillOverView);
    ASSERT_TRUE(wheel.pointerSeenBeside);
    EXPECT_TRUE(wheel.scrolledBeside);
}

TEST_F(AssemblyPageWindow, TheBackControlClosesThePage)
{
    ASSERT_NO_FATAL_FAILURE(open());
    QObject *navigator = window->object("navigator");
    ASSERT_TRUE(press("assembly.back"));
    // A depth of 1 means that just the navigator's base page is left. The pop may still be under
    // way after the click, hence the wait.
    EXPECT_TRUE(waitOnEventLoop([&] { return navigator->property("depth").toInt() == 1; }, kPatience));
}

TEST_F(AssemblyPageWindow, AFailedStepShowsItsErrorAloneOverTheStatusBefore)
{
    ASSERT_NO_FATAL_FAILURE(open());
    // One-click runs the steps in order, so the failure falls in the middle: earlier steps have
    // left a status message behind, and the scan then adds its error.
    workstation.replyWith(kScan, QJsonObject{{"detail", "相机未就绪"}}, 500);
    ASSERT_TRUE(press("assembly.one-click"));
    ASSERT_TRUE(idleSoon());
    ASSERT_TRUE(state()->statusMessage().has_value()) << "the steps before the scan said what they got";
    ASSERT_TRUE(state()->errorMessage().has_value());
    // The state holds both messages at this point; the banner has to pick the error, and the older
    // status may not appear anywhere in the window.
    EXPECT_EQ(text("assembly.banner-text"), state()->errorMessageText());
    EXPECT_FALSE(window->showing(state()->statusMessageText()));
    EXPECT_EQ(named("assembly.banner-text")->property("color").value<QColor>(), QColor("#FCA5A5"));
}

TEST_F(AssemblyPageWindow, WhileAnActionRunsOnlyTheFourFieldsStayEditable)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_NO_FATAL_FAILURE(planByClicks());
    // The baseline after a full plan: each action is enabled here, so finding it disabled below
    // can be put down to the running check and not to a missing earlier step.
    for (const QString &key : kActionKeys) {
        EXPECT_TRUE(window->keyed(key)->isEnabled()) << key.toStdString();
    }
    // The headers are held back for 4000 ms, which leaves time to inspect the controls and type
    // into a field while the page is busy, and still ends within kPatience.
    LoopbackHttpServer::Reply slow{.headers = {{"Content-Type", "application/json"}},
                                   .body = QJsonDocument(FakeWorkstationService::healthReply()).toJson(),
                                   .headDelay = 4000ms};
    workstation.server().setReply(kHealth, slow);
    ASSERT_TRUE(press("assembly.check"));
    ASSERT_TRUE(state()->busy());
    EXPECT_EQ(text("assembly.stage-hint"), "正在检查装配服务...");
    for (const QString &key : kActionKeys) {
        EXPECT_FALSE(window->keyed(key)->isEnabled()) << key.toStdString();
    }
    EXPECT_FALSE(window->keyed("assembly.execute")->isEnabled());
    for (const QString &key : kFieldKeys) {
        EXPECT_TRUE(window->keyed(key)->isEnabled()) << key.toStdString();
    }
    ASSERT_TRUE(window->type("assembly.voxel", "0.002"));
    EXPECT_EQ(state()->segmentationVoxelText(), "0.002");
    ASSERT_TRUE(idleSoon());
    // The third preset became marked through typing 0.002, without a click on it: the mark follows
    // the field's text.
    EXPECT_TRUE(window->keyed("assembly.preset.2")->property("marked").toBool());
    // Neither the repeated check nor the new voxel size has discarded the plan, so execution is
    // offered again.
    EXPECT_TRUE(window->keyed("assembly.execute")->isEnabled());
}

TEST_F(AssemblyPageWindow, PresetsTheTableChipAndTheClusterChoiceAreDrivenByClicks)
{
    ASSERT_NO_FATAL_FAILURE(open());
    ASSERT_TRUE(press("assembly.preset.0"));
    EXPECT_EQ(state()->segmentationVoxelText(), "0.004");
    EXPECT_TRUE(window->showing("快速 0.004"));
    EXPECT_TRUE(window->keyed("assembly.preset.0")->property("marked").toBool());
    ASSERT_TRUE(press("assembly.table-plane"));
    // Table removal is on at first, so a single click on the chip turns it off.
    EXPECT_FALSE(state()->removeTablePlane());

    QJsonObject segmentation = FakeWorkstationService::segmentationReply();
    QJsonArray clusters = segmentation["clusters"].toArray();
    // The extra cluster has rank 2 but id 9, so a selection that used the id would be noticed. Its
    // centroid has two numbers instead of three and is therefore shown as N/A, while its complete
    // extent is formatted.
    clusters.append(QJsonObject{{"rank", 2},
                                {"clusterId", 9},
                                {"pointCount", 50},
                                {"centroidXyz", QJsonArray{0.1, 0.2}},
                                {"extentXyz", QJsonArray{0.01, 0.02, 0.03}},
                                {"path", "/var/lib/workstation/scan-0001/cluster_2.ply"}});
    segmentation["clusters"] = clusters;
    // Takes the place of the reply set in SetUp, so the paths expected below are the stock ones
    // and not those of the temporary folder.
    workstation.replyWith(kSegment, segmentation);
    // Segmentation needs no catalogue, so that refresh is left out. The loop waits just for idle;
    // the stage label checked afterwards shows that the steps succeeded.
    for (const char *key : {"assembly.check", "assembly.scan", "assembly.reconstruct", "assembly.segment"}) {
        ASSERT_TRUE(press(QString::fromUtf8(key))) << key;
        ASSERT_TRUE(idleSoon()) << key;
    }
    EXPECT_EQ(workstation.server().requestsFor(kSegment).size(), 1);
    EXPECT_EQ(text("assembly.stage-label"), "分割完成") << state()->errorMessageText().toStdString();
    ASSERT_TRUE(window->choose("assembly.cluster", "Rank 2 · 50 pts · N/A"));
    EXPECT_EQ(state()->selectedClusterRank(), 2);
    EXPECT_TRUE(window->showing("中心: N/A\n尺寸: (0.010, 0.020, 0.030)"));
    // The choice redirects the highlight to the chosen cluster's file, while the scene stays the
    // segmented cloud.
    EXPECT_EQ(named("assembly.scene")->property("highlightedClusterPath").toString(),
              "/var/lib/workstation/scan-0001/cluster_2.ply");
    EXPECT_EQ(named("assembly.scene")->property("scenePath").toString(),
              "/var/lib/workstation/scan-0001/segmented.ply");
}

} // namespace
