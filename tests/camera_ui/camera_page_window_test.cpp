/*
 * Loads the camera page and the floating preview into a real window and checks what a user would
 * see and press: texts, pictures, enabled buttons and the panel's place. Tests drive the QML in
 * two ways: by writing a view state straight into the controller provider, or by selecting an arm
 * and letting frames travel from the fake runtime through the preview service. Results are read
 * from items found by object name, or from the providers behind them. A change needs the window to
 * settle, or a wait on the event loop, before its effect is read.
 */
#include "kestrix_gui_core/models/camera/camera_preview_status_texts.h"
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/screens/camera/floating_camera_preview_overlay_state.h"
#include "kestrix_gui_core/services/camera/camera_preview_controller.h"

#include "../camera/camera_test_peers.h"
#include "support/dialog_window_fixture.h"
#include "support/event_loop_wait.h"
#include "support/keyed_controls.h"
#include "support/qt_test_printers.h"
#include "support/window_reachability.h"

#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrix::test {
namespace {

using testing::DialogWindow;
using testing::waitOnEventLoop;
namespace texts = CameraPreviewStatusTexts;

// The camera page or the floating preview in a real window, over a scope whose preview client talks to a fake
// camera runtime and a loopback controller gateway, and whose settings live in a temporary folder.
class CameraWindow : public ::testing::Test {
protected:
    // The fakes get their replies before the service and the scope are built, so a client that
    // polls at once finds an answer. The gateway already exists here, since its member initializer
    // ran with the constructor, and its port can be handed on.
    void SetUp() override
    {
        runtime.replyJson(FakeCameraRuntime::previewHealthPath(kCameraId), {{"ok", true}, {"status", "ready"}});
        // The handler reads the member at each request, so a reply put there later is served from
        // the next request on.
        runtime.server().setHandler(FakeCameraRuntime::previewFramePath(kCameraId),
                                    [this](const LoopbackHttpServer::Request &) { return frameReply; });
        std::shared_ptr<CameraPreviewService> service = previewService(runtime.port(), gateway->gatewayPort());
        // The lambda holds its own copy of the path. GoogleTest builds a new fixture for each
        // test, so each one starts with an empty folder and sees no panel place saved by another.
        auto storage = std::make_shared<CameraPreviewOverlayStorageService>([dir = settings.path()] { return dir; });
        scope = std::make_unique<ProviderScope>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(cameraPreviewServiceProvider, service),
            ProviderOverride::withValue(cameraPreviewOverlayStorageServiceProvider, storage),
        });
    }

    ProviderContainer &container() { return scope->container(); }

    // Replaces the whole record, so a second call with another mode changes the arm under a window
    // that is already open. "auto" lets the preview run; "disconnected" makes it unavailable.
    void selectArm(const QString &mode = QStringLiteral("auto"))
    {
        OrderedTextMap record;
        record.set(QStringLiteral("ip"), FakeCameraRuntime::host());
        record.set(QStringLiteral("serial"), kSerial);
        record.set(QStringLiteral("camera_id"), kCameraId);
        record.set(QStringLiteral("camera_connection_mode"), mode);
        container().set(selectedRobotProvider, std::optional<OrderedTextMap>(record));
    }

    // Items of a QML view hang in the visual tree, not always below their QObject parent: walk both.
    static QObject *findNamed(QObject *root, const QString &name)
    {
        // Null is an ordinary input: pictureOf() passes on whatever named() gave it, which may be
        // nothing.
        if (!root) {
            return nullptr;
        }
        if (root->objectName() == name) {
            return root;
        }
        // Depth first and visual children first; where a name occurs twice, the first match in
        // that order wins.
        if (auto *item = qobject_cast<QQuickItem *>(root)) {
            for (QQuickItem *child : item->childItems()) {
                if (QObject *found = findNamed(child, name)) {
                    return found;
                }
            }
        }
        for (QObject *child : root->children()) {
            // Children that are not items are skipped. An item that is both a visual child and a
            // QObject child is searched twice, which costs time but cannot change the result.
            if (qobject_cast<QQuickItem *>(child) == nullptr) {
                continue;
            }
            if (QObject *found = findNamed(child, name)) {
                return found;
            }
        }
        return nullptr;
    }
    template <class T = QObject> T *named(const char *name) const
    {
        // Null has two causes, no item of that name or an item of another type, since qobject_cast
        // passes null through.
        return qobject_cast<T *>(findNamed(window.window().contentItem(), QString::fromLatin1(name)));
    }
    QString textOf(const char *name) const
    {
        QObject *item = named(name);
        // The marker keeps a missing item apart from one whose text is empty, and makes the failed
        // comparison readable.
        return item ? item->property("text").toString() : QStringLiteral("<missing>");
    }
    QImage pictureOf(const char *viewportName) const
    {
        // The "cameraFrame" item is looked up below the given viewport, so the page and the
        // floating panel can each be asked for their own picture. The image is null when either
        // item is missing and also while no picture has arrived, which is why callers wait for a
        // non-null one.
        QObject *viewport = named(viewportName);
        QObject *frame = findNamed(viewport, QStringLiteral("cameraFrame"));
        return frame ? frame->property("image").value<QImage>() : QImage();
    }
    QStringList problems()
    {
        return window.usabilityProblems([this] { return window.window().contentItem(); });
    }

    QTemporaryDir settings;
    FakeCameraRuntime runtime;
    std::unique_ptr<testing::FakeController> gateway = startLoopbackController();
    std::unique_ptr<ProviderScope> scope;
    // The size, 320 by 180, is what the page test later expects of the shown picture.
    LoopbackHttpServer::Reply frameReply = FakeCameraRuntime::jpegReply(FakeCameraRuntime::makeJpeg(320, 180));
    // Declared last and so destroyed first: the QML goes before the scope it reads, and the scope
    // before the fake servers its clients talk to. Keep that order when adding members.
    DialogWindow window;
};

