/*
 * Exercises the store that remembers the last connected arm and the favourite serials, against a
 * real JSON file in a temporary folder. A test loads a store, changes it through
 * setFavoriteSerial() or markLastConnected(), and compares the state in memory with the bytes on
 * disk. A second store on the same folder shows what was really saved, since stores share nothing
 * but the file. Changes return tasks that report whether the save worked, while the state in
 * memory takes the change even if the save fails.
 */
#include "kestrix_gui_core/services/robot_quick_access_store.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"
#include "support/test_files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix;
using kestrix::test::runToOutcome;

namespace {

class RobotQuickAccessStoreTest : public ::testing::Test {
protected:
    QString filePath() const
    {
        return QDir(support.path()).filePath(QStringLiteral("kestrix_gui/robot_quick_access.json"));
    }

    void writeFile(const QByteArray &bytes) { kestrix::testing::writeTestFile(filePath(), bytes); }
    QByteArray readFile() const { return kestrix::testing::readTestFile(filePath()); }

    // Returns a store whose load has finished. The wait also succeeds for an unreadable file,
    // whose problem is then found in loadError().
    std::unique_ptr<RobotQuickAccessStore> loadedStore()
    {
        auto store = std::make_unique<RobotQuickAccessStore>(
            RobotQuickAccessService([folder = support.path()] { return folder; }));
        store->startLoad();
        EXPECT_TRUE(runToOutcome(store->loaded()).value.has_value());
        return store;
    }

    // The failure text of a finished step, or none when it succeeded.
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

    QTemporaryDir support;
};

} // namespace

TEST_F(RobotQuickAccessStoreTest, ReadsTheRememberedArmAndFavourites)
{
    struct Row {
        const char *name;
        // No value means that the file does not exist, which is a different case from a file of
        // zero bytes.
        std::optional<QByteArray> file;
        RobotQuickAccessState expected;
        bool unreadable;
    };
    const RobotQuickAccessState empty;
    // The favourites row turns six entries into three: 12 and true become text, null and the empty
    // text are dropped, and " SN-2 " is trimmed and then merges with "SN-2". The serial is trimmed
    // as well. In the row after it, a favourite list that is plain text counts as no list and not
    // as an error.
    const std::vector<Row> rows{
        {"no file", std::nullopt, empty, false},
        {"an empty file", QByteArray(), empty, false},
        {"blanks", "  \n\t ", empty, false},
        {"favourites of every kind",
         R"({"lastConnectedSerial": "  SN-1 ", "lastConnectedControllerId": "rdk-0123456789abcdef",
             "favoriteSerials": [12, null, "", " SN-2 ", "SN-2", true]})",
         RobotQuickAccessState{QStringLiteral("SN-1"),
                               QStringLiteral("rdk-0123456789abcdef"),
                               {QStringLiteral("12"), QStringLiteral("SN-2"), QStringLiteral("true")}},
         false},
        {"blank values and no favourite list",
         R"({"lastConnectedSerial": "   ", "lastConnectedControllerId": null, "favoriteSerials": "SN-3"})", empty,
         false},
        // Shown as empty, but kept as unreadable so that no save replaces it.
        {"a JSON array", "[\"SN-1\"]", empty, true},
        {"not JSON", "{\"favoriteSerials\": [", empty, true},
        {"over 1 MiB", "{\"lastConnectedSerial\": \"" + QByteArray(1024 * 1024, 'x') + "\"}", empty, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one folder, so the previous row's file has to go before the row without a
        // file is tested.
        QFile::remove(filePath());
        if (row.file) {
            writeFile(*row.file);
        }
        const auto store = loadedStore();
        EXPECT_EQ(store->state(), row.expected);
        EXPECT_EQ(store->loadError().has_value(), row.unreadable);
    }
}

TEST_F(RobotQuickAccessStoreTest, WritesTheWholeStateWithFavouritesInAscendingOrder)
{
    const auto store = loadedStore();
    // Added as C, B, A, so the ascending order in the file cannot come from the order of the
    // calls.
    EXPECT_FALSE(failureOf(store->setFavoriteSerial(QStringLiteral("SN-C"), true)).has_value());
    EXPECT_FALSE(failureOf(store->setFavoriteSerial(QStringLiteral("SN-B"), true)).has_value());
    EXPECT_FALSE(failureOf(store->setFavoriteSerial(QStringLiteral("SN-A"), true)).has_value());
    // Values that were not set are written as null, so the three keys are present from the first
    // save on.
    EXPECT_EQ(readFile(), QByteArray(R"({"favoriteSerials":["SN-A","SN-B","SN-C"],"lastConnectedControllerId":null,)"
                                     R"("lastConnectedSerial":null})"));

    EXPECT_FALSE(failureOf(store->markLastConnected(QStringLiteral("SN-B"), QStringLiteral("rdk-0123456789abcdef")))
                     .has_value());
    // A new store has to read the file, so equal states mean that the whole state survived the
    // round trip.
    const auto reread = loadedStore();
    EXPECT_EQ(reread->state(), store->state());
    EXPECT_EQ(reread->state().lastConnectedSerial, QStringLiteral("SN-B"));
}

