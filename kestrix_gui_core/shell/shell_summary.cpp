/*
 * Reduces shell state to short label and colour pairs, plus one width limit for the device value.
 * The functions are independent: each takes its inputs as arguments, returns at the first matching
 * case and keeps nothing between calls. Order inside them therefore decides which state wins when
 * several hold at once.
 */
#include "kestrix_gui_core/shell/shell_summary.h"

#include "kestrix_gui_core/models/camera/camera_preview_status_texts.h"
#include "kestrix_gui_core/models/speed_mode.h"

#include <algorithm>
#include <initializer_list>

namespace kestrix {

namespace {

constexpr qint64 kFrozenAfterMs = 2000;
constexpr double kWideWindow = 1220;

bool containsAny(const QString &text, std::initializer_list<QString> parts)
{
    return std::any_of(parts.begin(), parts.end(), [&text](const QString &part) { return text.contains(part); });
}

} // namespace

ShellSummary connectionSummary(const QString &statusText, double stateHz)
{
    if (stateHz > 0) {
        // One decimal below 10, none from there on: 9.5 gives "9.5Hz" and 12.4 gives "12Hz".
        const QString rate = QString::number(stateHz, 'f', stateHz < 10 ? 1 : 0);
        return {QStringLiteral("已连接 · ") + rate + QStringLiteral("Hz"), ShellColors::kCyanAccent};
    }
    // Without a measured rate the given text is shown as it is, and an exact match alone earns the
    // connected colour.
    return {statusText, statusText == u"已连接" ? ShellColors::kCyanAccent : ShellColors::kNeutral};
}

ShellSummary latencySummary(const std::optional<QString> &controllerAddress, const RobotLatency &latency)
{
    if (!controllerAddress || controllerAddress->isEmpty()) {
        return {QStringLiteral("未检测"), ShellColors::kNeutral};
    }
    const QString level = latency.level.isEmpty() ? QStringLiteral("检测中") : latency.level;
    const QColor color = latency.color.isValid() ? latency.color : ShellColors::kNeutral;
    // Zero or less counts as not measured, so only the level is shown.
    if (latency.latency > 0) {
        return {level + QStringLiteral(" · ") + QString::number(latency.latency) + QStringLiteral("ms"), color};
    }
    return {level, color};
}

ShellSummary speedSummary(const QString &speedMode)
{
    if (speedMode == kSpeedModeSport) {
        return {QStringLiteral("运动"), ShellColors::kOrangeAccent};
    }
    if (speedMode == kSpeedModeSafe) {
        return {QStringLiteral("安全"), ShellColors::kGreenAccent};
    }
    // Any mode other than the two tested above ends up here.
    return {QStringLiteral("普通"), ShellColors::kLightBlueAccent};
}

ShellSummary cameraSummary(const CameraPreviewInputs &in)
{
    const ShellSummary idle{QStringLiteral("未启用"), ShellColors::kNeutral};
    if (!in.cameraAvailable) {
        return idle;
    }
    if (in.paused) {
        return {QStringLiteral("已暂停"), ShellColors::kNeutral};
    }
    if (in.starting) {
        return {QStringLiteral("准备中"), ShellColors::kNeutral};
    }
    if (in.hasPicture) {
        // Older than 2000 ms is frozen: 2000 still counts as live, 2001 does not. A picture
        // without an arrival time is never judged frozen.
        if (in.pictureArrivedAt && in.pictureArrivedAt->msecsTo(in.now) > kFrozenAfterMs) {
            return {QStringLiteral("画面冻结"), ShellColors::kOrangeAccent};
        }
        if (in.floatingEnabled && in.floatingHasCamera && !in.cameraTabSelected) {
            return {QStringLiteral("小窗中"), ShellColors::kCyanAccent};
        }
        if (in.cameraTabSelected) {
            return {QStringLiteral("页面中"), ShellColors::kCyanAccent};
        }
        return {QStringLiteral("实时中"), ShellColors::kCyanAccent};
    }
    namespace texts = CameraPreviewStatusTexts;
    // With no picture, the state is read out of the status text by fragment. A text holding both a
    // not-detected and a failed fragment is reported as not detected, because that test runs
    // first.
    const QString &text = in.statusText;
    if (text.contains(texts::kFragmentCameraDisconnected)) {
        return idle;
    }
    if (text.contains(texts::kFragmentNotDetected)) {
        return {QStringLiteral("未检测到"), ShellColors::kOrangeAccent};
    }
    if (containsAny(text, {texts::kFragmentFailed, texts::kFragmentUnable})) {
        return {QStringLiteral("暂不可用"), ShellColors::kOrangeAccent};
    }
    if (containsAny(text, {texts::kFragmentPrepare, texts::kFragmentWaiting, texts::kFragmentDetecting,
                           texts::kFragmentReady})) {
        return {QStringLiteral("准备中"), ShellColors::kNeutral};
    }
    if (in.requestInFlight) {
        return {QStringLiteral("连接中"), ShellColors::kOrangeAccent};
    }
    return {QStringLiteral("待连接"), ShellColors::kNeutral};
}

// Below 1220 the share is 40%: 600 gives 240, while 1000 gives 400 and is cut to 320. From 1220 it
// is 18%, with 1220 giving 219.6 and larger widths soon held at 220.
double deviceValueMaxWidth(double windowWidth)
{
    if (windowWidth < kWideWindow) {
        return std::clamp(windowWidth * 0.40, 140.0, 320.0);
    }
    return std::clamp(windowWidth * 0.18, 140.0, 220.0);
}

} // namespace kestrix
