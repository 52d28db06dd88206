/*
 * Maps a preview view state and a point in time to display strings, a tone and a colour. The
 * badge, centre message and tone each come from a ladder of checks in which the first match wins,
 * so the order of the rows decides what the user reads when several conditions hold. Status
 * messages are classified by searching them for known fragments. Nothing is stored between calls,
 * so ageing shows only when a caller asks again with a later time.
 */
#include "kestrix_gui_core/screens/camera/camera_preview_presentation.h"

#include "kestrix_gui_core/models/camera/camera_preview_status_texts.h"

namespace kestrix::CameraPreviewPresentation {

namespace texts = CameraPreviewStatusTexts;

namespace {

constexpr qint64 kFrozenAfterMicros = 2'000'000;
constexpr qint64 kJustNowMs = 1200;
constexpr qint64 kSecondsAgoLimitMs = 60'000;

// The badge rows shared by the card and the viewport; they differ only in the last row.
QString badgeOf(const CameraPreviewViewState &view, bool frozen, const QString &liveBadge)
{
    const QString &message = view.statusMessage;
    // Paused comes first, so neither an error message nor an old frame can hide it.
    if (view.paused) {
        return QStringLiteral("已暂停");
    }
    if (!view.hasFrame() && view.starting) {
        return QStringLiteral("准备中");
    }
    // The message rows stand above the frame rows: a reported failure replaces the live badge even
    // while a frame is still held.
    if (message.contains(texts::kFragmentCameraDisconnected)) {
        return QStringLiteral("未启用");
    }
    if (message.contains(texts::kFragmentNotDetected)) {
        return QStringLiteral("未检测到");
    }
    if (message.contains(texts::kFragmentFailed) || message.contains(texts::kFragmentUnable)) {
        return QStringLiteral("暂不可用");
    }
    if (!view.hasFrame() && view.requestInFlight) {
        return QStringLiteral("连接中");
    }
    if (!view.hasFrame()) {
        return QStringLiteral("等待中");
    }
    if (frozen) {
        return QStringLiteral("画面冻结");
    }
    return liveBadge;
}

// Looks the sentence up by the badge text itself, so each literal here must match badgeOf's
// exactly. An unmatched badge falls through to the last sentence, which is how "画面正常" gets its
// own.
QString summaryOf(const QString &badge, const CameraPreviewViewState &view)
{
    if (badge == u"已暂停") {
        return QStringLiteral("当前预览已暂停，重新打开后会继续显示画面。");
    }
    if (badge == u"准备中") {
        return QStringLiteral("正在打开末端画面，第一帧到达后会自动稳定显示。");
    }
    if (badge == u"未启用") {
        return QStringLiteral("这台设备当前没有启用末端相机。");
    }
    if (badge == u"未检测到") {
        return QStringLiteral("暂时还没有检测到末端相机，建议检查相机连接或稍后重试。");
    }
    if (badge == u"暂不可用") {
        return QStringLiteral("当前暂时拿不到末端画面，可以稍后再刷新一次。");
    }
    if (badge == u"连接中") {
        return QStringLiteral("正在尝试获取最新画面，请稍等一下。");
    }
    if (badge == u"等待中") {
        return QStringLiteral("还没有收到画面，通常稍等一下就会出现。");
    }
    if (badge == u"画面冻结") {
        return QStringLiteral("画面暂时停住了，建议检查相机连接或网络状态。");
    }
    Q_UNUSED(view);
    return QStringLiteral("画面正常，可以直接通过小窗或当前页面查看末端视角。");
}

// "暂无更新", the just-now text, whole seconds with their suffix, or the time of day after a minute.
QString ageText(const CameraPreviewViewState &view, const QDateTime &now, const QString &justNow,
                const QString &secondsSuffix)
{
    if (!view.lastFrameReceivedAt) {
        return QStringLiteral("暂无更新");
    }
    const qint64 ageMs = view.lastFrameReceivedAt->msecsTo(now);
    // A frame time ahead of now gives a negative age and also reads as just now.
    if (ageMs < kJustNowMs) {
        return justNow;
    }
    if (ageMs < kSecondsAgoLimitMs) {
        // Integer division drops the fraction: 1,200 ms gives 1 and 59,999 ms gives 59, while
        // 60,000 ms goes on to the time of day.
        return QString::number(ageMs / 1000) + secondsSuffix;
    }
    return view.lastFrameReceivedAt->toLocalTime().time().toString(QStringLiteral("HH:mm:ss"));
}

QString rateText(const CameraPreviewViewState &view)
{
    // An estimate can still be set when the preview is paused or has no frame, and is then left
    // out. Otherwise one decimal is kept: 14.96 reads "15.0 fps".
    if (!view.estimatedFps || !view.hasFrame() || view.paused) {
        return {};
    }
    return QString::number(*view.estimatedFps, 'f', 1) + QStringLiteral(" fps");
}

bool containsAny(const QString &text, std::initializer_list<QString> parts)
{
    return std::any_of(parts.begin(), parts.end(), [&text](const QString &part) { return text.contains(part); });
}

QString centerMessageOf(const CameraPreviewViewState &view)
{
    const QString &message = view.statusMessage;
    if (view.paused) {
        return QStringLiteral("预览已暂停");
    }
    if (!view.hasFrame() && view.starting) {
        return QStringLiteral("正在打开末端画面...");
    }
    // Known causes are tested before the request in flight, so they are named even during a retry.
    // A message that matches no row is returned as it came.
    if (message.contains(texts::kFragmentConnectArmFirst)) {
        return QStringLiteral("请先连接设备");
    }
    if (message.contains(texts::kFragmentCameraDisconnected)) {
        return QStringLiteral("这台设备未启用末端相机");
    }
    if (containsAny(message, {texts::kFragmentNoUsableCamera, texts::kFragmentNoCamera})) {
        return QStringLiteral("暂时没有检测到相机");
    }
    if (containsAny(message, {texts::kFragmentNotReady, texts::kFragmentNoPictureYet, texts::kFragmentPreparing})) {
        return QStringLiteral("正在等待画面...");
    }
    if (!view.hasFrame() && view.requestInFlight) {
        return QStringLiteral("正在准备画面...");
    }
    return message;
}

Tone toneOf(const CameraPreviewViewState &view, bool frozen)
{
    if (view.paused) {
        return Tone::idle;
    }
    if (!view.hasFrame() && view.starting) {
        return Tone::waiting;
    }
    // Frozen already implies a frame and no pause. A matching message warns even with a fresh
    // frame; the camera-disconnected fragment is not in this list, so by itself it raises no
    // warning.
    if (frozen || containsAny(view.statusMessage,
                              {texts::kFragmentNotDetected, texts::kFragmentFailed, texts::kFragmentUnable})) {
        return Tone::warning;
    }
    if (!view.hasFrame()) {
        return Tone::waiting;
    }
    return Tone::live;
}

} // namespace

bool isFrozen(const CameraPreviewViewState &view, const QDateTime &now)
{
    if (!view.hasFrame() || !view.lastFrameReceivedAt || view.paused) {
        return false;
    }
    // The age is scaled to microseconds and the comparison is strict: 2,000 ms gives 2,000,000 and
    // is not frozen, 2,001 ms is.
    return view.lastFrameReceivedAt->msecsTo(now) * 1000 > kFrozenAfterMicros;
}

CardTexts cardTexts(const CameraPreviewViewState &view, const CameraPreviewOverlayState &overlay,
                    const QDateTime &now)
{
    CardTexts card;
    card.badge = badgeOf(view, isFrozen(view, now), QStringLiteral("画面正常"));
    // Needs the badge set just above, since the summary is chosen by it.
    card.summary = summaryOf(card.badge, view);
    card.lastUpdate = ageText(view, now, QStringLiteral("刚刚更新"), QStringLiteral(" 秒前"));
    card.rate = rateText(view);
    card.windowText = overlay.showing()  ? QStringLiteral("小窗显示中")
                      : overlay.enabled ? QStringLiteral("离开本页后显示小窗")
                                        : QStringLiteral("小窗已关闭");
    if (view.paused || containsAny(view.statusMessage, {texts::kFragmentCameraDisconnected,
                                                        texts::kFragmentConnectArmFirst, texts::kFragmentNotDetected})) {
        card.hint = view.statusMessage;
    }
    return card;
}

ViewportTexts viewportTexts(const CameraPreviewViewState &view, const QDateTime &now, bool compact)
{
    const bool frozen = isFrozen(view, now);
    ViewportTexts viewport;
    viewport.badge = badgeOf(view, frozen, QStringLiteral("实时"));
    viewport.tone = toneOf(view, frozen);
    viewport.freshness = ageText(view, now, compact ? QStringLiteral("刚刚") : QStringLiteral("刚刚更新"),
                                 QStringLiteral("s 前"));
    viewport.rate = compact ? QString() : rateText(view);
    viewport.centerMessage = centerMessageOf(view);
    // Does not look at hasFrame: it is also true when a request runs behind a visible picture.
    viewport.spinner = view.starting || view.requestInFlight;
    viewport.title = view.hasFrame() ? QStringLiteral("实时画面") : QStringLiteral("末端画面");
    return viewport;
}

QColor toneColor(Tone tone)
{
    // Without a default label, compilers can warn when a new Tone has no case. live leaves the
    // switch and takes the final return, which gives every path a value.
    switch (tone) {
    case Tone::idle:
        return QColor(0xBD, 0xBD, 0xBD);
    case Tone::waiting:
        return QColor(255, 255, 255, 0xB3);
    case Tone::warning:
        return QColor(0xFF, 0xAB, 0x40);
    case Tone::live:
        break;
    }
    return QColor(0x18, 0xFF, 0xFF);
}

} // namespace kestrix::CameraPreviewPresentation
