/*
 * Checks how the layout of the floating camera preview survives between runs: a JSON file holds an
 * offset and a size tier, a storage service reads and writes it, and a controller keeps the live
 * state. The storage tests work on the file directly. The controller tests follow a layout from
 * the file into the state and the provider, and changes back into the file. Restoring and saving
 * both run asynchronously, so those tests pump the event loop until a condition holds or a time
 * limit passes.
 */
#include "kestrix_gui_core/services/camera/camera_preview_overlay_controller.h"
#include "kestrix_gui_core/services/camera/camera_preview_overlay_storage_service.h"

#include "kestrix_gui_core/providers/selected_robot_provider.h"

#include "support/event_loop_wait.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace kestrix::test {
namespace {

using namespace std::chrono_literals;
using Tier = CameraPreviewOverlaySizeTier;
using testing::waitOnEventLoop;

// Expected both from a load that finds no usable offset and from a controller that has not
// restored yet, so the two defaults have to agree.
const QPointF kDefaultOffset{24.0, 120.0};

// Gives each test its own temporary directory, removed with the object. Every call of storage()
// builds a new service, so a value read back after a save has gone through the file and not
// through memory kept in one service.
class OverlaySettingsFolder {
public:
    QString path() const { return _dir.path() + QStringLiteral("/kestrix_gui/camera_preview_overlay.json"); }
    std::shared_ptr<CameraPreviewOverlayStorageService> storage() const
    {
        // The lambda keeps its own copy of the directory path, so the service holds no reference
        // to this object.
        return std::make_shared<CameraPreviewOverlayStorageService>([dir = _dir.path()] { return dir; });
    }
    void write(const QByteArray &bytes) const
    {
        storage()->storageFilePath(); // creates the folder
        QFile file(path());
        // A failed ASSERT in this void helper ends only the helper. The calling test carries on,
        // and would then fail on the layout it reads.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QByteArray read() const
    {
        QFile file(path());
        // A missing file reads as empty bytes, which lets a test poll the content before the first
        // write has happened.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool exists() const { return QFileInfo::exists(path()); }
    QDateTime modified() const { return QFileInfo(path()).lastModified(); }

private:
    QTemporaryDir _dir;
};

CameraPreviewOverlayLayoutState load(const OverlaySettingsFolder &folder)
{
    const auto outcome = runToOutcome(folder.storage()->loadState());
    EXPECT_TRUE(outcome.value.has_value());
    // The offset of -1, -1 equals no expected layout, so a load that fails cannot pass for one
    // that returned the defaults.
    return outcome.value.value_or(CameraPreviewOverlayLayoutState{{-1, -1}, Tier::small});
}

TEST(CameraPreviewOverlayStorage, ReadsWhatItCanAndFallsBackToTheDefaultOnAnythingElse)
{
    struct Case {
        const char *name;
        std::optional<QByteArray> file; // none: no file at all
        QPointF offset;
        Tier tier;
    };
    // Valid JSON apart from its size: the padding alone is 1,048,576 bytes, so the whole text
    // exceeds 1 MiB. Getting the defaults instead of 1, 2 and large shows that the size alone
    // rules the file out.
    const QByteArray huge = "{\"offset\":{\"dx\":1,\"dy\":2},\"sizeTier\":\"large\",\"pad\":\"" +
                            QByteArray(1'048'576, 'x') + "\"}";
    // Offset and tier are judged separately. With dx "left" the whole offset falls back, dy 200
    // included, while the tier stays small. An offset counts only when both parts are finite
    // numbers or texts of such numbers, and tier names must match in case. A root that is no
    // object gives both defaults.
    const QList<Case> cases{
        {"no file", std::nullopt, kDefaultOffset, Tier::medium},
        {"dx as text, dy as number, large", R"({"offset":{"dx":"36.5","dy":200},"sizeTier":"large"})",
         {36.5, 200}, Tier::large},
        {"dx text that is no number keeps the tier", R"({"offset":{"dx":"left","dy":200},"sizeTier":"small"})",
         kDefaultOffset, Tier::small},
        {"tier in capitals is medium", R"({"offset":{"dx":40,"dy":50},"sizeTier":"LARGE"})", {40, 50}, Tier::medium},
        {"infinity as text", R"({"offset":{"dx":"Infinity","dy":50},"sizeTier":"small"})", kDefaultOffset,
         Tier::small},
        {"huge exponent", R"({"offset":{"dx":"1e999","dy":50}})", kDefaultOffset, Tier::medium},
        {"missing dy", R"({"offset":{"dx":40}})", kDefaultOffset, Tier::medium},
        {"offset not an object", R"({"offset":[40,50],"sizeTier":"large"})", kDefaultOffset, Tier::large},
        {"not JSON", "offset: 40, 50", kDefaultOffset, Tier::medium},
        {"JSON array", R"([{"offset":{"dx":40,"dy":50}}])", kDefaultOffset, Tier::medium},
        {"empty", "", kDefaultOffset, Tier::medium},
        {"blank", " \n\t ", kDefaultOffset, Tier::medium},
        {"over 1 MiB", huge, kDefaultOffset, Tier::medium},
    };
    for (const Case &test : cases) {
        SCOPED_TRACE(test.name);
        OverlaySettingsFolder folder;
        if (test.file) {
            folder.write(*test.file);
        }
        const CameraPreviewOverlayLayoutState layout = load(folder);
        EXPECT_EQ(layout.offset, test.offset);
        EXPECT_EQ(layout.sizeTier, test.tier);
    }
}

TEST(CameraPreviewOverlayStorage, WritesTheKeysInTheirOrderAndReadsThemBack)
{
    OverlaySettingsFolder folder;
    // The expected text is compared byte for byte, so it fixes the key order, the lack of spaces
    // and the decimal on whole numbers: 24 is written as 24.0.
    const auto saved = runToOutcome(folder.storage()->saveState({{24.0, 120.0}, Tier::medium}));
    ASSERT_TRUE(saved.value.has_value());
    EXPECT_EQ(folder.read(), R"({"offset":{"dx":24.0,"dy":120.0},"sizeTier":"medium"})");

    ASSERT_TRUE(runToOutcome(folder.storage()->saveState({{310.25, 96.0}, Tier::small})).value.has_value());
    const CameraPreviewOverlayLayoutState layout = load(folder);
    EXPECT_EQ(layout.offset, QPointF(310.25, 96.0));
    EXPECT_EQ(layout.sizeTier, Tier::small);
}

// The folder and the container are fixture members while each controller is a local of the test
// body, so a controller is destroyed before the things it was built with.
class CameraPreviewOverlayControllerTest : public ::testing::Test {
protected:
    std::unique_ptr<CameraPreviewOverlayController> makeController()
    {
        return std::make_unique<CameraPreviewOverlayController>(container, folder.storage());
    }
    static bool waitForRestore(const std::unique_ptr<CameraPreviewOverlayController> &controller)
    {
        return waitOnEventLoop([&] { return controller->restored(); }, 5s);
    }

    OverlaySettingsFolder folder;
    ProviderContainer container;
};

TEST_F(CameraPreviewOverlayControllerTest, StartsClosedAtTheDefaultPlaceThenAdoptsTheStoredLayout)
{
    folder.write(R"({"offset":{"dx":300,"dy":400},"sizeTier":"small"})");
    const auto controller = makeController();
    EXPECT_FALSE(controller->state().enabled);
    EXPECT_EQ(controller->state().offset, kDefaultOffset);
    EXPECT_EQ(controller->state().sizeTier, Tier::medium);

    // The tier is checked without a further wait, so offset and tier have to arrive in one state
    // change.
    ASSERT_TRUE(waitOnEventLoop([&] { return controller->state().offset == QPointF(300, 400); }, 5s));
    EXPECT_EQ(controller->state().sizeTier, Tier::small);
    EXPECT_EQ(container.read(cameraPreviewOverlayProvider).sizeTier, Tier::small);
    EXPECT_FALSE(controller->state().enabled);
}

TEST_F(CameraPreviewOverlayControllerTest, ChangesMadeBeforeTheRestoreWin)
{
    folder.write(R"({"offset":{"dx":300,"dy":400},"sizeTier":"small"})");
    const auto controller = makeController();
    // The test has not run the event loop since construction, so this change comes before the
    // stored 300, 400 can be adopted.
    controller->setOffset({50, 60});
    // Choosing the tier already shown writes nothing but still keeps the stored tier out.
    controller->setSizeTier(Tier::medium);
    // The file starts with dx 300, so finding dx 50 proves that the controller has written.
    ASSERT_TRUE(waitOnEventLoop([&] { return folder.read().contains("\"dx\":50"); }, 5s));
    EXPECT_EQ(controller->state().offset, QPointF(50, 60));
    EXPECT_EQ(controller->state().sizeTier, Tier::medium);
    EXPECT_EQ(folder.read(), R"({"offset":{"dx":50.0,"dy":60.0},"sizeTier":"medium"})");
}

TEST_F(CameraPreviewOverlayControllerTest, ABurstOfMovesIsWrittenOnceAfterItsLastStep)
{
    const auto controller = makeController();
    ASSERT_TRUE(waitForRestore(controller));
    // Ends at 24 + 10 = 34 and 120 + 10 = 130. Processing events at each step gives a write that
    // is due too early the chance to happen and be caught below.
    for (int step = 1; step <= 10; ++step) {
        controller->setOffset({24.0 + step, 120.0 + step});
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(folder.exists()) << "written during the burst";
    ASSERT_TRUE(waitOnEventLoop([&] { return folder.exists(); }, 5s));
    EXPECT_EQ(folder.read(), R"({"offset":{"dx":34.0,"dy":130.0},"sizeTier":"medium"})");
    const QDateTime firstWrite = folder.modified();

    // The same tier again changes nothing and writes nothing.
    controller->setSizeTier(Tier::medium);
    // The wait is expected to run out: 400 ms pass without the file time changing.
    EXPECT_FALSE(waitOnEventLoop([&] { return folder.modified() != firstWrite; }, 400ms));
    EXPECT_EQ(folder.read(), R"({"offset":{"dx":34.0,"dy":130.0},"sizeTier":"medium"})");
}

TEST_F(CameraPreviewOverlayControllerTest, DisposingRightAfterAChangeStillWritesIt)
{
    auto controller = makeController();
    ASSERT_TRUE(waitForRestore(controller));
    controller->setOffset({410, 220});
    controller->setSizeTier(Tier::large);
    // The file is read straight after destruction with no event loop turn between, so the pending
    // write must be complete when the destructor returns.
    controller.reset();
    EXPECT_EQ(folder.read(), R"({"offset":{"dx":410.0,"dy":220.0},"sizeTier":"large"})");
}

TEST_F(CameraPreviewOverlayControllerTest, CameraAvailabilityFollowsTheSelectedArmWithoutTouchingTheWish)
{
    const auto controller = makeController();
    EXPECT_FALSE(controller->state().cameraAvailable);
    // Sets the wish to see the window, which is kept apart from camera availability. The overlay
    // shows only while both hold.
    controller->show();
    OrderedTextMap record;
    record.set(QStringLiteral("ip"), QStringLiteral("10.0.0.2"));
    record.set(QStringLiteral("camera_connection_mode"), QStringLiteral("auto"));
    container.set(selectedRobotProvider, std::optional<OrderedTextMap>(record));
    EXPECT_TRUE(controller->state().cameraAvailable);
    EXPECT_TRUE(container.read(cameraPreviewOverlayProvider).showing());

    record.set(QStringLiteral("camera_connection_mode"), QStringLiteral("disconnected"));
    // The provider holds a copy of the record, so editing the local one has no effect until it is
    // set again. The checks follow at once, so the controller has to react within this call.
    container.set(selectedRobotProvider, std::optional<OrderedTextMap>(record));
    EXPECT_FALSE(controller->state().cameraAvailable);
    EXPECT_TRUE(controller->state().enabled);
    EXPECT_FALSE(container.read(cameraPreviewOverlayProvider).showing());
}

} // namespace
} // namespace kestrix::test
