/*
 * Checks how device configs keyed by arm serial move between memory and robot_device_configs.json,
 * using a real file in a temporary folder. The fixture overrides the service provider to point at
 * that folder; a test typically writes the file, reads the provider, waits for settled(), then
 * saves through the notifier and compares the provider's view with what is on disk. The file has
 * to be in place before the first read, because that read starts the load. Saves return coroutine
 * tasks, so a test can start several before it waits for one and so check their order.
 */
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include "support/qt_test_printers.h"
#include "support/task_outcome.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kestrix;
using kestrix::test::runToOutcome;

namespace {

// Has to differ from both DeviceConfig() and gripperConfig(), so that a comparison tells whether a
// lookup found this record, the other one or the default.
DeviceConfig screwdriverConfig()
{
    DeviceConfig::Fields fields;
    fields.endEffectorType = EndEffectorType::screwdriver;
    fields.armSlot = ArmSlot::right;
    return DeviceConfig(fields);
}

DeviceConfig gripperConfig()
{
    DeviceConfig::Fields fields;
    fields.endEffectorType = EndEffectorType::gripper;
    fields.gripperModel = GripperModel::compactParallel;
    return DeviceConfig(fields);
}

// Compact output matches the layout a save writes, so the bytes can be spliced into an input file
// and also compared with the stored file byte for byte.
QByteArray storedRecord(const DeviceConfig &config)
{
    return QJsonDocument(config.toJson()).toJson(QJsonDocument::Compact);
}

// Each test has its own settings folder and container.
class RobotDeviceConfigsNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(support.isValid());
        // The lambda holds its own copy of the path, so the service does not refer back to the
        // fixture. A new container means a new notifier that has loaded nothing yet.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{ProviderOverride::withValue(
            robotDeviceConfigServiceProvider, RobotDeviceConfigService([folder = support.path()] { return folder; }))});
    }

    QString filePath() const
    {
        return QDir(support.path()).filePath(QStringLiteral("kestrix_gui/robot_device_configs.json"));
    }

    void writeFile(const QByteArray &bytes) { kestrix::testing::writeTestFile(filePath(), bytes); }

    // Gives empty bytes when the file cannot be opened, so a missing file and an empty one look
    // the same to the caller.
    QByteArray readFile() const
    {
        QFile file(filePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Text that does not parse, or is no object, comes back as an empty object; a write that went
    // wrong therefore shows as missing keys.
    QJsonObject fileObject() const { return QJsonDocument::fromJson(readFile()).object(); }

    RobotDeviceConfigsNotifier &notifier() { return container->notifier(robotDeviceConfigsProvider); }

    // Reads the provider (which starts the load) and waits until the load has finished.
    void loadAndSettle()
    {
        container->read(robotDeviceConfigsProvider);
        // This also has to hold for an unreadable file: settled() still completes without an
        // error, and the problem is reported by robotDeviceConfigLoadErrorProvider instead.
        ASSERT_TRUE(runToOutcome(notifier().settled()).value.has_value());
    }

    // The error of a save, or none when it succeeded.
    std::optional<QString> save(const DeviceConfig &config, const QString &serial)
    {
        const auto outcome = runToOutcome(notifier().saveConfigForSerial(config, serial));
        // EXPECT rather than ASSERT, because ASSERT_* returns without a value and so does not
        // compile in a function that returns one.
        EXPECT_TRUE(outcome.finished());
        if (!outcome.error) {
            return std::nullopt;
        }
        try {
            outcome.rethrow();
        } catch (const std::exception &failure) {
            return displayErrorText(failure);
        }
        // Reached only if rethrow() throws nothing. The empty text still counts as a failure for
        // the callers, since they test has_value().
        return QString();
    }

    // Declared before the container, so it is destroyed after it and the folder exists for as long
    // as the service may use it.
    QTemporaryDir support;
    std::unique_ptr<ProviderContainer> container;
};

} // namespace

