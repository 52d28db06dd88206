/*
 * Runs trajectory export and import end to end against temporary folders, a scripted file chooser
 * and a fixed clock. The fixture seeds a store with one saved trajectory; export writes a given
 * document as JSON under the documents folder, while import reads the file named by
 * chooser.answer, parses it and adds the result to the store. Both are tasks driven by
 * runToOutcome that end in a TrajectoryNotice, whose text and duration are compared. A test sets
 * chooser.answer, mostly through pick, before it imports, and the store is settled before its
 * contents are read.
 */
#include "kestrix_gui_core/services/trajectory/joint_trajectory_file_service.h"

#include "kestrix_gui_core/models/trajectory/joint_trajectory_parsing.h"
#include "kestrix_gui_core/services/trajectory/saved_trajectories_provider.h"
#include "support/json_key_order.h"
#include "support/qt_test_printers.h"
#include "support/scripted_file_chooser.h"
#include "support/task_outcome.h"
#include "support/test_files.h"

#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace kestrix;
using kestrix::test::runToOutcome;
using kestrix::testing::ScriptedFileChooser;
using namespace std::chrono_literals;

namespace {

// 2026-12-15 04:58:37.125 local time, with 250 more microseconds.
qint64 exportInstantMicros()
{
    // Built from local time because the expected created_at text and the generated import names
    // are wall-clock times, so the expected strings do not depend on the machine's time zone. The
    // added 250 microseconds turn .125 into .125250.
    const QDateTime local(QDate(2026, 12, 15), QTime(4, 58, 37, 125));
    return local.toMSecsSinceEpoch() * 1000 + 250;
}

class JointTrajectoryFileServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(support.isValid());
        ASSERT_TRUE(documents.isValid());
        ASSERT_TRUE(incoming.isValid());
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{ProviderOverride::withNotifier<SavedTrajectoriesNotifier>(
            savedTrajectoriesProvider, [folder = support.path()] {
                return std::make_unique<SavedTrajectoriesNotifier>([folder] { return folder; });
            })});
        // The store is settled before the seed entry is added and again afterwards, so a test
        // starts with exactly one saved trajectory at index 0. The later sizes of 2 after an
        // import and 1 after refusals count on that.
        container->read(savedTrajectoriesProvider);
        settle();
        store().addTrajectory(QStringLiteral("已有"), JointTrajectoryPoints{{0, 0, 0, 0, 0, 0}});
        settle();
    }

    SavedTrajectoriesNotifier &store() { return container->notifier(savedTrajectoriesProvider); }
    QList<JointTrajectoryDocument> saved() { return container->read(savedTrajectoriesProvider); }
    // A failing ASSERT leaves just this helper, so the calling function goes on. The failure still
    // counts as fatal, and when it happens during SetUp the test body is not run.
    void settle() { ASSERT_TRUE(runToOutcome(store().settled()).finished()); }

    // The service receives a pointer to the fixture's chooser and must not outlive the fixture.
    // Its clock stands still at `micros`.
    JointTrajectoryFileService service(qint64 micros = exportInstantMicros())
    {
        return JointTrajectoryFileService({[folder = documents.path() + QStringLiteral("/文稿")] { return folder; },
                                           &chooser, [micros] { return micros; }});
    }

    TrajectoryNotice exportNotice(std::optional<JointTrajectoryDocument> selected)
    {
        auto outcome = runToOutcome(service().exportSelectedTrajectory(std::move(selected)));
        // ASSERT macros need a function that returns void, hence EXPECT here. If the task gave no
        // value, a default notice is returned, so the caller's comparison fails instead of reading
        // an empty optional.
        EXPECT_TRUE(outcome.value.has_value());
        return outcome.value.value_or(TrajectoryNotice{});
    }

    TrajectoryNotice importNotice(qint64 micros = exportInstantMicros())
    {
        auto outcome = runToOutcome(service(micros).importTrajectory(&store()));
        EXPECT_TRUE(outcome.value.has_value());
        settle();
        return outcome.value.value_or(TrajectoryNotice{});
    }

    // Offers the bytes as the file the operator picks.
    void pick(const QByteArray &bytes)
    {
        const QString path = QDir(incoming.path()).filePath(QStringLiteral("picked.json"));
        kestrix::testing::writeTestFile(path, bytes);
        chooser.answer = path;
    }

    // Members are destroyed in reverse order, so the container and its store go before the chooser
    // and before the folders the store writes to are removed.
    QTemporaryDir support;
    QTemporaryDir documents;
    QTemporaryDir incoming;
    ScriptedFileChooser chooser;
    std::unique_ptr<ProviderContainer> container;
};

} // namespace

