/*
 * Runs a CameraPreviewController through whole scenarios against a loopback camera runtime and a
 * loopback gateway. A test writes the selected robot into the provider container, opens the
 * controller, then makes it watched; from there start and stop commands reach the gateway while
 * frames are polled from the runtime over HTTP. Controller time comes from a manual clock, whereas
 * the waits for network answers run on the real event loop. Results are read from the view state,
 * the gateway's command log and the per-camera count of frame requests.
 */
#include "kestrix_gui_core/services/camera/camera_preview_controller.h"

#include "kestrix_gui_core/models/camera/camera_preview_exception.h"
#include "kestrix_gui_core/models/camera/camera_preview_status_texts.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"

#include "camera_test_peers.h"
#include "support/event_loop_wait.h"
#include "support/manual_clock.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <stdexcept>

namespace kestrix::test {
namespace {

using Reply = LoopbackHttpServer::Reply;
using testing::FakeControlCommandScript;
using testing::ManualClock;
using testing::waitOnEventLoop;
namespace texts = CameraPreviewStatusTexts;

const QString kOtherCamera = QStringLiteral("wrist-1");

// GoogleTest builds a new fixture for each test, so request counts, command log and clock start
// afresh. Within one test they accumulate, which is why expectations use running totals.
class CameraPreviewTimeline : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both cameras report ready, so tests differ in their frame answers alone. The handler
        // reads frameReply when a request comes in, so assigning that field changes later answers
        // without installing a new handler.
        for (const QString &camera : {kCameraId, kOtherCamera}) {
            runtime.replyJson(FakeCameraRuntime::previewHealthPath(camera), {{"ok", true}, {"status", "ready"}});
            runtime.server().setHandler(FakeCameraRuntime::previewFramePath(camera),
                                        [this](const LoopbackHttpServer::Request &) { return frameReply; });
        }
    }

    // The mode shapes the expected texts: "auto" opens with kOpeningAutoDetect, "connected" with
    // kOpening, and "disconnected" shows kCameraDisconnected without any start. Calling this while
    // a controller is open switches the arm under it.
    void select(const QString &cameraId, const QString &mode = QStringLiteral("auto"))
    {
        OrderedTextMap record;
        record.set(QStringLiteral("ip"), FakeCameraRuntime::host());
        record.set(QStringLiteral("serial"), kSerial);
        record.set(QStringLiteral("camera_id"), cameraId);
        record.set(QStringLiteral("camera_connection_mode"), mode);
        container.set(selectedRobotProvider, std::optional<OrderedTextMap>(record));
    }

    // The controller once its first synchronisation (right after construction) has run.
    CameraPreviewController &open(CameraPreviewController::Timings timings = CameraPreviewController::Timings())
    {
        // The new controller is built before the assignment destroys an old one, so a test that
        // opens twice must reset preview first if the two may not overlap.
        preview = std::make_unique<CameraPreviewController>(container, service, clock, timings);
        QCoreApplication::processEvents(); // the first synchronisation is queued behind the construction
        return *preview;
    }

    // Dereferences preview, so it is valid only between open() and a reset.
    const CameraPreviewViewState &state() const { return preview->state(); }

    // "start_camera_preview wrist-0", … in the order the gateway received them.
    QStringList commands() const
    {
        QStringList seen;
        for (const QString &frame : gateway->gatewayFirstFrames()) {
            const QJsonObject command = QJsonDocument::fromJson(frame.toUtf8()).object();
            seen << command.value("type").toString() + " " + command.value("camera_id").toString();
        }
        return seen;
    }

    qsizetype frameRequests(const QString &camera = kCameraId)
    {
        return runtime.server().requestsFor(FakeCameraRuntime::previewFramePath(camera)).size();
    }

    // Waits for the frame request number `count` to have been answered and handled.
    bool answered(qsizetype count, const QString &camera = kCameraId)
    {
        // Both conditions are needed: the server counts a request before the controller has
        // handled its answer, and requestInFlight is also false before a request has gone out. The
        // count is a total since the test began, not an increment.
        return waitOnEventLoop([&] { return frameRequests(camera) >= count && !state().requestInFlight; }, 5s);
    }

