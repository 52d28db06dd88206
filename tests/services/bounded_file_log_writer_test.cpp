/*
 * Exercises a log writer that stores output up to a byte cap and ends a cut log with a notice. The
 * notice counts towards the cap, so the room for output is the cap minus 37 bytes. File problems
 * reach the error callback and are not thrown from add(), whereas misuse, such as a cap that is
 * too small or output after close, throws. Tests use a temporary folder and, in most cases, await
 * close() before reading the file back.
 */
#include "kestrix_gui_core/diagnostics/bounded_file_log_writer.h"

#include "kestrix_gui_core/utils/argument_exception.h"
#include "kestrix_gui_core/utils/state_exception.h"
#include "support/await_task.h"
#include "support/qt_test_printers.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

using namespace kestrix;
using kestrix::test::awaitTask;

namespace {

const QByteArray kNotice = QByteArrayLiteral("\n[Kestrix GUI: plugin log truncated]\n");

class BoundedFileLogWriterTest : public ::testing::Test {
protected:
    QString logPath() const { return _folder.filePath(QStringLiteral("runtime.log")); }

    // A file that cannot be opened gives the same empty result as an empty file, so expectations
    // compare against real content.
    QByteArray fileBytes() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The callback captures the fixture, which outlives the writers because they are locals of the
    // test bodies.
    BoundedFileLogWriter::ErrorCallback recordErrors()
    {
        return [this](const FileSystemException &error) { errors.append(error.message()); };
    }

    // Lets queued error reports arrive.
    static void spinEventLoop()
    {
        QTimer timer;
        QSignalSpy fired(&timer, &QTimer::timeout);
        timer.start(0);
        // ASSERT_TRUE needs a function returning void, and a failure leaves only this helper, not
        // the calling test.
        ASSERT_TRUE(fired.wait(1000));
    }

    QStringList errors;
    QTemporaryDir _folder;
};

} // namespace

TEST_F(BoundedFileLogWriterTest, OneHugeChunkFillsExactlyTheCapEndingWithTheNotice)
{
    QByteArray output(BoundedFileLogWriter::kDefaultMaxBytes + 4096, 'o');
    // Places varying letters through the filler so that shifted or reordered bytes fail the
    // comparison. The step of 997 moves nine letters on each time: a, j, s, b.
    for (qsizetype i = 0; i < output.size(); i += 997) {
        output[i] = char('a' + i % 26);
    }
    BoundedFileLogWriter writer(logPath(), recordErrors());
    writer.add(output);
    awaitTask(writer.close());

    const QByteArray written = fileBytes();
    // The literal pins the default cap, so changing the constant makes this test fail. Of the
    // output, 10485760 - 37 = 10485723 bytes survive.
    ASSERT_EQ(written.size(), 10485760);
    EXPECT_EQ(written.first(10485760 - 37), output.first(10485760 - 37));
    EXPECT_TRUE(written.endsWith(kNotice));
    EXPECT_EQ(kNotice.size(), 37);
    EXPECT_TRUE(writer.isTruncated());
    EXPECT_TRUE(errors.isEmpty());
}

TEST_F(BoundedFileLogWriterTest, OutputThatExactlyFillsTheRoomGetsNoNoticeUntilMoreArrives)
{
    const qint64 cap = 100;
    BoundedFileLogWriter writer(logPath(), recordErrors(), cap);
    writer.add(QByteArray(40, 'a'));
    // 100 - 37 - 40 = 23 bytes fill the room exactly. Neither this nor the empty chunk after it
    // counts as truncation.
    writer.add(QByteArray(cap - 37 - 40, 'b'));
    writer.add(QByteArray());
    EXPECT_FALSE(writer.isTruncated());
    // Read while the writer is still open, so added output has to reach the file without waiting
    // for close().
    EXPECT_EQ(fileBytes(), QByteArray(40, 'a') + QByteArray(23, 'b'));

    // A single byte beyond the 63 available triggers the notice; that byte itself is dropped.
    writer.add("c");
    EXPECT_TRUE(writer.isTruncated());
    writer.add("ignored after the notice");
    writer.add(QByteArray());
    awaitTask(writer.close());

    EXPECT_EQ(fileBytes(), QByteArray(40, 'a') + QByteArray(23, 'b') + kNotice);
    // Counts output only: 63 bytes, without the notice.
    EXPECT_EQ(writer.written(), cap - 37);
}