TEST(JointTrajectoryExportFileName, KeepsOnlyAsciiLettersDigitsAndUnderscores)
{
    // Two Chinese characters and a space become three underscores after the prefix's own one,
    // which makes four before the 1. In the last case the surrogate pair, the slash and the two
    // dots add five, which makes six.
    EXPECT_EQ(JointTrajectoryFileService::exportFileName(QStringLiteral("轨迹 1")),
              QStringLiteral("kestrix_trajectory____1.json"));
    EXPECT_EQ(JointTrajectoryFileService::exportFileName(QStringLiteral("Arm_2-b.v")),
              QStringLiteral("kestrix_trajectory_Arm_2_b_v.json"));
    EXPECT_EQ(JointTrajectoryFileService::exportFileName(QStringLiteral("😀/..")),
              QStringLiteral("kestrix_trajectory______.json"))
        << "a character outside the basic plane is two code units; no path separator survives";
}

TEST_F(JointTrajectoryFileServiceTest, ExportWritesTheSelectedTrajectoryIntoTheDocumentsFolder)
{
    const JointTrajectoryDocument document{QStringLiteral("轨迹 1"),
                                           {{0.5, -0.25, 1.5707963267948966, 0, 0, 0}, {0, 0, 0, 0, 0, 0.1}}};
    const TrajectoryNotice notice = exportNotice(document);

    // No test code creates this subfolder, so finding the file in it also shows that export makes
    // the folder.
    const QString path = QDir(documents.path()).filePath(QStringLiteral("文稿/kestrix_trajectory____1.json"));
    EXPECT_EQ(notice, (TrajectoryNotice{QStringLiteral("轨迹已导出到:\n") + path, 5000ms}));
    const QByteArray text = kestrix::testing::readTestFile(path);
    EXPECT_EQ(kestrix::testing::topLevelJsonKeys(QString::fromUtf8(text)),
              (QStringList{"name", "created_at", "points", "units"}));
    const QJsonObject object = parseJointTrajectoryFileObject(text);
    EXPECT_EQ(object.value("created_at").toString(), QStringLiteral("2026-12-15T04:58:37.125250"));
    EXPECT_EQ(object.value("name").toString(), QStringLiteral("轨迹 1"));
    EXPECT_EQ(parseJointTrajectoryDocument(object), document.points);
    EXPECT_FALSE(text.contains('\n')) << "one line without indentation";

    // The same name again replaces the file; whole milliseconds carry no microsecond digits.
    const JointTrajectoryDocument later{QStringLiteral("轨迹 1"), {{0, 0, 0, 0, 0, 0}}};
    auto outcome = runToOutcome(service(exportInstantMicros() - 250).exportSelectedTrajectory(later));
    ASSERT_TRUE(outcome.value.has_value());
    const QJsonObject replaced = parseJointTrajectoryFileObject(kestrix::testing::readTestFile(path));
    EXPECT_EQ(parseJointTrajectoryDocument(replaced), later.points);
    EXPECT_EQ(replaced.value("created_at").toString(), QStringLiteral("2026-12-15T04:58:37.125"));
}