TEST_F(RobotDeviceConfigsNotifierTest, WithoutAFileStartsEmptyAndTheFirstSaveCreatesFolderAndFile)
{
    loadAndSettle();
    EXPECT_TRUE(container->read(robotDeviceConfigsProvider).isEmpty());
    // A missing file is a normal first start and not a load error, and an unknown serial gets the
    // default config.
    EXPECT_FALSE(container->read(robotDeviceConfigLoadErrorProvider).has_value());
    EXPECT_EQ(notifier().configForSerial(QStringLiteral("SN1")), DeviceConfig());

    // Saving trims the serial, so "  SN1 " is stored under the key SN1. Looking up does not trim,
    // which is why " SN1" finds nothing further down.
    EXPECT_FALSE(save(screwdriverConfig(), QStringLiteral("  SN1 ")).has_value());
    EXPECT_EQ(readFile(), QByteArray(R"({"SN1":)") + storedRecord(screwdriverConfig()) + "}");
    EXPECT_EQ(notifier().configForSerial(QStringLiteral("SN1")), screwdriverConfig());
    EXPECT_EQ(notifier().configForSerial(QStringLiteral(" SN1")), DeviceConfig()) << "looked up exactly as given";
    // A blank serial has nothing left after trimming: the save reports no error but adds no
    // record, so the size stays at 1.
    EXPECT_FALSE(save(screwdriverConfig(), QStringLiteral("   ")).has_value());
    EXPECT_EQ(container->read(robotDeviceConfigsProvider).size(), 1);
}

TEST_F(RobotDeviceConfigsNotifierTest, ReadsTrimmedSerialsAndSkipsEntriesThatAreNoRecords)
{
    // Of the four entries two survive: " SN1 " is trimmed to SN1, and SN3 holds an empty object,
    // which reads as the default config. SN2 is dropped because its value is text, and the blank
    // key because no serial remains. Neither dropped entry counts as a load error.
    writeFile(QByteArray(R"({" SN1 ": )") + storedRecord(gripperConfig()) + R"(, "SN2": "text", "  ": {}, "SN3": {}})");
    loadAndSettle();
    const auto configs = container->read(robotDeviceConfigsProvider);
    EXPECT_EQ(configs.keys(), QStringList({QStringLiteral("SN1"), QStringLiteral("SN3")}));
    EXPECT_EQ(configs.value(QStringLiteral("SN1")), gripperConfig());
    EXPECT_EQ(configs.value(QStringLiteral("SN3")), DeviceConfig());
    EXPECT_FALSE(container->read(robotDeviceConfigLoadErrorProvider).has_value());

    // Blanks alone are read like an empty file, not as broken JSON. The check needs a second
    // container, because the first one has already done its load.
    writeFile("   \n ");
    ProviderContainer fresh({ProviderOverride::withValue(
        robotDeviceConfigServiceProvider, RobotDeviceConfigService([folder = support.path()] { return folder; }))});
    fresh.read(robotDeviceConfigsProvider);
    ASSERT_TRUE(runToOutcome(fresh.notifier(robotDeviceConfigsProvider).settled()).value.has_value());
    EXPECT_TRUE(fresh.read(robotDeviceConfigsProvider).isEmpty());
    EXPECT_FALSE(fresh.read(robotDeviceConfigLoadErrorProvider).has_value());
}

// An unreadable file is never overwritten: the save fails, the file keeps its bytes, and the new
// record still serves this run.
TEST_F(RobotDeviceConfigsNotifierTest, AnUnreadableFileKeepsItsBytesAndBlocksEverySave)
{
    struct Row {
        const char *name;
        QByteArray bytes;
        // Empty when the wording is left open; the row then only requires that there is an error.
        QString error;
    };
    // The rows break the file in different ways: a wrong top-level type, text that is cut off, a
    // byte that cannot occur in UTF-8, and size. The last one is well-formed JSON of 1048576 + 22
    // bytes, so its length is the only reason to refuse it.
    const std::vector<Row> rows{
        {"a JSON array", "[]", QStringLiteral("设备配置必须是 JSON 对象")},
        {"not JSON", "{\"SN1\": ", QString()},
        {"not UTF-8", "{\"SN\xff\": {}}", QString()},
        {"over 1 MiB", "{\"SN1\": {}, \"pad\": \"" + QByteArray(1024 * 1024, 'x') + "\"}", QString()},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Replaces the container, so the load runs afresh for this row. The temporary folder stays
        // the same, and writeFile() then puts the row's bytes in place of the previous ones.
        SetUp();
        writeFile(row.bytes);
        loadAndSettle();
        const auto loadError = container->read(robotDeviceConfigLoadErrorProvider);
        ASSERT_TRUE(loadError.has_value());
        if (!row.error.isEmpty()) {
            EXPECT_EQ(*loadError, row.error);
        }

        const auto saveError = save(screwdriverConfig(), QStringLiteral("SN9"));
        ASSERT_TRUE(saveError.has_value());
        // The save fails with the text of the load error, so the user sees the same cause in both
        // places.
        EXPECT_EQ(*saveError, *loadError);
        EXPECT_EQ(readFile(), row.bytes);
        EXPECT_EQ(notifier().configForSerial(QStringLiteral("SN9")), screwdriverConfig());
        container.reset();
    }
}

