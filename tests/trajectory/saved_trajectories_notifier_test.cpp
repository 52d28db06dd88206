/*
 * Runs the saved-trajectory store against a temporary settings folder and checks three things
 * together: the published list, the files on disk and the storage error. Changes to the list show
 * at once, while loading and writing finish later, so a test calls settle() before it looks at
 * files, errors or loaded entries. restart() drops the container and builds a new one on the same
 * folder, which leaves the files as the only link between two runs. Each test gets its own folder.
 */
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"

#include "kestrix_gui_core/models/trajectory/joint_trajectory_parsing.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"
#include "support/test_files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kestrix;
using kestrix::test::runToOutcome;

namespace {

using Rows = QList<QList<double>>;

// Six joint values per point, all within the accepted range; a test that needs a refusal copies
// this and changes one value.
const Rows kTwoPoints{{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {-0.1, -0.2, -0.3, -0.4, -0.5, -0.6}};

QStringList namesOf(const QList<JointTrajectoryDocument> &documents)
{
    QStringList names;
    for (const JointTrajectoryDocument &document : documents) {
        names.append(document.name);
    }
    return names;
}

class SavedTrajectoriesNotifierTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without
        // its folder.
        ASSERT_TRUE(support.isValid());
        restart();
    }

    // A new run of the application on the same settings folder.
    void restart()
    {
        // Destroys the old container before the new one is built. Assignment alone would construct
        // the new one first, and for a moment two would exist on the same folder.
        container.reset();
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{ProviderOverride::withNotifier<SavedTrajectoriesNotifier>(
            savedTrajectoriesProvider, [folder = support.path()] {
                // The folder path is captured by value, so the callback holds its own copy of the
                // string.
                return std::make_unique<SavedTrajectoriesNotifier>([folder] { return folder; });
            })});
    }

    SavedTrajectoriesNotifier &store() { return container->notifier(savedTrajectoriesProvider); }
    QList<JointTrajectoryDocument> saved() { return container->read(savedTrajectoriesProvider); }
    std::optional<QString> storageError() { return container->read(savedTrajectoriesStorageErrorProvider); }

    void settle()
    {
        // Reads the list first, so the load is under way before settled() is waited on. A failed
        // assertion here returns from settle() only; the calling test carries on with the failure
        // recorded.
        saved();
        ASSERT_TRUE(runToOutcome(store().settled()).finished());
    }

    QString storedFile(const QString &fileName) const
    {
        return QDir(support.path()).filePath(QStringLiteral("kestrix_gui/saved_trajectories/") + fileName);
    }
    QStringList storedFiles() const
    {
        // Sorted by name so that tests can compare against a fixed list. The zero-padded numbers
        // make name order equal to number order.
        return QDir(storedFile(QString())).entryList(QDir::Files, QDir::Name);
    }

    // Declared before the container because members are destroyed in reverse order: the container
    // goes first, while the folder still exists.
    QTemporaryDir support;
    std::unique_ptr<ProviderContainer> container;
};

} // namespace

TEST_F(SavedTrajectoriesNotifierTest, AppendsTrimmedValidatedEntriesAndPublishesEachChangeAsANewList)
{
    settle();
    int published = 0;
    // Subscribed after settle(), so the count covers only the changes made below: two additions,
    // then one removal, makes three. The subscription object is kept for the whole test.
    ProviderSubscription subscription =
        container->listen(savedTrajectoriesProvider, [&](const QList<JointTrajectoryDocument> &) { ++published; });
    const QList<JointTrajectoryDocument> before = saved();

    store().addTrajectory(QStringLiteral("  示教 1 "), kTwoPoints);
    store().addTrajectory(QStringLiteral("示教 1"), JointTrajectoryPoints{{0, 0, 0, 0, 0, 1.5707963267948966}});

    EXPECT_TRUE(before.isEmpty()) << "a reader's earlier list stays as it was";
    ASSERT_EQ(saved().size(), 2);
    EXPECT_EQ(namesOf(saved()), (QStringList{"示教 1", "示教 1"})) << "names need not be unique";
    EXPECT_EQ(saved()[0].points, parseJointTrajectoryPoints(kTwoPoints));
    EXPECT_EQ(published, 2);

    const QList<JointTrajectoryDocument> twoEntries = saved();
    // Removal goes by position, not by name, which matters here because both entries share one
    // name.
    store().removeTrajectory(0);
    EXPECT_EQ(twoEntries.size(), 2);
    ASSERT_EQ(saved().size(), 1);
    EXPECT_EQ(saved()[0].points[0][5], 1.5707963267948966) << "the later entry moved up";
    EXPECT_EQ(published, 3);
}

TEST_F(SavedTrajectoriesNotifierTest, ARefusedTrajectoryLeavesTheListAndTheFolderAsTheyWere)
{
    settle();
    store().addTrajectory(QStringLiteral("保留"), kTwoPoints);
    settle();
    const QList<JointTrajectoryDocument> before = saved();
    const QStringList filesBefore = storedFiles();

    Rows outOfRange = kTwoPoints;
    // The second point's fifth value becomes 1.6. The message counts from one, so indices [1][4]
    // are reported as point 2, J5.
    outOfRange[1][4] = 1.6;
    const struct {
        QString name;
        Rows points;
        QString message;
    } rows[] = {
        {QStringLiteral("   "), kTwoPoints, QStringLiteral("轨迹名称不能为空")},
        {QString(257, u'a'), kTwoPoints, QStringLiteral("轨迹名称过长")},
        {QStringLiteral("空"), Rows{}, QStringLiteral("轨迹必须包含至少一个轨迹点")},
        {QStringLiteral("越界"), outOfRange, QStringLiteral("第 2 个轨迹点的 J5 超出运动范围")},
        {QStringLiteral("五个值"), Rows{{0, 0, 0, 0, 0}}, QStringLiteral("第 1 个轨迹点必须包含 6 个关节值")},
    };
    for (const auto &row : rows) {
        try {
            store().addTrajectory(row.name, row.points);
            ADD_FAILURE() << "accepted " << row.name.toStdString();
        } catch (const FormatException &refusal) {
            EXPECT_EQ(refusal.message(), row.message);
        }
    }
    // Waits for any pending write, so that a file wrongly created by a refused entry would show up
    // in the comparison.
    settle();
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(storedFiles(), filesBefore);
    EXPECT_FALSE(storageError().has_value());
}