TEST_F(JointTrajectoryFileServiceTest, ExportNeedsASelectionAndReportsAWriteFailure)
{
    EXPECT_EQ(exportNotice(std::nullopt), (TrajectoryNotice{QStringLiteral("请先选择一条要导出的轨迹"), 1200ms}));

    // A plain file under the folder's name makes creating the folder fail without relying on
    // permissions.
    kestrix::testing::writeTestFile(QDir(documents.path()).filePath(QStringLiteral("文稿")), "a file, not a folder");
    const TrajectoryNotice failed = exportNotice(JointTrajectoryDocument{QStringLiteral("a"), {{0, 0, 0, 0, 0, 0}}});
    EXPECT_TRUE(failed.text.startsWith(QStringLiteral("导出失败: 创建文件夹失败"))) << failed.text.toStdString();
    EXPECT_EQ(failed.duration, 3000ms);
}

TEST_F(JointTrajectoryFileServiceTest, ImportStoresTheFileInRadiansUnderItsTrimmedName)
{
    pick(R"({"name": " 示教 A ", "units": {"angle": "deg", "time": "s"}, "extra": 1,
             "points": [[0, 0, 0, 0, 0, 90], [0, 125, 0, 0, 0, 0]]})");
    // The notice shows the name as the file spells it, with both its spaces, whereas the store
    // keeps the trimmed name. The second space before the bracket belongs to the notice's own
    // format.
    EXPECT_EQ(importNotice(), (TrajectoryNotice{QStringLiteral("成功导入轨迹： 示教 A  (2 帧)"), 1200ms}));
    EXPECT_EQ(chooser.offered, (QList<QStringList>{{"json"}}));
    ASSERT_EQ(saved().size(), 2);
    EXPECT_EQ(saved()[1].name, QStringLiteral("示教 A"));
    EXPECT_EQ(saved()[1].points[0][5], 1.5707963267948966);
    EXPECT_EQ(saved()[1].points[1][1], 125 * 0.017453292519943295);
}

TEST_F(JointTrajectoryFileServiceTest, AnUnnamedImportIsNamedAfterTheImportTime)
{
    pick(R"({"name": null, "units": {"angle": "rad", "time": "s"}, "points": [[0, 0, 0, 0, 0, 0]]})");
    EXPECT_EQ(importNotice().text, QStringLiteral("成功导入轨迹：导入轨迹 2026-12-15 04:58:37 (1 帧)"));
    // A missing name counts as unnamed just like null. With the clock fixed both imports get the
    // same name and both are kept, so the second sits at index 2, after the seed and the first
    // import. The text "0.5" is accepted because the unit is rad; under deg it would be refused.
    pick(R"({"units": {"angle": "rad", "time": "s"}, "points": [["0.5", 0, 0, 0, 0, 0]]})");
    EXPECT_EQ(importNotice().text, QStringLiteral("成功导入轨迹：导入轨迹 2026-12-15 04:58:37 (1 帧)"));
    EXPECT_EQ(saved().value(2).name, QStringLiteral("导入轨迹 2026-12-15 04:58:37"));
    EXPECT_EQ(saved().value(2).points.value(0)[0], 0.5);
}

TEST_F(JointTrajectoryFileServiceTest, AFileOfExactlyTenMebibytesIsRead)
{
    QByteArray bytes = R"({"units": {"angle": "rad", "time": "s"}, "points": [[0, 0, 0, 0, 0, 0]]})";
    // Trailing spaces are legal JSON whitespace, so the padding brings the file to exactly
    // kMaxImportBytes without changing its content. The limit is inclusive; one byte more is
    // refused in the next test.
    bytes.append(QByteArray(JointTrajectoryFileService::kMaxImportBytes - bytes.size(), ' '));
    pick(bytes);
    EXPECT_TRUE(importNotice().text.startsWith(QStringLiteral("成功导入轨迹：")));
    EXPECT_EQ(saved().size(), 2);
}