TEST_F(RobotDeviceConfigsNotifierTest, ASaveAfterTheFileWasRepairedLoadsItAgainAndWrites)
{
    writeFile("[]");
    loadAndSettle();
    ASSERT_TRUE(container->read(robotDeviceConfigLoadErrorProvider).has_value());

    // Repairs the file behind the notifier's back; the container is the same one that still holds
    // the load error.
    writeFile(QByteArray(R"({"SN1": )") + storedRecord(gripperConfig()) + "}");
    // The save has to read the file again before it writes. Without that it would either keep
    // failing on the old error or write SN2 alone and lose SN1.
    EXPECT_FALSE(save(screwdriverConfig(), QStringLiteral("SN2")).has_value());
    EXPECT_FALSE(container->read(robotDeviceConfigLoadErrorProvider).has_value());
    EXPECT_EQ(fileObject().keys(), QStringList({QStringLiteral("SN1"), QStringLiteral("SN2")}));
    EXPECT_EQ(notifier().configForSerial(QStringLiteral("SN1")), gripperConfig());
}

TEST_F(RobotDeviceConfigsNotifierTest, ARecordSavedBeforeTheLoadFinishedWinsOverTheFile)
{
    writeFile(QByteArray(R"({"SN1": )") + storedRecord(gripperConfig()) + R"(, "SN2": )" +
              storedRecord(gripperConfig()) + "}");
    container->read(robotDeviceConfigsProvider); // starts the load, which has not finished yet
    // Started but not awaited, so the new record exists in memory while the file's content is
    // still on its way.
    QCoro::Task<void> saving = notifier().saveConfigForSerial(screwdriverConfig(), QStringLiteral("SN1"));
    EXPECT_EQ(notifier().configForSerial(QStringLiteral("SN1")), screwdriverConfig()) << "visible at once";
    ASSERT_TRUE(runToOutcome(std::move(saving)).value.has_value());

    EXPECT_EQ(notifier().configForSerial(QStringLiteral("SN1")), screwdriverConfig());
    EXPECT_EQ(notifier().configForSerial(QStringLiteral("SN2")), gripperConfig());
    // The merge goes record by record: SN1 comes from the save and SN2 from the file. A save that
    // wrote before the load had finished would have dropped SN2.
    const QJsonObject file = fileObject();
    EXPECT_EQ(file.value(QStringLiteral("SN1")).toObject(), screwdriverConfig().toJson());
    EXPECT_EQ(file.value(QStringLiteral("SN2")).toObject(), gripperConfig().toJson());
}

TEST_F(RobotDeviceConfigsNotifierTest, BackToBackSavesLandInOrderAndEachKeepsTheEarlierRecords)
{
    loadAndSettle();
    // The three tasks overlap, since none is awaited before the last has started. SN1 is written
    // twice, first as gripper and then as screwdriver, so a swapped order would leave the gripper
    // in the file.
    QCoro::Task<void> first = notifier().saveConfigForSerial(gripperConfig(), QStringLiteral("SN1"));
    QCoro::Task<void> second = notifier().saveConfigForSerial(screwdriverConfig(), QStringLiteral("SN2"));
    QCoro::Task<void> third = notifier().saveConfigForSerial(screwdriverConfig(), QStringLiteral("SN1"));
    ASSERT_TRUE(runToOutcome(std::move(first)).value.has_value());
    ASSERT_TRUE(runToOutcome(std::move(second)).value.has_value());
    ASSERT_TRUE(runToOutcome(std::move(third)).value.has_value());
    const QJsonObject file = fileObject();
    EXPECT_EQ(file.keys(), QStringList({QStringLiteral("SN1"), QStringLiteral("SN2")}));
    EXPECT_EQ(file.value(QStringLiteral("SN1")).toObject(), screwdriverConfig().toJson()) << "the last save wins";
}