TEST_F(SavedTrajectoriesNotifierTest, TheSavedListSurvivesARestartInItsOrder)
{
    settle();
    store().addTrajectory(QStringLiteral("第一条"), kTwoPoints);
    // A name of 256 characters is the longest accepted, as 257 is refused above. The 200000 points
    // make one large file among small ones.
    store().addTrajectory(QString(256, u'长'), JointTrajectoryPoints(200000, JointPositions{0.25, 0, 0, 0, 0, 0}));
    store().addTrajectory(QStringLiteral("第三条"), JointTrajectoryPoints{{0.1234567890123456, 0, 0, 0, 0, -1}});
    store().removeTrajectory(0);
    settle();
    const QList<JointTrajectoryDocument> before = saved();
    // Files keep their numbers when an earlier entry goes: 000001 disappears and the other two are
    // not renumbered.
    ASSERT_EQ(storedFiles(), (QStringList{"000002.json", "000003.json"})) << "the removed entry's file is gone";

    restart();
    EXPECT_TRUE(saved().isEmpty()) << "empty until the folder has been read";
    settle();
    EXPECT_EQ(saved(), before);
    EXPECT_FALSE(storageError().has_value());
}

TEST_F(SavedTrajectoriesNotifierTest, AnUnreadableFileIsReportedAndKeptWhileTheOthersLoad)
{
    settle();
    store().addTrajectory(QStringLiteral("一"), kTwoPoints);
    store().addTrajectory(QStringLiteral("二"), kTwoPoints);
    store().addTrajectory(QStringLiteral("三"), kTwoPoints);
    settle();
    // Well-formed JSON whose only fault is a fifth joint value of 9, so the refusal comes from the
    // range check and not from the parser.
    const QByteArray corrupt = R"({"name": "二", "units": {"angle": "rad", "time": "s"}, "points": [[0,0,0,0,9,0]]})";
    kestrix::testing::writeTestFile(storedFile(QStringLiteral("000002.json")), corrupt);
    kestrix::testing::writeTestFile(storedFile(QStringLiteral("notes.json")), "not a trajectory");

    restart();
    settle();
    EXPECT_EQ(namesOf(saved()), (QStringList{"一", "三"}));
    ASSERT_TRUE(storageError().has_value());
    // The exact match also shows that notes.json goes unreported, although it is no trajectory
    // either.
    EXPECT_EQ(*storageError(), QStringLiteral("已保存的轨迹文件 000002.json 无法读取，已跳过：第 1 个轨迹点的 J5 超出运动范围"));

    // The new entry gets 000004, leaving the skipped 000002 alone, and position 0 of the loaded
    // list is the entry in 000001.
    store().addTrajectory(QStringLiteral("四"), kTwoPoints);
    store().removeTrajectory(0);
    settle();
    EXPECT_EQ(kestrix::testing::readTestFile(storedFile(QStringLiteral("000002.json"))), corrupt);
    EXPECT_EQ(storedFiles(), (QStringList{"000002.json", "000003.json", "000004.json", "notes.json"}));
}

TEST_F(SavedTrajectoriesNotifierTest, TrajectoriesAddedWhileTheFolderLoadsFollowTheSavedOnes)
{
    settle();
    store().addTrajectory(QStringLiteral("上次"), kTwoPoints);
    settle();

    restart();
    // Starts the load without waiting for it, so the next entry is added while the list is still
    // empty. Once loaded, the older entry moves in front of it.
    saved();
    store().addTrajectory(QStringLiteral("本次"), kTwoPoints);
    EXPECT_EQ(namesOf(saved()), (QStringList{"本次"}));
    settle();
    EXPECT_EQ(namesOf(saved()), (QStringList{"上次", "本次"}));
    // Position 1 now means this run's entry. The restart below proves that its own file was
    // deleted and not the older one.
    store().removeTrajectory(1);
    settle();

    restart();
    settle();
    EXPECT_EQ(namesOf(saved()), (QStringList{"上次"}));
}

TEST_F(SavedTrajectoriesNotifierTest, AFolderThatCannotBeWrittenKeepsTheTrajectoryForThisRunAndSaysSo)
{
    // Must be written before the first settle(): a plain file at the folder's path makes both
    // reading and writing fail.
    kestrix::testing::writeTestFile(QDir(support.path()).filePath(QStringLiteral("kestrix_gui/saved_trajectories")),
                                    "a file where the folder belongs");
    settle();
    ASSERT_TRUE(storageError().has_value());
    EXPECT_TRUE(storageError()->startsWith(QStringLiteral("已保存的轨迹无法读取："))) << storageError()->toStdString();

    store().addTrajectory(QStringLiteral("示教"), kTwoPoints);
    settle();
    EXPECT_EQ(namesOf(saved()), (QStringList{"示教"}));
    // Only the start of the message is fixed; the reason for the failure follows the colon.
    EXPECT_TRUE(storageError()->contains(QStringLiteral("轨迹“示教”未能保存到磁盘，仅在本次运行中保留："))) << storageError()->toStdString();
}