TEST_F(JointTrajectoryFileServiceTest, AFailedImportSaysWhyAndLeavesTheStoreAlone)
{
    QByteArray tooLarge = R"({"units": {"angle": "rad", "time": "s"}, "points": [[0, 0, 0, 0, 0, 0]]})";
    tooLarge.append(QByteArray(JointTrajectoryFileService::kMaxImportBytes + 1 - tooLarge.size(), ' '));
    // Rows given QString() as their notice are compared by the FormatException prefix alone, which
    // leaves the wording of the parser's detail open.
    const struct {
        const char *description;
        QByteArray file;
        QString notice;
    } rows[] = {
        {"10 MiB + 1", tooLarge, QStringLiteral("导入失败：FormatException: 轨迹文件不能超过 10 MiB")},
        {"top-level list", "[[0, 0, 0, 0, 0, 0]]", QStringLiteral("导入失败：FormatException: 轨迹文件顶层格式错误")},
        {"no units", R"({"name": "a", "points": [[0, 0, 0, 0, 0, 0]]})",
         QStringLiteral("导入失败：FormatException: 轨迹缺少明确单位；请声明 angle 为 rad/deg、time 为 s")},
        {"name a number", R"({"name": 7, "units": {"angle": "rad", "time": "s"}, "points": [[0, 0, 0, 0, 0, 0]]})",
         QStringLiteral("导入失败：FormatException: 轨迹名称格式错误")},
        {"blank name", R"({"name": "  ", "units": {"angle": "rad", "time": "s"}, "points": [[0, 0, 0, 0, 0, 0]]})",
         QStringLiteral("导入失败：FormatException: 轨迹名称不能为空")},
        {"joint beyond its limit", R"({"units": {"angle": "deg", "time": "s"}, "points": [[0, 0, 0, 0, 91, 0]]})",
         QStringLiteral("导入失败：FormatException: 第 1 个轨迹点的 J5 超出运动范围")},
        {"deg text", R"({"units": {"angle": "deg", "time": "s"}, "points": [["1", 0, 0, 0, 0, 0]]})",
         QStringLiteral("导入失败：FormatException: 轨迹包含无效关节值")},
        {"broken JSON", R"({"units": )", QString()},
        {"not UTF-8", "{\"name\": \"\xff\", \"units\": {\"angle\": \"rad\", \"time\": \"s\"}, \"points\": [[0,0,0,0,0,0]]}",
         QString()},
    };
    // Memory and disk are recorded separately, because a failed import could leave a file behind
    // that saved() does not show.
    const QList<JointTrajectoryDocument> before = saved();
    const QStringList storedBefore =
        QDir(support.path() + QStringLiteral("/kestrix_gui/saved_trajectories")).entryList(QDir::Files);
    for (const auto &row : rows) {
        pick(row.file);
        const TrajectoryNotice notice = importNotice();
        if (row.notice.isEmpty()) {
            EXPECT_TRUE(notice.text.startsWith(QStringLiteral("导入失败：FormatException: "))) << row.description;
        } else {
            EXPECT_EQ(notice.text, row.notice) << row.description;
        }
        EXPECT_EQ(notice.duration, 3000ms) << row.description;
        EXPECT_EQ(saved(), before) << row.description;
    }
    EXPECT_EQ(QDir(support.path() + QStringLiteral("/kestrix_gui/saved_trajectories")).entryList(QDir::Files),
              storedBefore);
}

TEST_F(JointTrajectoryFileServiceTest, ACancelledOrImpossibleChoiceStoresNothing)
{
    chooser.answer.reset();
    EXPECT_EQ(importNotice(), (TrajectoryNotice{QStringLiteral("未选择文件"), 1200ms}));

    // This file is never written, so the import fails on reading, before any parsing. Its notice
    // must therefore lack the FormatException marker that bad content gets.
    chooser.answer = QDir(incoming.path()).filePath(QStringLiteral("gone.json"));
    const TrajectoryNotice missing = importNotice();
    EXPECT_TRUE(missing.text.startsWith(QStringLiteral("导入失败："))) << missing.text.toStdString();
    EXPECT_FALSE(missing.text.contains(QStringLiteral("FormatException")));

    JointTrajectoryFileService withoutChooser({[] { return QString(); }, nullptr, [] { return qint64(0); }});
    auto outcome = runToOutcome(withoutChooser.importTrajectory(&store()));
    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_EQ(outcome.value->text, QStringLiteral("导入失败：当前系统没有可用的文件选择器"));
    EXPECT_EQ(saved().size(), 1);
}