    // One tick of the frame loop and its answer.
    bool tick(std::chrono::milliseconds step = 33ms)
    {
        // The total is read before the clock moves, because advancing may send the request at once
        // and the wait would then expect one too many. Counts kCameraId requests only.
        const qsizetype before = frameRequests();
        clock.advance(step);
        return answered(before + 1);
    }

    // Order matters here: service takes its ports from runtime and gateway, so it must follow
    // them, and preview comes after the clock, container and service it is given, so it is
    // destroyed before them.
    ManualClock clock;
    FakeCameraRuntime runtime;
    std::unique_ptr<testing::FakeController> gateway = startLoopbackController();
    ProviderContainer container;
    std::shared_ptr<CameraPreviewService> service = previewService(runtime.port(), gateway->gatewayPort());
    std::unique_ptr<CameraPreviewController> preview;
    // No picture by default; a test that wants frames has to assign a JPEG reply.
    Reply frameReply{.status = 404};
    const QByteArray jpeg = FakeCameraRuntime::makeJpeg();
};

TEST_F(CameraPreviewTimeline, AnUnwatchedArmIsPausedAtOnceWithoutAStart)
{
    select(kCameraId);
    open();
    EXPECT_TRUE(state().paused);
    EXPECT_EQ(state().statusMessage, texts::kPaused);
    // A negative check: the wait has to run its full 200 ms of real time without a command turning
    // up.
    EXPECT_FALSE(waitOnEventLoop([&] { return !commands().isEmpty(); }, 200ms));
}

TEST_F(CameraPreviewTimeline, OpensWaitsOutTheStartupGraceAndShowsTheFirstFrame)
{
    select(kCameraId);
    open();
    preview->setPageVisible(true);
    // The opening state is expected straight after the call, before any answer could have been
    // processed.
    EXPECT_EQ(state().statusMessage, texts::kOpeningAutoDetect);
    EXPECT_TRUE(state().starting);
    EXPECT_FALSE(state().paused);

    ASSERT_TRUE(answered(1));
    EXPECT_EQ(commands(), QStringList{"start_camera_preview wrist-0"});
    EXPECT_EQ(state().statusMessage, texts::kOpeningAutoDetect) << "a 404 within the grace keeps opening";
    EXPECT_TRUE(state().starting);
    // The manual clock has not moved since opening, so these ticks land at 1900 ms and 2100 ms.
    // The 404 still counts as opening at the first and as no camera at the second, which places
    // the end of the grace between them.
    ASSERT_TRUE(tick(1900ms));
    EXPECT_EQ(state().statusMessage, texts::kOpeningAutoDetect);
    ASSERT_TRUE(tick(200ms));
    EXPECT_EQ(state().statusMessage, texts::kNoCameraDetected);
    EXPECT_FALSE(state().starting);

    frameReply = FakeCameraRuntime::jpegReply(jpeg);
    ASSERT_TRUE(tick());
    EXPECT_EQ(state().statusMessage, texts::kConnected);
    EXPECT_EQ(state().frameBytes, jpeg);
    // Exact equality works because the manual clock stands still while the answer travels.
    EXPECT_EQ(state().lastFrameReceivedAt, clock.now());
    EXPECT_FALSE(state().starting);
}

