// The status bar's camera chip fed by the camera preview and the floating preview, on a clock the
// test steps.
#include "kestrix_gui_core/shell/global_status_bar_state.h"

#include "kestrix_gui_core/providers/camera_preview_providers.h"
#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "support/manual_clock.h"
#include "support/robot_state_fixture.h"
#include "support/scripted_link.h"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kestrix;
using namespace kestrix::testing;
using namespace std::chrono_literals;

namespace {

// Builds the left arm's connection with the given camera settings by copying the fields of a
// standard one, changing two of them and constructing a new connection.
ArmConnection armWithCamera(CameraConnectionMode mode, std::optional<QString> cameraId)
{
    ArmConnection::Fields fields =
        makeArmConnection(ArmSlot::left, QStringLiteral("arm-left"), QStringLiteral("SN-L")).fields();
    fields.cameraConnectionMode = mode;
    fields.cameraId = std::move(cameraId);
    return ArmConnection(fields);
}

// The members are public because the table rows and the case list call them from lambdas outside
// the class.
class CameraChipTest : public ::testing::Test {
public:
    ~CameraChipTest() override
    {
        // The bar was built on the container and the clock, so it goes before both. The posted
        // deletions are then delivered while the clock and the link still exist.
        bar.reset();
        container.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The defaults describe an arm with an available camera. Passing disconnected, or no camera
    // id, makes the camera unavailable.
    void connectArm(CameraConnectionMode mode = CameraConnectionMode::autoDetect,
                    std::optional<QString> cameraId = QStringLiteral("cam-0"))
    {
        publishArm(*container, armWithCamera(mode, std::move(cameraId)), &link);
    }

    // Reads the chip list anew on each call, so a test sees the present state. Without a camera
    // chip the map is empty, which makes value() an empty string and colour() an invalid colour.
    QVariantMap camera() const
    {
        for (const QVariant &chip : bar->chips()) {
            if (chip.toMap().value("id").toString() == u"camera") {
                return chip.toMap();
            }
        }
        return {};
    }

    QString value() const { return camera().value("value").toString(); }
    QColor colour() const { return camera().value("color").value<QColor>(); }

    // A picture that arrived `ago` before the clock's present.
    CameraPreviewViewState pictureFrom(std::chrono::milliseconds ago) const
    {
        CameraPreviewViewState preview;
        preview.frameBytes = QByteArray("\xFF\xD8\xFF\xD9", 4);
        // addMSecs() takes a signed number, so the age is negated: 2100 ms gives a time 2.1 s
        // before the clock's present.
        preview.lastFrameReceivedAt = clock.now().addMSecs(-ago.count());
        preview.statusMessage = QStringLiteral("末端画面已连接");
        return preview;
    }

    // Declared ahead of the container and the bar, since the bar takes the clock when it is built
    // and the clock must outlive it.
    ManualClock clock;
    ScriptedLink link;
    std::unique_ptr<ProviderContainer> container = std::make_unique<ProviderContainer>();
    std::unique_ptr<GlobalStatusBarState> bar = std::make_unique<GlobalStatusBarState>(*container, clock);
};

// One state of the two previews and what the chip reads.
struct CameraRow {
    const char *name;
    // A function and not a finished state, because a picture's arrival time depends on the clock
    // of the fixture, which does not exist yet when the table is built.
    std::function<CameraPreviewViewState(const CameraChipTest &)> preview;
    CameraPreviewOverlayState floating;
    const char16_t *value;
    QColor colour;
};

// GoogleTest finds this overload through the row's namespace and prints the name in place of the
// raw bytes of the struct.
void PrintTo(const CameraRow &row, std::ostream *out)
{
    *out << row.name;
}

// A preview without any picture, so the chip has only the status text and the request flag to go
// by.
CameraPreviewViewState withStatus(const char16_t *text, bool inFlight = false)
{
    CameraPreviewViewState preview;
    preview.statusMessage = QString::fromUtf16(text);
    preview.requestInFlight = inFlight;
    return preview;
}

// Gives the parameterised rows the same fixture as the single tests.
class CameraChipRows : public CameraChipTest, public ::testing::WithParamInterface<CameraRow> {};

} // namespace

TEST_P(CameraChipRows, ReadsEachPreviewStateAsItsTextAndColour)
{
    // An available camera is needed first; without one the chip would read "未启用" whatever the
    // preview holds.
    connectArm();
    const CameraRow &row = GetParam();
    container->set(cameraPreviewControllerProvider, row.preview(*this));
    container->set(cameraPreviewOverlayProvider, row.floating);
    EXPECT_EQ(value(), QString::fromUtf16(row.value));
    EXPECT_EQ(colour(), row.colour);
}

// The rows cover pause, start, picture age, floating preview, status text and a pending request.
// The age limit is pinned from both sides: 2000 ms still reads live and 2100 ms reads frozen. The
// last lambda turns each name into part of the test's name, so names must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Previews, CameraChipRows,
    ::testing::Values(
        CameraRow{"NothingYetIsWaiting", [](const auto &) { return CameraPreviewViewState{}; }, {}, u"待连接",
                  ShellColors::kNeutral},
        CameraRow{"PausedWhateverTheAge",
                  [](const CameraChipTest &test) {
                      // The picture is far past the two-second limit, so reading "已暂停" shows that
                      // pause is considered before age.
                      CameraPreviewViewState preview = test.pictureFrom(60s);
                      preview.paused = true;
                      return preview;
                  },
                  {}, u"已暂停", ShellColors::kNeutral},
        CameraRow{"Starting",
                  [](const auto &) {
                      CameraPreviewViewState preview;
                      preview.starting = true;
                      return preview;
                  },
                  {}, u"准备中", ShellColors::kNeutral},
        CameraRow{"PictureTwoSecondsOldIsLive", [](const CameraChipTest &test) { return test.pictureFrom(2000ms); }, {},
                  u"实时中", ShellColors::kCyanAccent},
        CameraRow{"PictureOverTwoSecondsOldIsFrozen",
                  [](const CameraChipTest &test) { return test.pictureFrom(2100ms); }, {}, u"画面冻结",
                  ShellColors::kOrangeAccent},
        CameraRow{"FloatingPreviewWithItsCamera", [](const CameraChipTest &test) { return test.pictureFrom(100ms); },
                  CameraPreviewOverlayState{true, true}, u"小窗中", ShellColors::kCyanAccent},
        CameraRow{"FloatingPreviewWithoutCameraIsLive",
                  [](const CameraChipTest &test) { return test.pictureFrom(100ms); },
                  CameraPreviewOverlayState{true, false}, u"实时中", ShellColors::kCyanAccent},
        CameraRow{"NoEndCamera", [](const auto &) { return withStatus(u"当前设备配置为未连接末端相机"); }, {},
                  u"未启用", ShellColors::kNeutral},
        CameraRow{"NothingDetected", [](const auto &) { return withStatus(u"当前没有检测到可用末端相机"); }, {},
                  u"未检测到", ShellColors::kOrangeAccent},
        CameraRow{"PreparingFailed", [](const auto &) { return withStatus(u"准备末端画面失败，请稍后重试"); }, {},
                  u"暂不可用", ShellColors::kOrangeAccent},
        CameraRow{"CannotFetch", [](const auto &) { return withStatus(u"暂时无法获取末端画面，请稍后重试"); }, {},
                  u"暂不可用", ShellColors::kOrangeAccent},
        CameraRow{"OpeningAndDetecting", [](const auto &) { return withStatus(u"正在打开末端画面并检测相机..."); },
                  {}, u"准备中", ShellColors::kNeutral},
        CameraRow{"RequestInFlight", [](const auto &) { return withStatus(u"", true); }, {}, u"连接中",
                  ShellColors::kOrangeAccent}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CameraChipTest, APictureThatStopsArrivingReadsFrozenOnlyAfterTwoSecondsWithoutAnyProviderChange)
{
    connectArm();
    container->set(cameraPreviewControllerProvider, pictureFrom(0ms));
    ASSERT_EQ(value(), "实时中");
    // Created after the first picture is in place, so the count starts at zero and covers only
    // what the passing of time causes.
    QSignalSpy changed(bar.get(), &GlobalStatusBarState::changed);

    clock.advance(2000ms);
    EXPECT_EQ(value(), "实时中") << "exactly two seconds is still live";
    EXPECT_EQ(changed.count(), 0) << "the age check rebuilds only when the reading changes";
    // The picture is now 2100 ms old. No provider was written since it arrived, so the change can
    // only come from the bar's own timer.
    clock.advance(100ms);
    EXPECT_EQ(value(), "画面冻结");
    EXPECT_EQ(colour(), ShellColors::kOrangeAccent);
    EXPECT_EQ(changed.count(), 1);

    // A new picture makes it live again; pausing stops the age check.
    container->set(cameraPreviewControllerProvider, pictureFrom(0ms));
    EXPECT_EQ(value(), "实时中");
    CameraPreviewViewState paused = pictureFrom(0ms);
    paused.paused = true;
    container->set(cameraPreviewControllerProvider, paused);
    EXPECT_EQ(clock.runningTimers(), 0);
    // Ten seconds would turn a running picture to frozen; a paused one must keep its reading.
    clock.advance(10s);
    EXPECT_EQ(value(), "已暂停");
}

TEST_F(CameraChipTest, WithoutAnAvailableCameraThePreviewIsNotReadAndNoAgeCheckRuns)
{
    // One way for the camera to be unavailable, with the icon that tells it apart; the text and
    // colour are the same for all of them.
    struct Case {
        const char *name;
        std::function<void(CameraChipTest &)> setUp;
        const char *icon;
    };
    const Case cases[] = {
        {"NoArmConnected", [](CameraChipTest &) {}, "videocam"},
        {"CameraSwitchedOff",
         [](CameraChipTest &test) { test.connectArm(CameraConnectionMode::disconnected, QStringLiteral("cam-0")); },
         "videocam_off"},
        {"NoCameraId", [](CameraChipTest &test) { test.connectArm(CameraConnectionMode::connected, std::nullopt); },
         "videocam"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The old bar must go before the container it was built on is replaced. A fresh pair for
        // each case keeps the previous arm and preview from leaking in.
        bar.reset();
        container = std::make_unique<ProviderContainer>();
        bar = std::make_unique<GlobalStatusBarState>(*container, clock);
        c.setUp(*this);
        // A fresh picture and a floating preview with its camera would read "小窗中" if the preview
        // were consulted, so "未启用" shows that availability decides first.
        container->set(cameraPreviewControllerProvider, pictureFrom(0ms));
        container->set(cameraPreviewOverlayProvider, CameraPreviewOverlayState{true, true});
        EXPECT_EQ(value(), "未启用");
        EXPECT_EQ(colour(), ShellColors::kNeutral);
        EXPECT_EQ(camera().value("icon").toString(), c.icon);
        EXPECT_EQ(camera().value("valueKey").toString(), "shell.status.camera");
        // The clock is shared by the cases, so this also shows that the bars already destroyed
        // left no timer behind.
        EXPECT_EQ(clock.runningTimers(), 0);
    }
}
