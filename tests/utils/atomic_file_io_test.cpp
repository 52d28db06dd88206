/*
 * Exercises atomic writing and size-limited reading on real files in a temporary folder. A write
 * stores its content under a temporary name next to the target and then renames it, so the tests
 * look at two things after each outcome: what the target holds and which temporary files remain. A
 * write also sweeps its folder for files left by writers that are gone, which must not disturb
 * writes still running. The read tests cover the limit, the order of the checks and strict
 * decoding.
 */
#include "kestrix_gui_core/utils/atomic_file_io.h"

#include "kestrix_gui_core/utils/argument_exception.h"
#include "kestrix_gui_core/utils/file_size_limit_exception.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "support/await_task.h"
#include "support/qt_test_printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>
#include <vector>

using namespace kestrix;
using kestrix::test::awaitTask;

namespace {

// Uses EXPECT because ASSERT needs a function returning void. If the file can't be opened, the
// test is marked as failed and the bytes come back empty.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// A failed ASSERT leaves only this helper; the calling test goes on.
void putFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Looks at the given folder alone, not below it. Hidden files are included so that a temporary
// name starting with a dot would be found too.
QStringList leftoverTemporaryFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.tmp.*")}, QDir::Files | QDir::Hidden);
}

class AtomicFileIo : public ::testing::Test {
protected:
    QString path(const QString &relative) const { return _folder.filePath(relative); }
    // Created for each test and deleted with its contents afterwards, so every search for
    // leftovers starts from an empty folder.
    QTemporaryDir _folder;
};

} // namespace

TEST_F(AtomicFileIo, WriteCreatesMissingFoldersAndStoresUtf8)
{
    const QString target = path(QStringLiteral("a/b/c/settings.json"));
    awaitTask(writeStringAtomically(target, QStringLiteral("{\"名称\": \"左臂\"}\n")));

    EXPECT_EQ(fileBytes(target), QStringLiteral("{\"名称\": \"左臂\"}\n").toUtf8());
    EXPECT_TRUE(leftoverTemporaryFiles(path(QStringLiteral("a/b/c"))).isEmpty());
}

TEST_F(AtomicFileIo, WriteReplacesTheWholeOldContentAndHonoursTheEncoding)
{
    const QString target = path(QStringLiteral("data.txt"));
    // Much longer than the new content: writing over it in place without truncating would leave
    // 4095 old bytes behind.
    putFile(target, QByteArray(4096, 'x'));

    // One byte, E9, in Latin-1 but two, C3 A9, in UTF-8, so the result shows which encoding was
    // used.
    awaitTask(writeStringAtomically(target, QStringLiteral("é"), QStringConverter::Latin1));

    EXPECT_EQ(fileBytes(target), QByteArray("\xE9"));
}

TEST_F(AtomicFileIo, FailedRenameKeepsTheOldTargetAndLeavesNoTemporaryFile)
{
    // A folder in the target's place cannot be replaced by a file: the rename itself fails.
    const QString target = path(QStringLiteral("gui.jsonl"));
    ASSERT_TRUE(QDir().mkpath(target));
    putFile(target + QStringLiteral("/old.jsonl"), "old contents\n");

    EXPECT_THROW(awaitTask(writeStringAtomically(target, QStringLiteral("new contents\n"))), FileSystemException);

    EXPECT_TRUE(QFileInfo(target).isDir());
    EXPECT_EQ(fileBytes(target + QStringLiteral("/old.jsonl")), QByteArray("old contents\n"));
    // Temporary files are made in the target's own folder, which is why the leftovers are looked
    // for here.
    EXPECT_TRUE(leftoverTemporaryFiles(_folder.path()).isEmpty())
        << leftoverTemporaryFiles(_folder.path()).join(' ').toStdString();
}

TEST_F(AtomicFileIo, FolderThatCannotBeCreatedFailsWithoutTouchingAnything)
{
    // A file has the name that the target's parent folder would need, so the folder can't be made.
    putFile(path(QStringLiteral("blocker")), "a file where a folder should be");

    EXPECT_THROW(awaitTask(writeStringAtomically(path(QStringLiteral("blocker/x.json")), QStringLiteral("{}"))),
                 FileSystemException);
    EXPECT_EQ(fileBytes(path(QStringLiteral("blocker"))), QByteArray("a file where a folder should be"));
}