TEST_F(RobotQuickAccessStoreTest, BackToBackChangesAreSavedInOrder)
{
    const auto store = loadedStore();
    // Five changes are started before one is awaited. SN-A is added and later removed, and the
    // last connected arm goes from SN-A to SN-B. Saves that landed in another order could leave
    // SN-A in the list or rdk-a as the controller.
    QCoro::Task<void> first = store->setFavoriteSerial(QStringLiteral("SN-A"), true);
    QCoro::Task<void> second = store->markLastConnected(QStringLiteral("SN-A"), QStringLiteral("rdk-a"));
    QCoro::Task<void> third = store->setFavoriteSerial(QStringLiteral("SN-B"), true);
    QCoro::Task<void> fourth = store->setFavoriteSerial(QStringLiteral("SN-A"), false);
    QCoro::Task<void> fifth = store->markLastConnected(QStringLiteral("SN-B"), QStringLiteral("rdk-b"));
    // Goes through pointers because an initializer list would have to copy the tasks, which is not
    // possible.
    for (QCoro::Task<void> *task : {&first, &second, &third, &fourth, &fifth}) {
        EXPECT_FALSE(failureOf(std::move(*task)).has_value());
    }
    EXPECT_EQ(readFile(), QByteArray(R"({"favoriteSerials":["SN-B"],"lastConnectedControllerId":"rdk-b",)"
                                     R"("lastConnectedSerial":"SN-B"})"));
}

TEST_F(RobotQuickAccessStoreTest, ChangesMadeWhileTheFileLoadsWinOverIt)
{
    writeFile(
        R"({"lastConnectedSerial":"SN-OLD","lastConnectedControllerId":"rdk-old","favoriteSerials":["SN-X","SN-Y"]})");
    // Built by hand instead of through loadedStore(), which would wait for the load and leave no
    // time for changes in between.
    RobotQuickAccessStore store{RobotQuickAccessService([folder = support.path()] { return folder; })};
    store.startLoad();
    QCoro::Task<void> unfavourite = store.setFavoriteSerial(QStringLiteral("SN-X"), false);
    QCoro::Task<void> mark = store.markLastConnected(QStringLiteral("SN-NEW"), QStringLiteral("rdk-new"));
    EXPECT_FALSE(failureOf(std::move(unfavourite)).has_value());
    EXPECT_FALSE(failureOf(std::move(mark)).has_value());

    // The changes are applied on top of the file's content. SN-X, which came from the file, is
    // removed and SN-Y stays, so the early change does not replace the whole list.
    const RobotQuickAccessState expected{QStringLiteral("SN-NEW"), QStringLiteral("rdk-new"), {QStringLiteral("SN-Y")}};
    EXPECT_EQ(store.state(), expected);
    // Decodes the file directly, which shows that the merged state was written and not just held
    // in memory.
    EXPECT_EQ(RobotQuickAccessService::decode(QString::fromUtf8(readFile())), expected);
}

TEST_F(RobotQuickAccessStoreTest, AnUnreadableFileIsKeptByteForByteAndEverySaveFails)
{
    // A wrong top-level type, an object without its closing brace, and a byte that is not valid
    // UTF-8.
    for (const QByteArray &bytes : {QByteArray("[\"SN-1\"]"), QByteArray("{\"lastConnectedSerial\": \"SN-1\""),
                                    QByteArray("{\"favoriteSerials\": [\"\xff\"]}")}) {
        SCOPED_TRACE(bytes.toStdString());
        writeFile(bytes);
        const auto store = loadedStore();
        ASSERT_TRUE(store->loadError().has_value());

        const auto failure = failureOf(store->markLastConnected(QStringLiteral("SN-9"), QStringLiteral("rdk-9")));
        ASSERT_TRUE(failure.has_value());
        // The failed save gives the reason found at load time. The second change has to fail too,
        // so the first failure does not clear the way for a later write.
        EXPECT_EQ(*failure, *store->loadError());
        EXPECT_TRUE(failureOf(store->setFavoriteSerial(QStringLiteral("SN-9"), true)).has_value());
        EXPECT_EQ(readFile(), bytes);
        EXPECT_EQ(store->state().lastConnectedSerial, QStringLiteral("SN-9")) << "kept in memory for this run";
        EXPECT_TRUE(store->state().favoriteSerials.contains(QStringLiteral("SN-9")));
    }
}
