/*
 * Checks the text and colour that the status chips show for connection, latency, speed and camera,
 * as tables of rows run through one parameterized test. A row calls the summary function while it
 * is being built, so the test body merely compares the result with the expected text and colour.
 * The camera rows start from a common set of inputs with a fixed clock, which makes picture ages
 * exact and independent of when the test runs. A separate test pins the width limit of the device
 * value at its thresholds.
 */
#include "kestrix_gui_core/shell/shell_summary.h"

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

// name becomes part of the GoogleTest name, so it may hold only letters and digits and must be
// unique within its suite. level points to a string literal and needs no ownership.
struct SummaryRow {
    const char *name;
    ShellSummary actual;
    const char16_t *level;
    QColor color;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name on failure instead
// of the raw bytes of the struct.
void PrintTo(const SummaryRow &row, std::ostream *out)
{
    *out << row.name;
}

class StatusChipSummaryTest : public ::testing::TestWithParam<SummaryRow> {};

// The adjustment runs last, so it can override the defaults and can read now to place a picture in
// time.
CameraPreviewInputs camera(const std::function<void(CameraPreviewInputs &)> &adjust)
{
    CameraPreviewInputs inputs;
    inputs.cameraAvailable = true;
    inputs.now = QDateTime(QDate(2026, 1, 5), QTime(9, 0, 10));
    adjust(inputs);
    return inputs;
}

// The arrival time is counted back from the fixed clock: an age of 2000 ms puts it at 09:00:08
// against a now of 09:00:10.
CameraPreviewInputs pictureAged(qint64 ms)
{
    return camera([ms](CameraPreviewInputs &in) {
        in.hasPicture = true;
        in.pictureArrivedAt = in.now.addMSecs(-ms);
    });
}

// The latency rows need an address to be present; without one the summary reports 未检测 whatever was
// measured.
const QString kAddress = QStringLiteral("10.0.0.5");

} // namespace

TEST_P(StatusChipSummaryTest, ShowsTheTextAndColourOfEachState)
{
    EXPECT_EQ(GetParam().actual.level, QString::fromUtf16(GetParam().level));
    EXPECT_EQ(GetParam().actual.color, GetParam().color);
}

// The number of decimals follows the rate before rounding: 9.96 is below ten, so it keeps one
// decimal and reads 10.0Hz, while 12.4 reads 12Hz. A positive rate also outranks the status text,
// so 状态超时 with data arriving still shows as connected. At rate 0 the status text decides.
INSTANTIATE_TEST_SUITE_P(Connection, StatusChipSummaryTest,
                         ::testing::Values(SummaryRow{"RateBelowTenHasOneDecimal", connectionSummary("状态超时", 9.96),
                                                      u"已连接 · 10.0Hz", ShellColors::kCyanAccent},
                                           SummaryRow{"RateFromTenHasNone", connectionSummary("已连接", 12.4),
                                                      u"已连接 · 12Hz", ShellColors::kCyanAccent},
                                           SummaryRow{"NoRateShowsConnected", connectionSummary("已连接", 0), u"已连接",
                                                      ShellColors::kCyanAccent},
                                           SummaryRow{"NoRateShowsOtherStatusNeutral",
                                                      connectionSummary("状态同步中", 0), u"状态同步中",
                                                      ShellColors::kNeutral}),
                         [](const auto &info) { return std::string(info.param.name); });

// The rows sit on the edges of the bands: 49 is the last very stable value and 50 the first stable
// one, 199 is still stable and 200 is fair, and 500 is unstable. The colour is taken from the
// latency record itself, except without an address, where the 40 ms reading is ignored and the
// chip is neutral. An empty record reads as still measuring.
INSTANTIATE_TEST_SUITE_P(
    Latency, StatusChipSummaryTest,
    ::testing::Values(SummaryRow{"NoAddress", latencySummary(std::nullopt, RobotLatency::fromMilliseconds(40)),
                                 u"未检测", ShellColors::kNeutral},
                      SummaryRow{"Measuring", latencySummary(kAddress, RobotLatency::measuring()), u"检测中",
                                 RobotLatency::measuring().color},
                      SummaryRow{"Ms49", latencySummary(kAddress, RobotLatency::fromMilliseconds(49)),
                                 u"非常稳定 · 49ms", RobotLatency::fromMilliseconds(49).color},
                      SummaryRow{"Ms50", latencySummary(kAddress, RobotLatency::fromMilliseconds(50)), u"稳定 · 50ms",
                                 RobotLatency::fromMilliseconds(50).color},
                      SummaryRow{"Ms199", latencySummary(kAddress, RobotLatency::fromMilliseconds(199)),
                                 u"稳定 · 199ms", RobotLatency::fromMilliseconds(199).color},
                      SummaryRow{"Ms200", latencySummary(kAddress, RobotLatency::fromMilliseconds(200)),
                                 u"一般 · 200ms", RobotLatency::fromMilliseconds(200).color},
                      SummaryRow{"Ms500", latencySummary(kAddress, RobotLatency::fromMilliseconds(500)),
                                 u"不稳定 · 500ms", RobotLatency::fromMilliseconds(500).color},
                      SummaryRow{"EmptyRecord", latencySummary(kAddress, RobotLatency{}), u"检测中",
                                 ShellColors::kNeutral}),
    [](const auto &info) { return std::string(info.param.name); });

