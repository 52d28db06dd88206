#include "kestrix_gui_core/utils/atomic_file_io.h"

#include "kestrix_gui_core/utils/argument_exception.h"
#include "kestrix_gui_core/utils/file_size_limit_exception.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "support/await_task.h"
#include "support/qt_test_printers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace kestrix;
using kestrix::test::awaitTask;

namespace {

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

void putFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QStringList leftoverTemporaryFiles(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.tmp.*")}, QDir::Files | QDir::Hidden);
}

class AtomicFileIo : public ::testing::Test {
protected:
    QString path(const QString &relative) const { return _folder.filePath(relative); }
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
    putFile(target, QByteArray(4096, 'x'));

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
    EXPECT_TRUE(leftoverTemporaryFiles(_folder.path()).isEmpty())
        << leftoverTemporaryFiles(_folder.path()).join(' ').toStdString();
}

TEST_F(AtomicFileIo, FolderThatCannotBeCreatedFailsWithoutTouchingAnything)
{
    putFile(path(QStringLiteral("blocker")), "a file where a folder should be");

    EXPECT_THROW(awaitTask(writeStringAtomically(path(QStringLiteral("blocker/x.json")), QStringLiteral("{}"))),
                 FileSystemException);
    EXPECT_EQ(fileBytes(path(QStringLiteral("blocker"))), QByteArray("a file where a folder should be"));
}

TEST_F(AtomicFileIo, ConcurrentWritesOfOneTargetEachUseTheirOwnTemporaryFile)
{
    const QString target = path(QStringLiteral("store.json"));
    auto first = writeStringAtomically(target, QStringLiteral("first"));
    auto second = writeStringAtomically(target, QStringLiteral("second"));
    awaitTask(std::move(first));
    awaitTask(std::move(second));

    const QByteArray content = fileBytes(target);
    EXPECT_TRUE(content == "first" || content == "second") << content.toStdString();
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

TEST_F(AtomicFileIo, NonPositiveLimitIsRefusedBeforeTheFileIsTouched)
{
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
    putFile(bad, QByteArray("ok \xC3\x28 broken"));

    EXPECT_EQ(awaitTask(readStringWithLimit(good, 100)), QStringLiteral("机械臂 arm"));
    EXPECT_THROW(awaitTask(readStringWithLimit(bad, 100)), FormatException);
    EXPECT_THROW(awaitTask(readStringWithLimit(good, 3)), FileSizeLimitException);
}