TEST_F(CameraPreviewTimeline, AShortAbsenceSendsNothingALongOneStopsExactlyOnce)
{
    select(kCameraId, QStringLiteral("connected"));
    open();
    frameReply = FakeCameraRuntime::jpegReply(jpeg);
    preview->setPageVisible(true);
    ASSERT_TRUE(answered(1));
    ASSERT_TRUE(tick());

    preview->setPageVisible(false);
    EXPECT_TRUE(state().paused);
    EXPECT_EQ(state().statusMessage, texts::kPaused);
    EXPECT_EQ(state().frameBytes, jpeg) << "the last frame stays while paused";
    // Baseline for showing that the 5 s away cause no polling, and for waiting on the first
    // request after the return.
    const qsizetype requestsWhileAway = frameRequests();
    clock.advance(5s);
    preview->setPageVisible(true);
    // The text goes back to opening although the old picture is still held; it takes a new frame
    // to read as connected again. No second start is sent, since the runtime was never stopped.
    EXPECT_EQ(state().statusMessage, texts::kOpening);
    EXPECT_EQ(frameRequests(), requestsWhileAway) << "no frame polled while nobody watched";
    ASSERT_TRUE(answered(requestsWhileAway + 1));
    EXPECT_EQ(state().statusMessage, texts::kConnected);
    EXPECT_EQ(commands(), QStringList{"start_camera_preview wrist-0"});

    preview->setPageVisible(false);
    // The absence limit lies above the 5 s tried before and is passed by 12001 ms. Crossing it
    // sends the stop and clears picture, rate and frame time, while the state stays paused.
    clock.advance(12001ms);
    ASSERT_TRUE(waitOnEventLoop([&] { return !state().hasFrame(); }, 5s));
    EXPECT_EQ(commands(), (QStringList{"start_camera_preview wrist-0", "stop_camera_preview wrist-0"}));
    EXPECT_FALSE(state().estimatedFps.has_value());
    EXPECT_FALSE(state().lastFrameReceivedAt.has_value());
    EXPECT_TRUE(state().paused);
    // Another 30 s away must not repeat the stop, so the log has to stay at two commands.
    clock.advance(30s);
    EXPECT_FALSE(waitOnEventLoop([&] { return commands().size() > 2; }, 300ms));

    // After a real stop, coming back needs a new start, which is the third command.
    preview->setPageVisible(true);
    ASSERT_TRUE(waitOnEventLoop([&] { return commands().size() == 3; }, 5s));
    EXPECT_EQ(commands().last(), "start_camera_preview wrist-0");
}

TEST_F(CameraPreviewTimeline, SwitchingArmsStopsTheOldRuntimeFirstAndDropsItsLateFrame)
{
    select(kCameraId);
    open();
    frameReply = FakeCameraRuntime::jpegReply(jpeg);
    preview->setPageVisible(true);
    ASSERT_TRUE(answered(1));

    // The 300 ms delay keeps this answer in transit across the switch. The closing 600 ms wait
    // outlasts it, so a late frame that was wrongly accepted would show up there.
    frameReply.headDelay = 300ms; // the old arm's next frame is on its way when the arm changes
    clock.advance(33ms);
    // The request must have reached the server before frameReply is replaced, or it would be
    // answered with the 404 instead of the picture.
    ASSERT_TRUE(waitOnEventLoop([&] { return frameRequests() == 2; }, 5s));
    // Only that answer carries a picture: the new arm's requests, however early they come, get none.
    frameReply = Reply{.status = 404};
    select(kOtherCamera, QStringLiteral("connected"));
    // The switch shows in the state as soon as select() returns, with the old picture already
    // gone; the commands follow later.
    EXPECT_EQ(state().cameraId, kOtherCamera);
    EXPECT_FALSE(state().hasFrame());

    ASSERT_TRUE(waitOnEventLoop([&] { return commands().size() == 3; }, 5s));
    EXPECT_EQ(commands(), (QStringList{"start_camera_preview wrist-0", "stop_camera_preview wrist-0",
                                       "start_camera_preview wrist-1"}));
    // The old frame's answer arrives and is dropped; the new arm shows only its own frames.
    EXPECT_FALSE(waitOnEventLoop([&] { return state().hasFrame(); }, 600ms));
    EXPECT_EQ(state().cameraId, kOtherCamera);
}

TEST_F(CameraPreviewTimeline, AStartAcknowledgedAfterTheSwitchIsStoppedInTheSameAction)
{
    gateway->setReplyFault(QStringLiteral("start_camera_preview"), {.delay = 300ms});
    select(kCameraId);
    open();
    preview->setPageVisible(true);
    // The gateway has received the start but holds its reply for 300 ms, so the switch below
    // happens while that start is unacknowledged.
    ASSERT_TRUE(waitOnEventLoop([&] { return commands().size() == 1; }, 5s));
    select(kOtherCamera, QStringLiteral("connected"));

    ASSERT_TRUE(waitOnEventLoop([&] { return commands().size() == 3; }, 5s));
    EXPECT_EQ(commands(), (QStringList{"start_camera_preview wrist-0", "stop_camera_preview wrist-0",
                                       "start_camera_preview wrist-1"}));
    EXPECT_EQ(state().cameraId, kOtherCamera);
    // Frames still answer 404 and the clock has not moved, so the new arm remains within its
    // startup grace.
    EXPECT_EQ(state().statusMessage, texts::kOpening);
    EXPECT_TRUE(state().starting);
}