// An unrecognised mode falls back to the normal text and colour rather than showing the raw value.
INSTANTIATE_TEST_SUITE_P(
    Speed, StatusChipSummaryTest,
    ::testing::Values(SummaryRow{"Sport", speedSummary("sport"), u"运动", ShellColors::kOrangeAccent},
                      SummaryRow{"Safe", speedSummary("safe"), u"安全", ShellColors::kGreenAccent},
                      SummaryRow{"Normal", speedSummary("normal"), u"普通", ShellColors::kLightBlueAccent},
                      SummaryRow{"Unknown", speedSummary("turbo"), u"普通", ShellColors::kLightBlueAccent}),
    [](const auto &info) { return std::string(info.param.name); });

// Several inputs can hold at once, so these rows also fix which one wins. A picture exactly 2000
// ms old is still live and one of 2100 ms is frozen.
INSTANTIATE_TEST_SUITE_P(
    Camera, StatusChipSummaryTest,
    ::testing::Values(
        SummaryRow{"NotAvailable", cameraSummary(CameraPreviewInputs{}), u"未启用", ShellColors::kNeutral},
        SummaryRow{"PausedWhateverTheAge", cameraSummary(camera([](CameraPreviewInputs &in) {
                       // The picture is 30 s old and would count as frozen, but the pause takes
                       // precedence.
                       in.paused = true;
                       in.hasPicture = true;
                       in.pictureArrivedAt = in.now.addSecs(-30);
                   })),
                   u"已暂停", ShellColors::kNeutral},
        SummaryRow{"Starting", cameraSummary(camera([](CameraPreviewInputs &in) { in.starting = true; })), u"准备中",
                   ShellColors::kNeutral},
        SummaryRow{"PictureTwoSecondsOld", cameraSummary(pictureAged(2000)), u"实时中", ShellColors::kCyanAccent},
        SummaryRow{"PictureFrozen", cameraSummary(pictureAged(2100)), u"画面冻结", ShellColors::kOrangeAccent},
        SummaryRow{"FloatingPreview", cameraSummary(camera([](CameraPreviewInputs &in) {
                       // No arrival time is set here, and the picture is still not reported as
                       // frozen.
                       in.hasPicture = true;
                       in.floatingEnabled = true;
                       in.floatingHasCamera = true;
                   })),
                   u"小窗中", ShellColors::kCyanAccent},
        SummaryRow{"OnCameraTab", cameraSummary(camera([](CameraPreviewInputs &in) {
                       // Same inputs as the floating preview plus the selected tab: the page wins
                       // over the small window.
                       in.hasPicture = true;
                       in.floatingEnabled = true;
                       in.floatingHasCamera = true;
                       in.cameraTabSelected = true;
                   })),
                   u"页面中", ShellColors::kCyanAccent},
        SummaryRow{"NoEndCamera",
                   cameraSummary(camera([](CameraPreviewInputs &in) { in.statusText = "未连接末端相机"; })), u"未启用",
                   ShellColors::kNeutral},
        SummaryRow{"NoneDetected",
                   cameraSummary(camera([](CameraPreviewInputs &in) { in.statusText = "当前没有检测到可用末端相机"; })),
                   u"未检测到", ShellColors::kOrangeAccent},
        SummaryRow{"CannotFetch", cameraSummary(camera([](CameraPreviewInputs &in) {
                       in.statusText = "暂时无法获取末端画面，请稍后重试";
                   })),
                   u"暂不可用", ShellColors::kOrangeAccent},
        SummaryRow{"Failed", cameraSummary(camera([](CameraPreviewInputs &in) { in.statusText = "打开失败"; })),
                   u"暂不可用", ShellColors::kOrangeAccent},
        SummaryRow{"Detecting", cameraSummary(camera([](CameraPreviewInputs &in) {
                       in.statusText = "正在打开末端画面并检测相机...";
                   })),
                   u"准备中", ShellColors::kNeutral},
        SummaryRow{"RequestInFlight", cameraSummary(camera([](CameraPreviewInputs &in) { in.requestInFlight = true; })),
                   u"连接中", ShellColors::kOrangeAccent},
        SummaryRow{"Idle", cameraSummary(camera([](CameraPreviewInputs &) {})), u"待连接", ShellColors::kNeutral}),
    [](const auto &info) { return std::string(info.param.name); });

// The values fit two rules that switch at 1220. Below it the limit is 40% of the width, held
// between 140 and 320: 700 gives 280, 1219 would give 487.6 and is cut to 320, and 300 would give
// 120 and is raised to 140. From 1220 on it is 18%, at most 220: 1220 gives 219.6 and 2400 would
// give 432.
TEST(StatusBarDeviceValue, IsLimitedByTheWindowWidth)
{
    EXPECT_DOUBLE_EQ(deviceValueMaxWidth(700), 280);
    EXPECT_DOUBLE_EQ(deviceValueMaxWidth(1219), 320);
    EXPECT_DOUBLE_EQ(deviceValueMaxWidth(1220), 219.6);
    EXPECT_DOUBLE_EQ(deviceValueMaxWidth(300), 140);
    EXPECT_DOUBLE_EQ(deviceValueMaxWidth(2400), 220);
}