TEST_F(AtomicFileIo, ConcurrentWritesOfOneTargetEachUseTheirOwnTemporaryFile)
{
    const QString target = path(QStringLiteral("store.json"));
    // A QCoro task starts running when it is called, so the second write begins before the first
    // has been awaited.
    auto first = writeStringAtomically(target, QStringLiteral("first"));
    auto second = writeStringAtomically(target, QStringLiteral("second"));
    awaitTask(std::move(first));
    awaitTask(std::move(second));

    const QByteArray content = fileBytes(target);
    // Either write may be the last to rename; a mix of the two or a partial text is not allowed.
    EXPECT_TRUE(content == "first" || content == "second") << content.toStdString();
    EXPECT_TRUE(leftoverTemporaryFiles(_folder.path()).isEmpty());
}

namespace {

// A process id that belonged to a process which has ended (and been reaped).
qint64 endedProcessId()
{
    QProcess process;
    process.start(QStringLiteral("true"), {});
    EXPECT_TRUE(process.waitForStarted(10'000));
    // Taken before the wait for the end, because processId() gives 0 once the process is no longer
    // running.
    const qint64 pid = process.processId();
    EXPECT_TRUE(process.waitForFinished(10'000));
    return pid;
}

} // namespace

// A write killed between creating its temporary file and the rename leaves that file behind; the
// folder's next write removes those whose writer is gone, and nothing else.
TEST_F(AtomicFileIo, NextWriteRemovesTemporaryFilesOfEndedWriters)
{
    const QString folder = path(QStringLiteral("kestrix_gui"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const qint64 ended = endedProcessId();
    const qint64 self = QCoreApplication::applicationPid();
    // The parent is a running process other than this one, so its file must be taken for a write
    // in progress.
    const qint64 alive = qint64(::getppid());
    const auto temporaryName = [](const QString &target, qint64 pid, int counter) {
        // The form is target, ".tmp.", process id, a long number and a counter, for example
        // robot_aliases.json.tmp.4711.1765900000123456.3 for process 4711.
        return QStringLiteral("%1.tmp.%2.1765900000123456.%3").arg(target).arg(pid).arg(counter);
    };
    // A file goes only if its name has a target followed by exactly three numeric parts and its
    // writer is gone. Four parts, a letter in a number or an empty target name keep it. The row
    // with this process's own id goes as well: the process runs, but no current write of it uses
    // that file.
    const struct {
        QString name;
        bool removed;
    } rows[] = {
        {temporaryName("robot_aliases.json", ended, 3), true},
        {temporaryName("robot_device_configs.json", ended, 0), true},
        {temporaryName("robot_quick_access.json", self, 99), true},
        {temporaryName("robot_aliases.json", alive, 4), false},
        {QStringLiteral("robot_aliases.json.tmp"), false},
        {QStringLiteral("robot_aliases.json.tmp.%1.12.3.4").arg(ended), false},
        {QStringLiteral("robot_aliases.json.tmp.%1.12x.3").arg(ended), false},
        {QStringLiteral(".tmp.%1.12.3").arg(ended), false},
        {QStringLiteral("notes.txt"), false},
    };
    for (const auto &row : rows) {
        putFile(QDir(folder).filePath(row.name), "partial");
    }
    // A folder whose name fits the pattern; the sweep may remove files only.
    const QString foreignFolder = QDir(folder).filePath(temporaryName("old", ended, 7));
    ASSERT_TRUE(QDir().mkpath(foreignFolder));

    // The sweep covers the whole folder: writing robot_aliases.json also clears the leftovers of
    // the other two stores.
    awaitTask(writeStringAtomically(QDir(folder).filePath(QStringLiteral("robot_aliases.json")), QStringLiteral("{}")));

    for (const auto &row : rows) {
        EXPECT_EQ(QFile::exists(QDir(folder).filePath(row.name)), !row.removed) << row.name.toStdString();
    }
    EXPECT_TRUE(QFileInfo(foreignFolder).isDir());
    EXPECT_EQ(fileBytes(QDir(folder).filePath(QStringLiteral("robot_aliases.json"))), QByteArray("{}"));
}

// Writes to one folder at the same time sweep it while the others' temporary files exist: those are
// running, not abandoned, and every write lands.
TEST_F(AtomicFileIo, ConcurrentWritesToOneFolderNeverRemoveEachOthersTemporaryFiles)
{
    std::vector<QCoro::Task<void>> writes;
    // Forty writes over eight names give five for each target, so writes overlap on the same file
    // as well as on neighbouring ones.
    for (int index = 0; index < 40; ++index) {
        writes.push_back(writeStringAtomically(path(QStringLiteral("store-%1.json").arg(index % 8)),
                                            QStringLiteral("contents %1").arg(index)));
    }
    // All writes were started above, so awaiting them in turn does not make them run one after
    // another.
    for (QCoro::Task<void> &write : writes) {
        EXPECT_NO_THROW(awaitTask(std::move(write)));
    }
    for (int index = 0; index < 8; ++index) {
        // Which of a target's five writes lands last is open: for store-0 it may be 0, 8, 16, 24
        // or 32. Hence just the common beginning is checked.
        EXPECT_TRUE(fileBytes(path(QStringLiteral("store-%1.json").arg(index))).startsWith("contents "));
    }
    EXPECT_TRUE(leftoverTemporaryFiles(_folder.path()).isEmpty());
}

TEST_F(AtomicFileIo, LimitedReadAcceptsExactlyMaxBytesAndRefusesOneMore)
{
    const QString exact = path(QStringLiteral("exact.bin"));
    const QString over = path(QStringLiteral("over.bin"));
    putFile(exact, QByteArray(1024, 'a'));
    putFile(over, QByteArray(1025, 'a'));

    EXPECT_EQ(awaitTask(readBytesWithLimit(exact, 1024)), QByteArray(1024, 'a'));
    try {
        awaitTask(readBytesWithLimit(over, 1024));
        FAIL() << "an oversize file was accepted";
    } catch (const FileSizeLimitException &error) {
        EXPECT_EQ(error.message(), over + QStringLiteral(" exceeds the 1024 byte limit"));
        EXPECT_EQ(error.path(), over);
        EXPECT_EQ(error.maxBytes(), 1024);
    }
}

TEST_F(AtomicFileIo, LimitedReadRefusesALargeFileAtTheLimit)
{
    const QString large = path(QStringLiteral("large.bin"));
    putFile(large, QByteArray(3 * 1024 * 1024, 'z'));

    EXPECT_THROW(awaitTask(readBytesWithLimit(large, 1048576)), FileSizeLimitException);
}

// The size a file reports decides nothing when it reports none (the kernel's files do): such a file is read to its
// end within the limit, on the calling thread too.
TEST_F(AtomicFileIo, AFileThatReportsNoSizeIsStillReadWithinTheLimit)
{
    const QString status = QStringLiteral("/proc/self/status");
    // The premise of the test: if a size were reported, the checks below would say nothing about
    // this case.
    ASSERT_EQ(QFileInfo(status).size(), 0);
    EXPECT_TRUE(readBytesWithLimitNow(status, 1048576).startsWith("Name:"));
    // With a reported size of 0, the limit of 16 can be noticed only by counting the bytes while
    // reading.
    EXPECT_THROW(readBytesWithLimitNow(status, 16), FileSizeLimitException);
}

TEST_F(AtomicFileIo, NonPositiveLimitIsRefusedBeforeTheFileIsTouched)
{
    // The file doesn't exist, so a read that tried it first would end in a FileSystemException and
    // not in the expected ArgumentException.
    const QString missing = path(QStringLiteral("missing.json"));
    for (const qint64 limit : {0LL, -5LL}) {
        try {
            awaitTask(readBytesWithLimit(missing, limit));
            FAIL() << "limit " << limit << " was accepted";
        } catch (const ArgumentException &error) {
            EXPECT_EQ(error.name(), QStringLiteral("maxBytes"));
            EXPECT_EQ(error.message(), QStringLiteral("Invalid argument (maxBytes): must be positive: %1").arg(limit));
        }
    }
}

TEST_F(AtomicFileIo, MissingFileIsAFileSystemError)
{
    EXPECT_THROW(awaitTask(readBytesWithLimit(path(QStringLiteral("missing.json")), 10)), FileSystemException);
    EXPECT_THROW(awaitTask(readStringWithLimit(path(QStringLiteral("missing.json")), 10)), FileSystemException);
}

TEST_F(AtomicFileIo, StringReadDecodesStrictUtf8)
{
    const QString good = path(QStringLiteral("good.txt"));
    const QString bad = path(QStringLiteral("bad.txt"));
    putFile(good, QStringLiteral("机械臂 arm").toUtf8());
    // C3 opens a two-byte sequence, but 28 is "(" and can't continue it. The read must throw and
    // not put in a replacement character.
    putFile(bad, QByteArray("ok \xC3\x28 broken"));

    // The limit counts bytes: three Chinese characters of three bytes each and four ASCII ones
    // make 13, within 100 but over the 3 used below.
    EXPECT_EQ(awaitTask(readStringWithLimit(good, 100)), QStringLiteral("机械臂 arm"));
    EXPECT_THROW(awaitTask(readStringWithLimit(bad, 100)), FormatException);
    EXPECT_THROW(awaitTask(readStringWithLimit(good, 3)), FileSizeLimitException);
}