// Adds nothing to the fixture but a suite name for the page tests.
class CameraPageWindow : public CameraWindow {};

TEST_F(CameraPageWindow, TheCardAndThePictureSayWhatThePreviewIsDoing)
{
    // No arm is selected in this test; the states to show are written into the controller provider
    // by hand.
    ASSERT_TRUE(window.load("CameraViewScreen { anchors.fill: parent }"));
    const QByteArray jpeg = FakeCameraRuntime::makeJpeg(160, 90);
    const auto arm = [](const QString &mode) {
        OrderedTextMap record;
        record.set(QStringLiteral("ip"), QStringLiteral("10.0.0.2"));
        record.set(QStringLiteral("serial"), kSerial);
        record.set(QStringLiteral("camera_id"), kCameraId);
        record.set(QStringLiteral("camera_connection_mode"), mode);
        return std::optional<OrderedTextMap>(record);
    };
    // A state with no frame, so the centre of the viewport has to show a text.
    const auto message = [&](const QString &text, bool inFlight = false) {
        CameraPreviewViewState view = CameraPreviewViewState::initial(arm(QStringLiteral("connected")));
        view.statusMessage = text;
        view.requestInFlight = inFlight;
        return view;
    };
    // The frame's time is set back from now by ageMs. The age goes on growing while the window
    // settles, so the ages used stay clear of the limits they test.
    const auto framed = [&](qint64 ageMs, bool paused) {
        CameraPreviewViewState view = CameraPreviewViewState::initial(arm(QStringLiteral("auto")));
        view.frameBytes = jpeg;
        view.lastFrameReceivedAt = QDateTime::currentDateTime().addMSecs(-ageMs);
        view.statusMessage = paused ? texts::kPaused : texts::kConnected;
        view.paused = paused;
        view.estimatedFps = 24.0;
        return view;
    };
    struct Row {
        const char *name;
        CameraPreviewViewState view;
        QString badge;
        QString summary;
        QString center; // empty: a frame is shown
        // The two flags differ in one row only: with the camera disconnected, refresh stays
        // enabled while the small window cannot be opened.
        bool refreshEnabled;
        bool windowEnabled;
    };
    // The rows come in contrasting pairs. A 2500 ms old frame reads as frozen while running, but a
    // paused preview reads as paused. A failure text outside the known list appears word for word
    // in the centre, while the badge still says waiting. A request in flight changes the badge and
    // summary of the not-ready state and leaves its centre text alone.
    const QList<Row> rows{
        {"no arm", CameraPreviewViewState::initial(std::nullopt), "等待中", "还没有收到画面，通常稍等一下就会出现。",
         "请先连接设备", false, false},
        {"camera disconnected", CameraPreviewViewState::initial(arm(QStringLiteral("disconnected"))), "未启用",
         "这台设备当前没有启用末端相机。", "这台设备未启用末端相机", true, false},
        {"frozen", framed(2500, false), "画面冻结", "画面暂时停住了，建议检查相机连接或网络状态。", "", true, true},
        {"paused with a frame", framed(400, true), "已暂停", "当前预览已暂停，重新打开后会继续显示画面。", "", true,
         true},
        {"not ready", message(texts::kNotReady), "等待中", "还没有收到画面，通常稍等一下就会出现。",
         "正在等待画面...", true, true},
        {"unlisted failure", message(QStringLiteral("手眼标定正在占用末端相机，请先退出标定")), "等待中",
         "还没有收到画面，通常稍等一下就会出现。", "手眼标定正在占用末端相机，请先退出标定", true, true},
        {"a request while not ready", message(texts::kNotReady, true), "连接中", "正在尝试获取最新画面，请稍等一下。",
         "正在等待画面...", true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        container().set(cameraPreviewControllerProvider, row.view);
        window.settle();
        EXPECT_EQ(textOf("cardBadge"), row.badge);
        EXPECT_EQ(textOf("cardSummary"), row.summary);
        // The picture is waited for instead of being read once after settling, as the texts are.
        if (row.center.isEmpty()) {
            EXPECT_TRUE(waitOnEventLoop([&] { return !pictureOf("cameraViewport").isNull(); }, 5s));
        } else {
            EXPECT_EQ(textOf("centerMessage"), row.center);
        }
        EXPECT_EQ(window.keyed("camera.refresh")->isEnabled(), row.refreshEnabled);
        EXPECT_EQ(window.keyed("camera.window-toggle")->isEnabled(), row.windowEnabled);
    }
    // The ages: seconds below a minute, the time of day after it.
    const CameraPreviewViewState thirty = framed(30'300, true);
    // An age of 30 300 ms shows as 30 on the card and on the pill, each with its own wording. A
    // start value just under 31 000 could already read 31 by the time it is checked.
    container().set(cameraPreviewControllerProvider, thirty);
    window.settle();
    EXPECT_EQ(textOf("cardLastUpdate"), QStringLiteral("30 秒前"));
    EXPECT_EQ(textOf("freshnessPill"), QStringLiteral("30s 前"));
    // 75 000 ms is past the minute, so both places switch to the time of day.
    const CameraPreviewViewState old = framed(75'000, true);
    container().set(cameraPreviewControllerProvider, old);
    window.settle();
    // Taken from the state's own timestamp, not from the clock now, so a second that ticks over in
    // between does no harm.
    const QString timeOfDay = old.lastFrameReceivedAt->time().toString(QStringLiteral("HH:mm:ss"));
    EXPECT_EQ(textOf("cardLastUpdate"), timeOfDay);
    EXPECT_EQ(textOf("freshnessPill"), timeOfDay);

    // A frame that is no picture at all keeps the previous picture.
    const QImage before = pictureOf("cameraViewport");
    CameraPreviewViewState garbage = framed(100, false);
    garbage.frameBytes = QByteArray("not a jpeg at all");
    container().set(cameraPreviewControllerProvider, garbage);
    window.settle(6);
    EXPECT_FALSE(pictureOf("cameraViewport").isNull());
    // The refused frame must leave the 160 by 90 picture in place; a blank replacement would show
    // up in the null check or in the size.
    EXPECT_EQ(pictureOf("cameraViewport").size(), before.size());
}

TEST_F(CameraPageWindow, ShowingThePageStartsThePreviewAndItsButtonsWork)
{
    // Selected before loading, so the page finds an arm as soon as it appears. No button is
    // pressed before the first picture: showing the page has to be enough to start the preview.
    selectArm();
    ASSERT_TRUE(window.load("CameraViewScreen { anchors.fill: parent }"));
    ASSERT_TRUE(waitOnEventLoop([&] { return !pictureOf("cameraViewport").isNull(); }, 10s));
    EXPECT_EQ(container().read(cameraPreviewControllerProvider).statusMessage, texts::kConnected);
    // 320 by 180 is the fixture's JPEG, which shows that the picture came over HTTP from the fake
    // runtime.
    EXPECT_EQ(pictureOf("cameraViewport").size(), QSize(320, 180));
    EXPECT_EQ(textOf("cardBadge"), QStringLiteral("画面正常"));
    EXPECT_EQ(problems(), QStringList());
    EXPECT_FALSE(window.saveScreenshot(QStringLiteral("camera_page.png")).isEmpty());

    // Frames have been fetched already by now, so the count is taken before the click and only a
    // rise counts.
    const qsizetype before = runtime.server().requestsFor(FakeCameraRuntime::previewFramePath(kCameraId)).size();
    ASSERT_TRUE(window.click(QStringLiteral("camera.refresh")));
    EXPECT_TRUE(waitOnEventLoop(
        [&] { return runtime.server().requestsFor(FakeCameraRuntime::previewFramePath(kCameraId)).size() > before; },
        5s));

    // One button switches both ways, so the same key is clicked twice. In between, the provider,
    // the button's own text and the card must agree that the window is on.
    ASSERT_TRUE(window.click(QStringLiteral("camera.window-toggle")));
    EXPECT_TRUE(container().read(cameraPreviewOverlayProvider).enabled);
    EXPECT_EQ(window.keyed("camera.window-toggle")->property("text").toString(), QStringLiteral("关闭小窗"));
    EXPECT_EQ(textOf("cardWindow"), QStringLiteral("小窗显示中"));
    ASSERT_TRUE(window.click(QStringLiteral("camera.window-toggle")));
    EXPECT_FALSE(container().read(cameraPreviewOverlayProvider).enabled);
}

class FloatingPreviewWindow : public CameraWindow {
protected:
    // Returns void, as the ASSERT macros require, and hands its results over in the two members
    // below.
    void openOverlay()
    {
        // The counter on the root object goes up by one for each openCameraPage signal; tests read
        // it as a property of the window.
        ASSERT_TRUE(window.load("property int opened: 0\n"
                                "property alias overlay: overlay\n"
                                "FloatingCameraPreviewOverlay { id: overlay; anchors.fill: parent;"
                                " onOpenCameraPage: root.opened += 1 }"));
        overlayState = window.object("overlay")->property("overlayState").value<FloatingCameraPreviewOverlayState *>();
        ASSERT_NE(overlayState, nullptr);
        controller = container().read(cameraPreviewOverlayControllerProvider);
        // Saved settings are in once restored() is true; the tests show, move and resize the panel
        // only after that.
        ASSERT_TRUE(waitOnEventLoop([&] { return controller->restored(); }, 5s));
    }
    // The place held by the provider, not the one on screen. The two can differ for a while, until
    // a clamped place has been saved.
    QPointF stored() { return container().read(cameraPreviewOverlayProvider).offset; }
    QQuickItem *header() const { return named<QQuickItem>("floatingCameraHeader"); }

    // Presses the header a little right of its handle, moves the mouse by `by` in steps and lets go.
    void dragHeader(QPointF by)
    {
        // Mouse events take window coordinates, so the point inside the header is mapped to the
        // scene first.
        const QPoint start = header()->mapToScene(QPointF(40, header()->height() / 2)).toPoint();
        QTest::mousePress(&window.window(), Qt::LeftButton, {}, start);
        const int steps = 8;
        // Small moves, because a drag is recognised from movement while the button is down. Each
        // position is worked out from the start: for by = (-160, 0) they are -20, -40 and so on to
        // -160, so rounding to whole pixels does not add up.
        for (int step = 1; step <= steps; ++step) {
            QTest::mouseMove(&window.window(), start + (by * step / steps).toPoint());
            window.settle(1);
        }
        QTest::mouseRelease(&window.window(), Qt::LeftButton, {}, start + by.toPoint());
        window.settle();
    }

    // Belongs to the overlay in the window and is null until openOverlay() has run; not to be
    // deleted here.
    FloatingCameraPreviewOverlayState *overlayState = nullptr;
    std::shared_ptr<CameraPreviewOverlayController> controller;
};

TEST_F(FloatingPreviewWindow, ThePanelShowsThePictureAndOpensTheCameraPage)
{
    selectArm();
    openOverlay();
    EXPECT_FALSE(overlayState->showing());
    EXPECT_EQ(overlayState->panelWidth(), 0);
    controller->show();
    window.settle();
    ASSERT_TRUE(overlayState->showing());
    // The default place, since the fresh settings folder holds no saved one.
    EXPECT_EQ(QPointF(overlayState->panelX(), overlayState->panelY()), QPointF(24, 120));
    ASSERT_TRUE(waitOnEventLoop([&] { return !pictureOf("floatingCameraPicture").isNull(); }, 10s))
        << "the floating window is a viewer of its own";
    EXPECT_EQ(problems(), QStringList());
    window.settle();
    EXPECT_FALSE(window.saveScreenshot(QStringLiteral("floating_camera_preview.png")).isEmpty());

    ASSERT_TRUE(window.click(QStringLiteral("camera.overlay.expand")));
    EXPECT_EQ(window.window().property("opened").toInt(), 1);
    QQuickItem *picture = named<QQuickItem>("floatingCameraPicture");
    QTest::mouseClick(&window.window(), Qt::LeftButton, {},
                      picture->mapToScene(QPointF(picture->width() / 2, picture->height() / 3)).toPoint());
    // A click on the picture asks for the camera page just as the expand button does, taking the
    // counter from 1 to 2.
    EXPECT_EQ(window.window().property("opened").toInt(), 2);

    ASSERT_TRUE(window.click(QStringLiteral("camera.overlay.close")));
    EXPECT_FALSE(container().read(cameraPreviewOverlayProvider).enabled);
    // The panel item still exists after closing, so the test can find it by name and ask whether
    // it is visible.
    EXPECT_FALSE(named<QQuickItem>("floatingCameraPanel")->isVisible());
}

TEST_F(FloatingPreviewWindow, DraggingSnapsToTheEdgeOnlyWithinReach)
{
    selectArm();
    openOverlay();
    controller->show();
    window.settle();
    const OverlayBounds bounds = overlayState->bounds();
    ASSERT_EQ(bounds.snapDistance, 28) << "a 1200 px window is a desktop";
    // A known start makes the drag exact: were minX 12, the first drag would be 32 - 300 = -268
    // and end at 32. That is 20 px from the edge and inside the reach of 28; the second ends 30 px
    // away, outside it.
    controller->setOffset({300, 300});
    window.settle();

    dragHeader({bounds.minX + 20 - 300, 0});
    EXPECT_NEAR(stored().x(), bounds.minX, 0.01) << "20 px from the edge snaps";
    // The first drag left the panel at the edge, so it goes back to 300 before the second distance
    // applies.
    controller->setOffset({300, 300});
    window.settle();
    dragHeader({bounds.minX + 30 - 300, 0});
    EXPECT_NEAR(stored().x(), bounds.minX + 30, 1.01) << "30 px does not";
    // Height has to stay as it was. The tolerance of about one pixel allows for the rounding of
    // mouse positions, which a snapped x does not need.
    EXPECT_NEAR(stored().y(), 300, 1.01);
}

TEST_F(FloatingPreviewWindow, ALargerSizeNearTheEdgeIsClampedAndSaved)
{
    selectArm();
    openOverlay();
    controller->show();
    window.settle();
    const OverlayBounds medium = overlayState->bounds();
    // Puts the panel in the far corner, where any growth must push it back inside.
    controller->setOffset({medium.maxX, medium.maxY});
    window.settle();

    // The first click opens the choice of sizes; the entry keyed with .2 is the large one.
    ASSERT_TRUE(window.click(QStringLiteral("camera.overlay.size")));
    ASSERT_TRUE(window.click(QStringLiteral("camera.overlay.size.2")));
    EXPECT_EQ(container().read(cameraPreviewOverlayProvider).sizeTier, CameraPreviewOverlaySizeTier::large);
    const OverlayBounds large = overlayState->bounds();
    // A larger panel leaves less room to move, so its furthest x is smaller than before.
    EXPECT_LT(large.maxX, medium.maxX);
    // The shown place is right at once, while the stored one follows later and has to be waited
    // for.
    EXPECT_EQ(QPointF(overlayState->panelX(), overlayState->panelY()), QPointF(large.maxX, large.maxY));
    EXPECT_TRUE(waitOnEventLoop([&] { return stored() == QPointF(large.maxX, large.maxY); }, 5s))
        << "the clamped place is saved after the frame";
}

TEST_F(FloatingPreviewWindow, ATinyWindowPinsThePanelAndAnUnavailableCameraHidesIt)
{
    selectArm();
    openOverlay();
    controller->show();
    controller->setOffset({24, 400});
    // Too low for the panel: it stands at the top limit, and that place is saved.
    ASSERT_TRUE(testing::resizeWindowAndSettle(window.window(), {320, 260}));
    const OverlayBounds bounds = overlayState->bounds();
    // With too little height the range collapses to a single value instead of turning negative, so
    // minY stays a valid lower limit.
    EXPECT_EQ(bounds.maxY, bounds.minY);
    EXPECT_EQ(overlayState->panelY(), bounds.minY);
    // The width is handled separately: x stays at 24 if the narrow window allows it and otherwise
    // moves to the nearer limit.
    EXPECT_EQ(overlayState->panelX(), std::clamp(24.0, bounds.minX, bounds.maxX));
    EXPECT_TRUE(waitOnEventLoop([&] { return stored().y() == bounds.minY; }, 5s));

    // Back to a roomy window first, so that the hiding checked below can come only from the
    // disconnected camera.
    ASSERT_TRUE(testing::resizeWindowAndSettle(window.window(), {1200, 800}));
    selectArm(QStringLiteral("disconnected"));
    window.settle();
    // The user's choice survives: enabled stays true, and only the panel's showing and size
    // change.
    EXPECT_TRUE(container().read(cameraPreviewOverlayProvider).enabled);
    EXPECT_FALSE(overlayState->showing());
    EXPECT_EQ(overlayState->panelWidth(), 0);
    EXPECT_EQ(overlayState->totalHeight(), 0);
    EXPECT_FALSE(named<QQuickItem>("floatingCameraPanel")->isVisible());
}

} // namespace
} // namespace kestrix::test