TEST_F(CameraPreviewTimeline, AStartRefusedForTheCalibrationSaysSoAndRefreshTriesAgain)
{
    gateway->setControlCommandScript(QStringLiteral("start_camera_preview"),
                                     {FakeControlCommandScript::Answer::Error, {{"reason", "busy_by_calibration"}}});
    select(kCameraId);
    open();
    preview->setPageVisible(true);
    // A refused start ends the starting phase without counting as paused, and the gateway's reason
    // becomes the user-facing text.
    ASSERT_TRUE(waitOnEventLoop([&] { return !state().starting; }, 5s));
    EXPECT_EQ(state().statusMessage, QStringLiteral("手眼标定正在占用末端相机，请先退出标定"));
    EXPECT_FALSE(state().paused);

    // An empty script lifts the refusal, so the start sent by the refresh goes through.
    gateway->setControlCommandScript(QStringLiteral("start_camera_preview"), {});
    frameReply = FakeCameraRuntime::jpegReply(jpeg);
    ASSERT_TRUE(runToOutcome(preview->refreshPreview()).value.has_value());
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(state().statusMessage, texts::kConnected);
    // Two starts with no stop between them: a refused start is not followed by a stop.
    EXPECT_EQ(commands(), (QStringList{"start_camera_preview wrist-0", "start_camera_preview wrist-0"}));
}

TEST_F(CameraPreviewTimeline, FailedFramesAfterAPictureKeepThePicture)
{
    select(kCameraId);
    open();
    frameReply = FakeCameraRuntime::jpegReply(jpeg);
    preview->setPageVisible(true);
    ASSERT_TRUE(answered(1));
    frameReply = Reply{.status = 500, .body = R"({"reason":"camera_lost"})"};
    for (int failure = 0; failure < 3; ++failure) {
        ASSERT_TRUE(tick());
    }
    // One picture plus three failures makes four requests, so polling goes on through errors. The
    // failures span 99 ms of clock time, and the reason in their body does not reach the status
    // text.
    EXPECT_EQ(frameRequests(), 4);
    EXPECT_EQ(state().frameBytes, jpeg);
    EXPECT_EQ(state().statusMessage, texts::kConnected);
}

TEST_F(CameraPreviewTimeline, TheRateIsSmoothedAndPublishedAtMostEveryHalfSecond)
{
    // The cases differ only in how often a rate may be published. Gaps of 40 ms and 20 ms give 25
    // and 50 frames per second, smoothed to 0.7 * 25 + 0.3 * 50 = 32.5. That comes 20 ms after 25
    // was published: too early for the 500 ms interval, just due for the 20 ms one.
    struct Case {
        const char *name;
        std::chrono::milliseconds publishInterval;
        double afterThirdFrame;
    };
    for (const Case &test : {Case{"500 ms: the smoothed 32.5 waits", 500ms, 25.0},
                             Case{"20 ms: the smoothed 32.5 is shown", 20ms, 32.5}}) {
        SCOPED_TRACE(test.name);
        // Each case uses its own camera because request totals are kept per camera path; with a
        // shared one, waiting for the first answer would already be satisfied in the second case.
        select(test.publishInterval == 500ms ? kCameraId : kOtherCamera);
        const QString camera = *container.read(selectedRobotProvider)->get(QStringLiteral("camera_id"));
        // Frames come only when the test asks (refresh), at the times it sets. A controller closes its client
        // when it goes, so each gets its own.
        service = previewService(runtime.port(), gateway->gatewayPort());
        // With an hour between polls, the frame loop cannot add frames of its own in the 560 ms
        // that the clock moves at most per case.
        open({.frameInterval = std::chrono::hours(1), .ratePublishInterval = test.publishInterval});
        frameReply = FakeCameraRuntime::jpegReply(jpeg);
        preview->setPageVisible(true);
        ASSERT_TRUE(answered(1, camera));
        // A rate needs the gap between two frames, so one frame gives none.
        EXPECT_FALSE(state().estimatedFps.has_value());
        clock.advance(40ms);
        ASSERT_TRUE(runToOutcome(preview->refreshPreview()).value.has_value());
        ASSERT_EQ(state().estimatedFps, 25.0);
        clock.advance(20ms);
        ASSERT_TRUE(runToOutcome(preview->refreshPreview()).value.has_value());
        EXPECT_DOUBLE_EQ(state().estimatedFps.value_or(0), test.afterThirdFrame);
        if (test.publishInterval == 500ms) {
            clock.advance(500ms);
            ASSERT_TRUE(runToOutcome(preview->refreshPreview()).value.has_value());
            // The 500 ms gap is a rate of 2, giving 22.75 + 0.6 = 23.35. Smoothing starts from the
            // withheld 32.5, not the displayed 25, so unpublished values still feed the average.
            // Publishing is due because 520 ms have passed since the last one.
            EXPECT_DOUBLE_EQ(state().estimatedFps.value_or(0), 0.7 * 32.5 + 0.3 * 2.0);
        }
        // Ends this controller before the next round changes the selection and replaces the
        // service, so it does not react to either.
        preview.reset();
    }
}

