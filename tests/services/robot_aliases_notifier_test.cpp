/*
 * Exercises the robot names notifier on a real JSON file in a temporary folder. Reading the
 * provider starts an asynchronous load, and settled() waits for it; each rename returns a task
 * that covers the save, while the new name also goes into the state held in memory. The tests
 * compare the file with what the container's providers hold: the aliases, the load error, the
 * acknowledged names and the selected robot's record. Some tests deliberately rename before the
 * load has settled, since both paths touch the same map.
 */
#include "kestrix_gui_core/providers/selected_robot_provider.h"
#include "kestrix_gui_core/services/robot_name_providers.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"
#include "support/test_files.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kestrix;
using kestrix::test::runToOutcome;

namespace {

using Names = QMap<QString, QString>;

// Every test gets its own folder and container. Members are destroyed in reverse order, so the
// container goes while its folder still exists; keep `support` declared before `container`.
class RobotAliasesNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(support.isValid());
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{ProviderOverride::withValue(
            robotAliasServiceProvider, RobotAliasService([folder = support.path()] { return folder; }))});
    }

    QString filePath() const { return QDir(support.path()).filePath(QStringLiteral("kestrix_gui/robot_aliases.json")); }

    void writeFile(const QByteArray &bytes) { kestrix::testing::writeTestFile(filePath(), bytes); }
    QByteArray readFile() const { return kestrix::testing::readTestFile(filePath()); }

    RobotAliasesNotifier &notifier() { return container->notifier(robotAliasesProvider); }

    void loadAndSettle()
    {
        container->read(robotAliasesProvider);
        // A failed load settles with a value too. Its error shows up in
        // robotAliasLoadErrorProvider, so tests that care must look there.
        ASSERT_TRUE(runToOutcome(notifier().settled()).value.has_value());
    }

    // Gives the displayed text of the exception that ended the task, or nullopt when it ended
    // normally. The finished() check keeps a task that is still running from being taken for a
    // success.
    static std::optional<QString> failureOf(QCoro::Task<void> task)
    {
        const auto outcome = runToOutcome(std::move(task));
        EXPECT_TRUE(outcome.finished());
        try {
            outcome.rethrow();
        } catch (const std::exception &failure) {
            return displayErrorText(failure);
        }
        return std::nullopt;
    }

    void selectRobot(OrderedTextMap record) { container->set(selectedRobotProvider, std::optional(std::move(record))); }
    OrderedTextMap selectedRobot() { return container->read(selectedRobotProvider).value_or(OrderedTextMap{}); }

    QTemporaryDir support;
    std::unique_ptr<ProviderContainer> container;
};

} // namespace

TEST_F(RobotAliasesNotifierTest, LoadsTrimmedNamesAndDropsBlankOnes)
{
    // Keys are trimmed like values, so " SN-1 " and "SN-1" meet in one entry and the second name
    // wins. The null, the blank name and the blank key are dropped and the number 7 becomes text,
    // which leaves two of six entries.
    writeFile(R"({" SN-1 ": " 左臂 ", "SN-2": null, "SN-3": "  ", "  ": "无主", "SN-4": 7, "SN-1": "后来的"})");
    EXPECT_TRUE(container->read(robotAliasesProvider).isEmpty()) << "empty until the file has been read";
    loadAndSettle();
    EXPECT_EQ(container->read(robotAliasesProvider), Names({{QStringLiteral("SN-1"), QStringLiteral("后来的")},
                                                            {QStringLiteral("SN-4"), QStringLiteral("7")}}));
    EXPECT_FALSE(container->read(robotAliasLoadErrorProvider).has_value());
}

