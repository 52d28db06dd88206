/*
 * Drives the point cloud grasp page end to end in a window and checks what the operator sees. A
 * test opens the page with a robot, with one lacking a serial, or with none; the robot has to be
 * in the provider container before the page loads. A click or a pull then sends a request to the
 * loopback workstation service, whose scripted JSON changes the page's state and texts when it
 * arrives. Because replies are asynchronous, the helpers poll for a text or for the idle state
 * before the next step, and the window is torn down ahead of the provider scope it reads from.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/grasp/point_cloud_grasp_screen.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service_provider.h"

#include "camera/camera_test_peers.h"
#include "support/dialog_window_fixture.h"
#include "support/event_loop_wait.h"
#include "support/fake_camera_runtime.h"
#include "support/fake_workstation_service.h"
#include "support/ply_file_builder.h"
#include "support/qt_test_printers.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace kestrix::test;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Upper limit for one wait, not a delay: the polling helpers return as soon as their condition
// holds. It has to stay above the 4 s reply delay that the busy test uses.
constexpr auto kPatience = 10s;
const QByteArray kHealth = "/api/point-cloud-grasp/health";
const QByteArray kSegment = "/api/point-cloud-grasp/segment";
// The controls that the busy test expects to be enabled after a segmentation and disabled while an
// action runs. A new action on the page is covered there once its key is added here.
const QString kActionKeys[] = {"grasp.check", "grasp.scan-start", "grasp.reconstruct", "grasp.segment",
                               "grasp.fit",   "grasp.pick-model", "grasp.cluster"};

// Indexes start at 0. SetUp serves a picture for index 0 and for no other, which is what leaves
// one thumbnail broken in the workflow test.
QByteArray capturePath(int index)
{
    return "/api/point-cloud-grasp/session/scan-0001/capture/" + QByteArray::number(index) + "/preview.jpg";
}

// The grasp page pushed on a navigator as the home panel pushes it, over real peers on 127.0.0.1: the workstation
// service (whose replies name real PLY files in a temporary folder), the arm's gateway and its capture runtime
// with a live picture. The operator uses the mouse and the keyboard.
class GraspPageWindow : public ::testing::Test {
protected:
    // The peers come first, because the capture service is built from the ports of the running
    // runtime and gateway. The window is not made here but in open(), so that each test can choose
    // its robot beforehand.
    void SetUp() override
    {
        controller = startLoopbackController();
        controller->setControlCommandScript(QStringLiteral("start_capture_runtime"),
                                            {FakeControlCommandScript::Answer::Ack, {{"status", "ready"}}});
        runtime.replyJpeg(FakeCameraRuntime::kCaptureFramePath, FakeCameraRuntime::makeJpeg(320, 240));
        workstation.server().setReply(capturePath(0),
                                      FakeCameraRuntime::jpegReply(FakeCameraRuntime::makeJpeg(168, 132)));
        scripted();
        std::shared_ptr<CaptureRuntimeService> capture = captureService(runtime.port(), controller->gatewayPort());
        // The override replaces the capture service alone. The workstation service is reached
        // through the address that the operator types on the page.
        scope = std::make_unique<ProviderScope>(
            std::vector<ProviderOverride>{ProviderOverride::withValue(captureRuntimeServiceProvider, capture)});
    }

    // The window goes before the scope, since the page takes its providers from it. Events still
    // pending are then run while the peers and the folder exist, as these are members and are
    // destroyed after this method.
    void TearDown() override
    {
        window.reset();
        scope.reset();
        QCoreApplication::processEvents();
    }

    QString writeCloud(const QString &name, const QList<QVector3D> &points)
    {
        const QString path = PlyFileBuilder::writeFloatXyz(QDir(folder.path()), name, points);
        // An EXPECT, because a gtest ASSERT cannot be used in a function that returns a value: a
        // failed write is reported with its name and the empty path is still returned.
        EXPECT_FALSE(path.isEmpty()) << name.toStdString();
        return path;
    }

    // Replies whose paths are real clouds: a table of points and a small box of points on it.
    void scripted()
    {
        // 30 × 30 points 15 mm apart at z = 0: x runs from 0.2 to 0.635 and y from -0.2 to 0.235,
        // so the box below stands well within the edges.
        QList<QVector3D> table;
        for (int x = 0; x < 30; ++x) {
            for (int y = 0; y < 30; ++y) {
                table << QVector3D(0.2 + x * 0.015, -0.2 + y * 0.015, 0.0);
            }
        }
        QList<QVector3D> box;
        for (int i = 0; i < 200; ++i) {
            // The index is split into a 10 × 10 grid in two layers. For i = 157, column 7 gives x
            // = 0.408, row 15 % 10 = 5 gives y = -0.02 and layer 1 gives z = 0.03.
            box << QVector3D(0.38 + (i % 10) * 0.004, -0.04 + (i / 10 % 10) * 0.004, 0.01 + (i / 100) * 0.02);
        }
        const QString scene = writeCloud("scene.ply", table + box);
        const QString clusterPath = writeCloud("cluster_0.ply", box);
        QJsonObject reconstruction = FakeWorkstationService::reconstructionReply();
        reconstruction["scenePath"] = scene;
        workstation.replyWith("/api/point-cloud-grasp/reconstruct", reconstruction);
        QJsonObject segmentation = FakeWorkstationService::segmentationReply();
        segmentation["sceneSegmentedPath"] = scene;
        segmentation["clusterCount"] = 2;
        // JSON arrays and objects are values, so the array and its first element are edited as
        // copies. Both have to be stored back, the element into the array and the array into the
        // reply, or the edits are lost.
        QJsonArray clusters = segmentation["clusters"].toArray();
        QJsonObject first = clusters.first().toObject();
        first["path"] = clusterPath;
        clusters[0] = first;
        // Rank, id and list position all differ here (2, 9 and 1), so a mix-up between them shows
        // in the page's texts. The empty centroid covers a cluster without a centre.
        clusters.append(QJsonObject{{"rank", 2},
                                    {"clusterId", 9},
                                    {"pointCount", 50},
                                    {"centroidXyz", QJsonArray{}},
                                    {"extentXyz", QJsonArray{0.01, 0.02, 0.03}},
                                    {"path", clusterPath}});
        segmentation["clusters"] = clusters;
        workstation.replyWith(kSegment, segmentation);
        QJsonObject fit = FakeWorkstationService::fitReply();
        fit["targetClusterPath"] = clusterPath;
        workstation.replyWith("/api/point-cloud-grasp/fit", fit);
    }

    // The robot is set before the page loads; nullopt stands for no selected robot. Callers wrap
    // this in ASSERT_NO_FATAL_FAILURE, because a failed ASSERT leaves this helper but not the test
    // that called it.
    void open(std::optional<OrderedTextMap> robot)
    {
        scope->container().set(selectedRobotProvider, robot);
        window = std::make_unique<DialogWindow>();
        ASSERT_TRUE(window->loadPushedPage("kestrix_gui_core/screens/grasp/PointCloudGraspScreen.qml"));
    }

    // Without a serial the key is missing from the map altogether, rather than present with an
    // empty text.
    static OrderedTextMap arm(bool withSerial = true)
    {
        OrderedTextMap map;
        map.set(QStringLiteral("ip"), QStringLiteral("127.0.0.1"));
        if (withSerial) {
            map.set(QStringLiteral("serial"), kSerial);
        }
        return map;
    }

    QQuickItem *page() const { return window->pushedPage(); }
    // Looked up again on each call, so it can be used once open() has loaded the page and not
    // before.
    PointCloudGraspScreenState *state() const
    {
        return qobject_cast<PointCloudGraspScreenState *>(page()->property("pageState").value<QObject *>());
    }
    QQuickItem *named(const QString &name) const { return page()->findChild<QQuickItem *>(name); }
    QQuickItem *scroller() const { return named(QStringLiteral("grasp.scroller")); }
    // The robot line is selectable text, which the window's text list leaves out.
    QString robotText() const { return named(QStringLiteral("grasp.robot"))->property("text").toString(); }
    // Looks exactly two levels down: the thumbnails under the gallery's content item and their
    // direct parts. Wrapping the broken picture in a further item would hide it from this count.
    // Visibility is checked too, so a part that exists but is hidden does not count.
    int brokenThumbnails() const
    {
        int broken = 0;
        auto *content = named(QStringLiteral("grasp.gallery"))->property("contentItem").value<QQuickItem *>();
        for (QQuickItem *thumbnail : content->childItems()) {
            for (QQuickItem *part : thumbnail->childItems()) {
                broken += part->objectName() == u"grasp.thumbnail-broken" && part->isVisible() ? 1 : 0;
            }
        }
        return broken;
    }

    // The result tells whether the click was made, not whether the action behind it succeeded.
    // That action may still be running on return, so callers go on to showsSoon() or idleSoon().
    bool press(const QString &key)
    {
        const bool clicked = window->click(key);
        window->settle();
        return clicked;
    }
    bool showsSoon(const QString &text)
    {
        return waitOnEventLoop([&] { return window->showing(text); }, kPatience);
    }
    bool idleSoon()
    {
        return waitOnEventLoop([this] { return !state()->busy(); }, kPatience);
    }

    // The operator's way through the cards up to the segmentation, typing the service address first.
    void runToSegmentation()
    {
        // The address has to reach the page's state before the first action uses it. Each later
        // step waits for the success line of the one before, because the action controls are
        // disabled while one of them runs.
        ASSERT_TRUE(window->type("grasp.service-url", workstation.baseUrl()));
        ASSERT_EQ(state()->serviceUrl(), workstation.baseUrl());
        ASSERT_TRUE(press("grasp.check"));
        ASSERT_TRUE(showsSoon("本地工作站服务已就绪"));
        ASSERT_TRUE(press("grasp.scan-start"));
        ASSERT_TRUE(showsSoon("扫描完成，共保存 2 帧"));
        ASSERT_TRUE(press("grasp.reconstruct"));
        ASSERT_TRUE(showsSoon("重建完成，点数 48213"));
        ASSERT_TRUE(press("grasp.segment"));
        ASSERT_TRUE(showsSoon("分割完成，共识别 2 个聚类"));
    }

    // Drags the list down from near its top by `distance` pixels, as a pull.
    void pull(double distance)
    {
        QQuickItem *list = scroller();
        const QPoint start = list->mapToScene(QPointF(list->width() / 2, 40)).toPoint();
        QTest::mousePress(&window->window(), Qt::LeftButton, {}, start);
        // Twenty moves 16 ms apart make a steady drag instead of one jump; for 300 pixels each
        // move adds 15. The offset is computed from the start every time, so rounding to whole
        // pixels does not add up.
        for (int step = 1; step <= 20; ++step) {
            QTest::mouseMove(&window->window(), start + QPoint(0, int(distance * step / 20)), 16);
        }
        QTest::mouseRelease(&window->window(), Qt::LeftButton, {}, start + QPoint(0, int(distance)), 16);
        window->settle();
    }

    // Declared first and so destroyed last of the members: the replies name files in this folder
    // for as long as the service lives.
    QTemporaryDir folder;
    FakeWorkstationService workstation;
    FakeCameraRuntime runtime;
    std::unique_ptr<FakeController> controller;
    std::unique_ptr<ProviderScope> scope;
    std::unique_ptr<DialogWindow> window;
};

TEST_F(GraspPageWindow, TheWorkflowRunsFromItsCardsAndTheResultsShowAsTheOperatorReadsThem)
{
    ASSERT_NO_FATAL_FAILURE(open(arm()));
    EXPECT_TRUE(window->showing("视觉抓取"));
    EXPECT_TRUE(window->showing("点云抓取工作流"));
    EXPECT_TRUE(window->showing("还没有产生结果。建议顺序：检查服务 -> 扫描 -> 重建 -> 分割 -> 拟合。"));
    EXPECT_EQ(robotText(), kSerial + " @ 127.0.0.1");
    EXPECT_TRUE(window->showing("已连接"));
    EXPECT_FALSE(window->showing("已就绪")); // no chip before a health reply
    ASSERT_TRUE(showsSoon("抓取实时画面"));

    ASSERT_NO_FATAL_FAILURE(runToSegmentation());
    EXPECT_TRUE(window->showing("已就绪"));
    EXPECT_TRUE(window->showing("已完成场景分割"));
    EXPECT_TRUE(window->showing("当前直接渲染工作站输出的 .ply 点云。视角可拖拽旋转，滚轮可缩放。"));
    EXPECT_TRUE(window->showing("聚类 0: 1200 pts, extent=(0.050, 0.040, 0.030)"));
    EXPECT_TRUE(window->showing("当前聚类 0"));
    // The second capture has no picture on the service: its thumbnail shows the broken picture.
    ASSERT_TRUE(waitOnEventLoop([&] { return brokenThumbnails() == 1; }, kPatience));
    EXPECT_TRUE(window->showing("#1"));
    EXPECT_TRUE(window->showing("frame 102"));

    // The text belongs to the second scripted cluster. Its rank, 2, becomes the selection, not its
    // position in the list.
    ASSERT_TRUE(window->choose("grasp.cluster", "聚类 2 | 50 pts | center=()"));
    EXPECT_EQ(state()->selectedClusterRank(), 2);
    EXPECT_TRUE(window->showing("当前聚类 2"));
    ASSERT_TRUE(window->type("grasp.model-path", "/models/part.ply"));
    ASSERT_TRUE(press("grasp.fit"));
    ASSERT_TRUE(showsSoon("ICP 完成，fitness=0.930"));
    EXPECT_TRUE(window->showing("已完成位姿拟合"));
    EXPECT_TRUE(window->showing("ICP fitness 0.9300"));
    EXPECT_TRUE(window->showing("ICP RMSE 0.00120"));
    EXPECT_TRUE(window->showing("平移 0.4000, -0.0200, 0.0300"));
    EXPECT_TRUE(window->showing("0.930"));
    EXPECT_TRUE(window->showing("48213"));

    // Pressed twice to end where it began. The first press turning it off also shows that the arm
    // reference is on by default.
    ASSERT_TRUE(press("grasp.arm-reference"));
    EXPECT_FALSE(state()->showArmReference());
    ASSERT_TRUE(press("grasp.arm-reference"));
    EXPECT_TRUE(state()->showArmReference());

    auto *view = named(QStringLiteral("grasp.scene"));
    ASSERT_NE(view, nullptr);
    auto *viewState = view->property("viewState").value<QObject *>();
    // Allowed more time than the other waits, because the view has to read the clouds and build
    // its 3D scene first.
    ASSERT_TRUE(waitOnEventLoop([&] { return viewState->property("sceneShown").toBool(); }, 30s));
    // Rank 2 is selected by now, and scripted() gave both clusters the same file.
    EXPECT_EQ(viewState->property("highlightedClusterPath").toString(), folder.filePath("cluster_0.ply"));

    const QStringList problems = window->usabilityProblems();
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    // Screenshots of the cards with every result: the top, the preview with the gallery, the 3D view.
    scroller()->setProperty("contentY", 0);
    window->settle();
    EXPECT_FALSE(window->saveScreenshot("grasp_page.png").isEmpty());
    scroller()->setProperty("contentY", named(QStringLiteral("grasp.scan"))->y());
    window->settle();
    EXPECT_FALSE(window->saveScreenshot("grasp_page_scan.png").isEmpty());
    scroller()->setProperty("contentY", named(QStringLiteral("grasp.visualization"))->y());
    window->settle();
    EXPECT_FALSE(window->saveScreenshot("grasp_page_scene.png").isEmpty());
}

TEST_F(GraspPageWindow, WhileAnActionRunsEveryActionIsDisabledAndThePullDoesNothing)
{
    ASSERT_NO_FATAL_FAILURE(open(arm()));
    ASSERT_NO_FATAL_FAILURE(runToSegmentation());
    for (const QString &key : kActionKeys) {
        EXPECT_TRUE(window->keyed(key)->isEnabled()) << key.toStdString();
    }
    // Keeps the check running for 4 s. That has to outlast both pulls, each about a third of a
    // second of mouse events (21 waits of 16 ms), and still end within the patience of idleSoon().
    LoopbackHttpServer::Reply slow{.headers = {{"Content-Type", "application/json"}},
                                   .body = QJsonDocument(FakeWorkstationService::healthReply()).toJson(),
                                   .headDelay = 4000ms};
    workstation.server().setReply(kHealth, slow);
    // runToSegmentation() has already checked the service, so later requests are compared with
    // this count and not with zero.
    const qsizetype checks = workstation.server().requestsFor(kHealth).size();
    // A pull has to start from the top of the list, and the earlier steps may have scrolled it.
    scroller()->setProperty("contentY", 0);
    window->settle();
    pull(300);
    ASSERT_TRUE(state()->busy());
    EXPECT_TRUE(window->showing("正在检查本地抓取服务..."));
    for (const QString &key : kActionKeys) {
        EXPECT_FALSE(window->keyed(key)->isEnabled()) << key.toStdString();
    }
    scroller()->setProperty("contentY", 0);
    window->settle();
    pull(300);
    ASSERT_TRUE(idleSoon());
    // Two pulls but one more request: the pull made while the page was busy sent nothing.
    EXPECT_EQ(workstation.server().requestsFor(kHealth).size(), checks + 1);
    EXPECT_TRUE(window->showing("本地工作站服务已就绪"));
    for (const QString &key : kActionKeys) {
        EXPECT_TRUE(window->keyed(key)->isEnabled()) << key.toStdString();
    }
}

TEST_F(GraspPageWindow, TheListStandsStillWhileThePointerIsOverThe3DView)
{
    ASSERT_NO_FATAL_FAILURE(open(arm()));
    const DialogWindow::WheelAroundView wheel = window->wheelOverAndBeside(
        scroller(), named(QStringLiteral("grasp.scene")), [this] { return state()->pointerOverScene(); });
    // Whether the pointer was noticed is asserted first. Otherwise a list that stood still could
    // simply mean that the wheel never reached the view.
    ASSERT_TRUE(wheel.pointerSeenOverView);
    EXPECT_TRUE(wheel.stoodStillOverView);
    ASSERT_TRUE(wheel.pointerSeenBeside);
    EXPECT_TRUE(wheel.scrolledBeside);
}

TEST_F(GraspPageWindow, WithoutARobotThePageAsksForOneAndCannotScan)
{
    ASSERT_NO_FATAL_FAILURE(open(std::nullopt));
    EXPECT_EQ(robotText(), "未连接");
    EXPECT_TRUE(window->showing("未连接")); // the runtime pill
    EXPECT_TRUE(window->showing("请先连接机械臂，再进入视觉抓取"));
    EXPECT_TRUE(window->showing("等待抓取画面"));
    EXPECT_FALSE(window->keyed("grasp.scan-start")->isEnabled());
    EXPECT_FALSE(window->keyed("grasp.reconstruct")->isEnabled());
    EXPECT_FALSE(window->keyed("grasp.cluster")->isEnabled());

    // A service that answers but is not ready: its status on the chip, no success line.
    workstation.replyWith(kHealth, QJsonObject{{"ok", false}, {"open3dReady", false}, {"message", "Open3D 未安装"}});
    // The service check does not depend on a robot, so it is run here with none selected.
    ASSERT_TRUE(window->type("grasp.service-url", workstation.baseUrl()));
    ASSERT_TRUE(press("grasp.check"));
    ASSERT_TRUE(showsSoon("本地工作站服务未就绪"));
    EXPECT_TRUE(window->showing("unknown"));
    EXPECT_TRUE(window->showing("未安装"));
    EXPECT_TRUE(window->showing("Open3D 未安装"));
    EXPECT_TRUE(window->showing("尚未开始"));
    EXPECT_FALSE(window->showing("本地工作站服务已就绪"));
    const QStringList problems = window->usabilityProblems();
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
}

TEST_F(GraspPageWindow, ARobotWithoutSerialShowsDashesAndNoPreview)
{
    ASSERT_NO_FATAL_FAILURE(open(arm(false)));
    EXPECT_EQ(robotText(), "-- @ 127.0.0.1");
    EXPECT_TRUE(window->showing("等待抓取实时画面"));
    // The address alone is enough to enable the scan. The preview needs the serial as well, so no
    // frame is requested from the runtime.
    EXPECT_TRUE(window->keyed("grasp.scan-start")->isEnabled());
    EXPECT_TRUE(runtime.server().requestsFor(FakeCameraRuntime::kCaptureFramePath).isEmpty());
}

} // namespace