TEST_F(CameraPreviewTimeline, RecoveryAfterCalibrationWithTheFloatingWindowOnStartsWithoutAStop)
{
    select(kCameraId);
    // The enabled floating window counts as watching, so the preview starts without
    // setPageVisible.
    container.set(cameraPreviewOverlayProvider, CameraPreviewOverlayState{.enabled = true, .cameraAvailable = true});
    open();
    frameReply = FakeCameraRuntime::jpegReply(jpeg);
    ASSERT_TRUE(answered(1));
    EXPECT_EQ(state().statusMessage, texts::kConnected);

    // With no further picture available, the cleared frame and the opening state stay visible for
    // the checks after recovery.
    frameReply = Reply{.status = 404};
    ASSERT_TRUE(runToOutcome(preview->recoverAfterCalibrationExit()).value.has_value());
    EXPECT_EQ(commands(), (QStringList{"start_camera_preview wrist-0", "start_camera_preview wrist-0"}));
    EXPECT_FALSE(state().hasFrame());
    EXPECT_TRUE(state().starting);
    EXPECT_EQ(state().statusMessage, texts::kOpeningAutoDetect);
}

TEST_F(CameraPreviewTimeline, NothingStartsACameraConfiguredAsAbsent)
{
    select(kCameraId, QStringLiteral("disconnected"));
    open();
    EXPECT_EQ(state().statusMessage, texts::kCameraDisconnected);
    preview->setPageVisible(true);
    // The refresh completes normally even though it has nothing to start; neither a command nor a
    // frame request may follow.
    ASSERT_TRUE(runToOutcome(preview->refreshPreview()).value.has_value());
    EXPECT_FALSE(waitOnEventLoop([&] { return !commands().isEmpty() || frameRequests() > 0; }, 300ms));
    EXPECT_EQ(state().statusMessage, texts::kCameraDisconnected);
}

TEST(CameraPreviewStartFailure, LinkFailuresReadAsTheGeneralTextOthersPassAsTheyAre)
{
    // Taking the failure by its own type keeps that type in the exception pointer, so the
    // controller can tell the exception classes apart.
    const auto textOf = [](auto failure) {
        return CameraPreviewController::humanizeRuntimeError(std::make_exception_ptr(failure));
    };
    EXPECT_EQ(textOf(CameraPreviewException(QStringLiteral("手眼标定正在占用末端相机，请先退出标定"))),
              QStringLiteral("手眼标定正在占用末端相机，请先退出标定"));
    // The leading "Exception: " and the trailing space are removed; the rest of the message is
    // kept.
    EXPECT_EQ(textOf(FormatException(QStringLiteral("Exception: 末端画面回复缺少 status "))),
              QStringLiteral("末端画面回复缺少 status"));
    // A message of blanks alone would leave the user with nothing to read, so the general text
    // takes its place.
    EXPECT_EQ(textOf(CameraPreviewException(QStringLiteral("  "))), texts::kStartFailed);
    EXPECT_EQ(textOf(std::runtime_error("WebSocket connection timed out")), texts::kStartFailed);
    EXPECT_EQ(textOf(KestrixException(QStringLiteral("无法连接 10.0.0.2:8888"))), texts::kStartFailed);
}

} // namespace
} // namespace kestrix::test