TEST_F(RobotDeviceConfigsNotifierTest, AnObservedRecordIsPublishedButNeverWritten)
{
    loadAndSettle();
    // Observing trims the serial as saving does: " SN7 " is found below through the selected
    // serial SN7.
    notifier().observeConfigForSerial(gripperConfig(), QStringLiteral(" SN7 "));
    container->set(selectedRobotProvider,
                   std::optional<OrderedTextMap>(OrderedTextMap{{QStringLiteral("serial"), QStringLiteral("SN7")}}));
    EXPECT_EQ(container->read(deviceConfigProvider), gripperConfig());

    // A save of another arm writes the file anew. SN7 must stay out of it although it is still in
    // memory, which the last check confirms.
    EXPECT_FALSE(save(screwdriverConfig(), QStringLiteral("SN1")).has_value());
    EXPECT_EQ(fileObject().keys(), QStringList({QStringLiteral("SN1")}));
    EXPECT_EQ(container->read(deviceConfigProvider), gripperConfig());
}

TEST_F(RobotDeviceConfigsNotifierTest, DeviceConfigFollowsTheSelectedArm)
{
    loadAndSettle();
    EXPECT_FALSE(save(screwdriverConfig(), QStringLiteral("SN1")).has_value());
    EXPECT_EQ(container->read(deviceConfigProvider), DeviceConfig()) << "no selected arm";

    container->set(selectedRobotProvider,
                   std::optional<OrderedTextMap>(OrderedTextMap{{QStringLiteral("serial"), QString()}}));
    EXPECT_EQ(container->read(deviceConfigProvider), DeviceConfig()) << "an empty serial";

    container->set(selectedRobotProvider,
                   std::optional<OrderedTextMap>(OrderedTextMap{{QStringLiteral("serial"), QStringLiteral("SN1")}}));
    EXPECT_EQ(container->read(deviceConfigProvider), screwdriverConfig());

    EXPECT_FALSE(save(gripperConfig(), QStringLiteral("SN1")).has_value());
    EXPECT_EQ(container->read(deviceConfigProvider), gripperConfig()) << "recomputed after the change";

    container->set(selectedRobotProvider,
                   std::optional<OrderedTextMap>(OrderedTextMap{{QStringLiteral("serial"), QStringLiteral("SN2")}}));
    // SN2 has no record, so the default comes back and not the config of the arm selected before.
    EXPECT_EQ(container->read(deviceConfigProvider), DeviceConfig());
}

// One record with a bad custom end effector must not cost the other arms their settings; it is
// reported and written back as it was until its arm is configured again.
TEST_F(RobotDeviceConfigsNotifierTest, AnUnreadableRecordIsReportedAndKeptWhileTheOthersLoad)
{
    const QByteArray bad =
        R"({"endEffectorType":"custom4310","customEndEffector":{"strength":6,"stroke_min":0.1,"stroke_max":2}})";
    writeFile(QByteArray(R"({"SN1": )") + storedRecord(gripperConfig()) + R"(, "SN2": )" + bad + "}");
    loadAndSettle();
    EXPECT_FALSE(container->read(robotDeviceConfigLoadErrorProvider).has_value());
    EXPECT_EQ(notifier().configForSerial(QStringLiteral("SN1")), gripperConfig());
    // The arm with the bad record works with the default config until it is configured again.
    EXPECT_EQ(notifier().configForSerial(QStringLiteral("SN2")), DeviceConfig());
    const auto unreadable = container->read(robotDeviceConfigUnreadableRecordsProvider);
    ASSERT_EQ(unreadable.keys(), QStringList({QStringLiteral("SN2")}));
    EXPECT_EQ(unreadable.value(QStringLiteral("SN2")), QStringLiteral("Invalid custom end effector config"));

    // Saving SN3 rewrites the whole file, so the bad SN2 record has to be carried along. It is
    // compared as a parsed object, which leaves spacing and key order open.
    EXPECT_FALSE(save(screwdriverConfig(), QStringLiteral("SN3")).has_value());
    EXPECT_EQ(fileObject().value(QStringLiteral("SN2")).toObject(), QJsonDocument::fromJson(bad).object());

    // A save for SN2 itself is what replaces the bad record, and it also removes the serial from
    // the unreadable list.
    EXPECT_FALSE(save(screwdriverConfig(), QStringLiteral("SN2")).has_value());
    EXPECT_EQ(fileObject().value(QStringLiteral("SN2")).toObject(), screwdriverConfig().toJson());
    EXPECT_TRUE(container->read(robotDeviceConfigUnreadableRecordsProvider).isEmpty());
}