TEST_F(RobotAliasesNotifierTest, AnUnreadableFileIsKeptByteForByteAndEveryRenameFailsToSave)
{
    // This is valid JSON, so parsing succeeds and it is the demand for an object that fails.
    const QByteArray array = R"(["SN-1"])";
    writeFile(array);
    loadAndSettle();
    ASSERT_EQ(container->read(robotAliasLoadErrorProvider), QStringLiteral("机械臂名称必须是 JSON 对象"));

    const auto failure = failureOf(notifier().renameRobot(QStringLiteral("左臂"), false, QStringLiteral("SN-1")));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, QStringLiteral("机械臂名称必须是 JSON 对象"));
    EXPECT_EQ(readFile(), array);
    // The failed save doesn't undo the rename in memory, which is what allows a later save to pick
    // it up.
    EXPECT_EQ(container->read(robotAliasesProvider).value(QStringLiteral("SN-1")), QStringLiteral("左臂"));

    // Once the file reads again, the next rename saves everything named meanwhile.
    writeFile(R"({"SN-2": "右臂"})");
    EXPECT_FALSE(
        failureOf(notifier().renameRobot(QStringLiteral("测试机"), false, QStringLiteral("SN-3"))).has_value());
    EXPECT_FALSE(container->read(robotAliasLoadErrorProvider).has_value());
    // SN-1 comes from the rename that failed to save, SN-2 from the new file content and SN-3 from
    // this call. The save has to merge with what is on disk; writing the loaded map alone would
    // lose SN-2.
    EXPECT_EQ(readFile(), QStringLiteral(R"({"SN-1":"左臂","SN-2":"右臂","SN-3":"测试机"})").toUtf8());
}

TEST_F(RobotAliasesNotifierTest, RenamesAreSavedInOrderAndABlankNameRemovesTheAlias)
{
    writeFile(R"({"SN-1": "旧名"})");
    loadAndSettle();
    // QCoro tasks start running when called, so all three renames are under way before the first
    // is waited for. Saved out of order, SN-2 could end up with its first name.
    QCoro::Task<void> first = notifier().renameRobot(QStringLiteral("  包装工位 "), false, QStringLiteral("SN-2"));
    QCoro::Task<void> second = notifier().renameRobot(QStringLiteral("   "), false, QStringLiteral("SN-1"));
    QCoro::Task<void> third = notifier().renameRobot(QStringLiteral("装配工位"), false, QStringLiteral("SN-2"));
    EXPECT_FALSE(failureOf(std::move(first)).has_value());
    EXPECT_FALSE(failureOf(std::move(second)).has_value());
    EXPECT_FALSE(failureOf(std::move(third)).has_value());
    EXPECT_EQ(readFile(), QStringLiteral(R"({"SN-2":"装配工位"})").toUtf8());
}

TEST_F(RobotAliasesNotifierTest, ARenameMadeWhileTheFileLoadsSurvivesTheLoad)
{
    writeFile(R"({"SN-1": "旧名", "SN-2": "旧名二", "SN-3": "保留"})");
    container->read(robotAliasesProvider);
    // The load has been started but not waited for. Both renames must outlast it: SN-1 keeps its
    // new name, and the cleared SN-2 must be remembered as cleared, or the name in the file would
    // bring it back. SN-3, which nobody touched, is still taken from the file.
    QCoro::Task<void> rename = notifier().renameRobot(QStringLiteral("新名"), false, QStringLiteral("SN-1"));
    QCoro::Task<void> clear = notifier().renameRobot(QString(), false, QStringLiteral("SN-2"));
    EXPECT_FALSE(failureOf(std::move(rename)).has_value());
    EXPECT_FALSE(failureOf(std::move(clear)).has_value());
    const Names expected{{QStringLiteral("SN-1"), QStringLiteral("新名")},
                         {QStringLiteral("SN-3"), QStringLiteral("保留")}};
    EXPECT_EQ(container->read(robotAliasesProvider), expected);
    EXPECT_EQ(RobotAliasService::decode(QString::fromUtf8(readFile())), expected);
}

