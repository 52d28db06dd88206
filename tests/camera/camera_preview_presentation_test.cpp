/*
 * Checks the texts and tones that the camera preview screens derive from a view state, the overlay
 * state and a given time. Small builders make view states with or without a frame, and a table
 * runs each through the card form and the full viewport form. Time is passed in as an argument, so
 * every age is exact and nothing waits.
 */
#include "kestrix_gui_core/screens/camera/camera_preview_presentation.h"

#include "kestrix_gui_core/models/camera/camera_preview_status_texts.h"

#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

namespace kestrix::test {
namespace {

namespace texts = CameraPreviewStatusTexts;
using namespace CameraPreviewPresentation;

// All ages count back from this moment. A frame 75 s old was received at 14:29:00, which is the
// very text its row expects.
const QDateTime kNow(QDate(2026, 3, 2), QTime(14, 30, 15));
const QByteArray kJpeg("\xFF\xD8\xFF\xD9", 4);

OrderedTextMap arm(const QString &mode)
{
    OrderedTextMap record;
    record.set(QStringLiteral("ip"), QStringLiteral("10.0.0.2"));
    record.set(QStringLiteral("serial"), QStringLiteral("SN-1"));
    record.set(QStringLiteral("camera_id"), QStringLiteral("wrist-0"));
    record.set(QStringLiteral("camera_connection_mode"), mode);
    return record;
}

// The age is subtracted from kNow, so a larger value means an older frame. The rate of 29.96 shows
// the rounding to one decimal: it appears as 30.0 fps.
CameraPreviewViewState withFrame(qint64 ageMs, bool paused = false)
{
    CameraPreviewViewState view = CameraPreviewViewState::initial(arm(QStringLiteral("auto")));
    view.frameBytes = kJpeg;
    view.lastFrameReceivedAt = kNow.addMSecs(-ageMs);
    view.statusMessage = paused ? texts::kPaused : texts::kConnected;
    view.paused = paused;
    view.estimatedFps = 29.96;
    return view;
}

// Leaves the frame out, so the status message decides the badge and the centre text, together with
// whether a request is running.
CameraPreviewViewState withMessage(const QString &message, bool inFlight = false)
{
    CameraPreviewViewState view = CameraPreviewViewState::initial(arm(QStringLiteral("connected")));
    view.statusMessage = message;
    view.requestInFlight = inFlight;
    return view;
}

struct Row {
    const char *name;
    CameraPreviewViewState view;
    QString cardBadge;
    QString summary;
    QString viewportBadge;
    QString center; // without a frame only
    QString lastUpdate;
    QString freshness;
    QString hint;
    QString rate;
};

TEST(CameraPreviewPresentation, BadgesSummariesAndCentreMessagesFollowTheState)
{
    // Pausing outranks age: the frame of 30.4 s reads as paused, while an unpaused one of 2.1 s
    // already reads as frozen. Ages of 100 and 500 ms count as just now, 2100 ms gives 2 seconds
    // and 30,400 ms gives 30, but 75 s switches to the clock time. The rate appears only for
    // unpaused frames. An unlisted message is passed on as the centre text under the waiting
    // badge, and a running request turns waiting into connecting.
    const QList<Row> rows{
        {"no arm", CameraPreviewViewState::initial(std::nullopt), "等待中", "还没有收到画面，通常稍等一下就会出现。",
         "等待中", "请先连接设备", "暂无更新", "暂无更新", texts::kNoArm, ""},
        {"camera disconnected", CameraPreviewViewState::initial(arm(QStringLiteral("disconnected"))), "未启用",
         "这台设备当前没有启用末端相机。", "未启用", "这台设备未启用末端相机", "暂无更新", "暂无更新",
         texts::kCameraDisconnected, ""},
        {"frozen", withFrame(2100), "画面冻结", "画面暂时停住了，建议检查相机连接或网络状态。", "画面冻结", "",
         "2 秒前", "2s 前", "", "30.0 fps"},
        {"live", withFrame(100), "画面正常", "画面正常，可以直接通过小窗或当前页面查看末端视角。", "实时", "",
         "刚刚更新", "刚刚更新", "", "30.0 fps"},
        {"paused with a frame", withFrame(500, true), "已暂停", "当前预览已暂停，重新打开后会继续显示画面。", "已暂停",
         "", "刚刚更新", "刚刚更新", texts::kPaused, ""},
        {"not ready", withMessage(texts::kNotReady), "等待中", "还没有收到画面，通常稍等一下就会出现。", "等待中",
         "正在等待画面...", "暂无更新", "暂无更新", "", ""},
        {"not ready while a request runs", withMessage(texts::kNotReady, true), "连接中",
         "正在尝试获取最新画面，请稍等一下。", "连接中", "正在等待画面...", "暂无更新", "暂无更新", "", ""},
        {"an unlisted failure text", withMessage(QStringLiteral("手眼标定正在占用末端相机，请先退出标定")), "等待中",
         "还没有收到画面，通常稍等一下就会出现。", "等待中", "手眼标定正在占用末端相机，请先退出标定", "暂无更新",
         "暂无更新", "", ""},
        {"no camera detected", withMessage(texts::kNoCameraDetected), "未检测到",
         "暂时还没有检测到末端相机，建议检查相机连接或稍后重试。", "未检测到", "暂时没有检测到相机", "暂无更新",
         "暂无更新", texts::kNoCameraDetected, ""},
        {"a start failure", withMessage(texts::kStartFailed), "暂不可用",
         "当前暂时拿不到末端画面，可以稍后再刷新一次。", "暂不可用", texts::kStartFailed, "暂无更新", "暂无更新", "",
         ""},
        {"30 s old", withFrame(30'400, true), "已暂停", "当前预览已暂停，重新打开后会继续显示画面。", "已暂停", "",
         "30 秒前", "30s 前", texts::kPaused, ""},
        {"75 s old", withFrame(75'000, true), "已暂停", "当前预览已暂停，重新打开后会继续显示画面。", "已暂停", "",
         "14:29:00", "14:29:00", texts::kPaused, ""},
    };
    // The default overlay is enough here, since the window text that depends on it is checked in
    // the next test.
    const CameraPreviewOverlayState overlay;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const CardTexts card = cardTexts(row.view, overlay, kNow);
        EXPECT_EQ(card.badge, row.cardBadge);
        EXPECT_EQ(card.summary, row.summary);
        EXPECT_EQ(card.lastUpdate, row.lastUpdate);
        EXPECT_EQ(card.hint, row.hint);
        EXPECT_EQ(card.rate, row.rate);
        const ViewportTexts full = viewportTexts(row.view, kNow, false);
        EXPECT_EQ(full.badge, row.viewportBadge);
        EXPECT_EQ(full.freshness, row.freshness);
        EXPECT_EQ(full.rate, row.rate);
        // With a frame present the row's centre text is not compared, so its empty value there
        // makes no claim.
        if (!row.view.hasFrame()) {
            EXPECT_EQ(full.centerMessage, row.center);
        }
        EXPECT_TRUE(viewportTexts(row.view, kNow, true).rate.isEmpty()) << "the compact form never shows the rate";
    }
}

TEST(CameraPreviewPresentation, TheFrozenBadgeIsOrangeAndTheWindowChipFollowsTheOverlay)
{
    // The three tones come from the same frame data: 2100 ms old gives warning, 100 ms gives live,
    // and pausing that same fresh frame gives idle.
    EXPECT_EQ(viewportTexts(withFrame(2100), kNow, false).tone, Tone::warning);
    EXPECT_EQ(viewportTexts(withFrame(100), kNow, false).tone, Tone::live);
    // The compact form has a shorter wording for a fresh frame than the full form.
    EXPECT_EQ(viewportTexts(withFrame(100), kNow, true).freshness, QStringLiteral("刚刚"));
    EXPECT_EQ(viewportTexts(withFrame(100, true), kNow, false).tone, Tone::idle);

    struct Case {
        CameraPreviewOverlayState overlay;
        QString text;
    };
    // Enabled alone is not enough for the showing text. Without an available camera the chip says
    // that the window will appear after leaving the page, and a default state reads as closed.
    for (const Case &test : {Case{{.enabled = true, .cameraAvailable = true}, QStringLiteral("小窗显示中")},
                             Case{{.enabled = true, .cameraAvailable = false}, QStringLiteral("离开本页后显示小窗")},
                             Case{{}, QStringLiteral("小窗已关闭")}}) {
        EXPECT_EQ(cardTexts(withFrame(100), test.overlay, kNow).windowText, test.text);
    }
}

} // namespace
} // namespace kestrix::test