TEST_F(BoundedFileLogWriterTest, AChunkCrossingTheCapIsCutAndFollowedByTheNotice)
{
    BoundedFileLogWriter writer(logPath(), recordErrors(), 50);
    writer.add("stdout line\n");
    // The room is 50 - 37 = 13 bytes and the first line takes 12, so one letter of this chunk is
    // kept.
    writer.add("stderr line that is far too long to fit\n");
    awaitTask(writer.close());
    EXPECT_EQ(fileBytes(), QByteArray("stdout line\ns") + kNotice);
    EXPECT_EQ(fileBytes().size(), 50);
}

TEST_F(BoundedFileLogWriterTest, AnExistingFileIsEmptiedWhenTheWriterOpens)
{
    QFile old(logPath());
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("previous run output");
    old.close();

    BoundedFileLogWriter writer(logPath(), recordErrors());
    // Shorter than the old content, so leftover bytes would show up behind it if the file were
    // overwritten in place.
    writer.add("new");
    awaitTask(writer.close());
    EXPECT_EQ(fileBytes(), QByteArray("new"));
}

TEST_F(BoundedFileLogWriterTest, CloseIsIdempotentAndLaterOutputIsAProgrammingError)
{
    BoundedFileLogWriter writer(logPath(), recordErrors());
    writer.add("x");
    awaitTask(writer.close());
    awaitTask(writer.close());
    EXPECT_TRUE(writer.isClosed());
    try {
        writer.add("late");
        FAIL() << "output after close was accepted";
    } catch (const StateException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Log writer is closed"));
    }
    EXPECT_EQ(fileBytes(), QByteArray("x"));
}

TEST_F(BoundedFileLogWriterTest, AMissingFolderIsReportedOnceAndNeverThrownAtTheOutput)
{
    BoundedFileLogWriter writer(_folder.filePath(QStringLiteral("no/such/folder/runtime.log")), recordErrors());
    EXPECT_NO_THROW(writer.add("first"));
    EXPECT_NO_THROW(writer.add("second"));
    // The error report is queued, so the loop must turn before it can be counted.
    spinEventLoop();
    EXPECT_EQ(errors.size(), 1);
    awaitTask(writer.close());
    EXPECT_EQ(errors.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(_folder.filePath(QStringLiteral("no"))));
}

TEST_F(BoundedFileLogWriterTest, AFullDiskIsReportedOnceBeforeCloseCompletes)
{
    // On Linux, each write to this device fails as if the disk were full; other systems may lack
    // it.
    if (!QFileInfo::exists(QStringLiteral("/dev/full"))) {
        GTEST_SKIP() << "no /dev/full on this system";
    }
    BoundedFileLogWriter writer(QStringLiteral("/dev/full"), recordErrors());
    EXPECT_NO_THROW(writer.add("lost"));
    EXPECT_NO_THROW(writer.add("lost too"));
    awaitTask(writer.close());
    // Checked without turning the loop first, which shows that the report precedes the end of
    // close(). The later spin catches a duplicate that arrives late.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().contains(QStringLiteral("/dev/full")));
    spinEventLoop();
    EXPECT_EQ(errors.size(), 1);
}

TEST_F(BoundedFileLogWriterTest, ACapThatLeavesNoRoomBeyondTheNoticeIsRefused)
{
    try {
        BoundedFileLogWriter writer(logPath(), recordErrors(), 37);
        FAIL() << "a cap of the notice's size was accepted";
    } catch (const ArgumentException &error) {
        EXPECT_EQ(error.message(),
                  QStringLiteral("Invalid argument (maxBytes): must be larger than the truncation notice: 37"));
    }
    // 38 is the smallest accepted cap, leaving one byte of output beside the notice.
    EXPECT_NO_THROW(BoundedFileLogWriter(logPath(), recordErrors(), 38));
}