TEST_F(RobotAliasesNotifierTest, AnAcknowledgedRenameUpdatesTheSelectedRobotRecord)
{
    loadAndSettle();
    selectRobot(OrderedTextMap{{QStringLiteral("serial"), QStringLiteral("SN-1")},
                               {QStringLiteral("remote_display_name"), QStringLiteral("旧名")},
                               {QStringLiteral("display_name"), QStringLiteral("旧名")}});

    // Passing true records the trimmed name as acknowledged and writes it into the selected
    // record, whose serial matches.
    EXPECT_FALSE(failureOf(notifier().renameRobot(QStringLiteral(" 左臂 "), true, QStringLiteral("SN-1"))).has_value());
    EXPECT_EQ(container->read(acknowledgedRobotNamesProvider),
              Names({{QStringLiteral("SN-1"), QStringLiteral("左臂")}}));
    EXPECT_EQ(selectedRobot().value(QStringLiteral("remote_display_name")), QStringLiteral("左臂"));
    EXPECT_EQ(selectedRobot().value(QStringLiteral("display_name")), QStringLiteral("左臂"));

    EXPECT_FALSE(failureOf(notifier().renameRobot(QStringLiteral("  "), true, QStringLiteral("SN-1"))).has_value());
    // A cleared name stays here as an empty entry, whereas the alias itself is removed. The
    // record's display name then falls back to the serial.
    EXPECT_EQ(container->read(acknowledgedRobotNamesProvider), Names({{QStringLiteral("SN-1"), QString()}}));
    EXPECT_EQ(selectedRobot().value(QStringLiteral("remote_display_name")), QString());
    EXPECT_EQ(selectedRobot().value(QStringLiteral("display_name")), QStringLiteral("SN-1"));
    EXPECT_TRUE(container->read(robotAliasesProvider).isEmpty());

    // Another arm's rename leaves the record alone.
    EXPECT_FALSE(failureOf(notifier().renameRobot(QStringLiteral("右臂"), true, QStringLiteral("SN-2"))).has_value());
    EXPECT_EQ(selectedRobot().value(QStringLiteral("display_name")), QStringLiteral("SN-1"));
}

TEST_F(RobotAliasesNotifierTest, TheSelectedRobotShowsItsLocalAliasOnceTheFileIsRead)
{
    writeFile(R"({"SN-1": "本地名"})");
    // The record is selected before the load, so its display name has to be refreshed when the
    // aliases arrive, with no second selection.
    selectRobot(OrderedTextMap{{QStringLiteral("serial"), QStringLiteral("SN-1")},
                               {QStringLiteral("display_name"), QStringLiteral("SN-1")}});
    loadAndSettle();
    EXPECT_EQ(selectedRobot().value(QStringLiteral("display_name")), QStringLiteral("本地名"));
    // The order of choice is the given name, trimmed, then the local alias, then the serial. SN-9
    // has no alias and so shows its serial.
    EXPECT_EQ(notifier().displayNameFor(QStringLiteral(" 广播名 "), QStringLiteral("SN-1")), QStringLiteral("广播名"));
    EXPECT_EQ(notifier().displayNameFor(std::nullopt, QStringLiteral("SN-1")), QStringLiteral("本地名"));
    EXPECT_EQ(notifier().displayNameFor(std::nullopt, QStringLiteral("SN-9")), QStringLiteral("SN-9"));
}

TEST_F(RobotAliasesNotifierTest, AdvertisedNamesRetireOnlyTheAcknowledgedNamesTheyMatch)
{
    loadAndSettle();
    container->set(acknowledgedRobotNamesProvider, Names({{QStringLiteral("SN-1"), QStringLiteral("左臂")},
                                                          {QStringLiteral("SN-2"), QStringLiteral("右臂")},
                                                          {QStringLiteral("SN-3"), QString()},
                                                          {QStringLiteral("SN-4"), QStringLiteral("测试")}}));
    int notifications = 0;
    // Listening doesn't report the current value, so the count stays 0 until the map changes.
    const auto subscription =
        container->listen(acknowledgedRobotNamesProvider, [&notifications](const Names &) { ++notifications; });

    // SN-2 is advertised under another name and SN-9 has no acknowledged entry, so the map must
    // not be set again.
    notifier().observeRemoteNames(
        {{QStringLiteral("SN-2"), QStringLiteral("别的名字")}, {QStringLiteral("SN-9"), std::nullopt}});
    EXPECT_EQ(notifications, 0) << "nothing retired, nothing announced";

    // SN-1 matches once trimmed, and the absent name for SN-3 matches its empty entry. SN-2 still
    // differs and SN-4 isn't mentioned, so both stay. Two entries leave in one update, hence the
    // single notification.
    notifier().observeRemoteNames({{QStringLiteral("SN-1"), QStringLiteral("  左臂 ")},
                                   {QStringLiteral("SN-2"), QStringLiteral("别的名字")},
                                   {QStringLiteral("SN-3"), std::nullopt}});
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(
        container->read(acknowledgedRobotNamesProvider),
        Names({{QStringLiteral("SN-2"), QStringLiteral("右臂")}, {QStringLiteral("SN-4"), QStringLiteral("测试")}}));
}
