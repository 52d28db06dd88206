#include "kestrix_gui_core/diagnostics/app_log_service.h"

#include "kestrix_gui_core/utils/atomic_file_io.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "support/await_task.h"
#include "support/qt_test_printers.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrix;
using kestrix::test::awaitTask;

namespace {

constexpr qint64 kMaxFileBytes = 2097152;

// Each test gets its own application-support folder; the log lives in its "logs" subfolder.
class AppLogPersistence : public ::testing::Test {
protected:
    AppLogServiceSettings settings()
    {
        AppLogServiceSettings settings;
        settings.applicationSupportFolder = [folder = _support.path()] { return folder; };
        settings.fileWriter = [this](QString path, QString contents) {
            ++writes;
            return writeStringAtomically(std::move(path), std::move(contents));
        };
        return settings;
    }

    QString logPath() const { return _support.filePath(QStringLiteral("logs/gui.jsonl")); }

    void writeLogFile(const QByteArray &bytes)
    {
        QDir().mkpath(_support.filePath(QStringLiteral("logs")));
        QFile file(logPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    QByteArray logFileBytes() const
    {
        QFile file(logPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    static void waitUntilIdle(AppLogService &log)
    {
        QSignalSpy idle(&log, &AppLogService::persistenceIdle);
        while (log.isPersistenceBusy()) {
            ASSERT_TRUE(idle.wait(10000)) << "the log file write did not end";
        }
    }

    static QByteArray entryLine(int index, const QString &message, const char *level = "info")
    {
        return QStringLiteral(
                   R"({"id":"line-%1","timestamp":"2026-12-15T08:30:00.125Z","level":"%2","category":"system","message":"%3"})")
                   .arg(index)
                   .arg(QString::fromLatin1(level), message)
                   .toUtf8() +
               '\n';
    }

    int writes = 0;
    QTemporaryDir _support;
};

} // namespace

TEST_F(AppLogPersistence, RestoresTheTailOfALargePreviousFileWithoutItsCutFirstLine)
{
    QByteArray file;
    QList<qsizetype> lineStarts;
    const QString padding(3000, QLatin1Char('p'));
    for (int i = 0; file.size() < 3 * 1024 * 1024; ++i) {
        lineStarts.append(file.size());
        file += entryLine(i, padding);
    }
    writeLogFile(file);
    // The restore starts after the first line break at or after the start of the last 2 MiB.
    const qsizetype firstKeptStart = file.indexOf('\n', file.size() - kMaxFileBytes) + 1;
    const int firstKept = static_cast<int>(lineStarts.indexOf(firstKeptStart));
    ASSERT_GT(firstKept, 0);

    AppLogService log(settings());
    awaitTask(log.enablePersistence());

    const QList<AppLogEntry> entries = log.entries();
    EXPECT_EQ(log.logFilePath(), logPath());
    ASSERT_EQ(entries.size(), lineStarts.size() - firstKept);
    EXPECT_EQ(entries.first().id(), QStringLiteral("line-%1").arg(firstKept));
    EXPECT_EQ(entries.last().id(), QStringLiteral("line-%1").arg(lineStarts.size() - 1));
    EXPECT_EQ(writes, 0) << "enabling persistence does not rewrite the file by itself";
}

TEST_F(AppLogPersistence, RestoreKeepsOnlyTheNewestThousand)
{
    QByteArray file;
    for (int i = 0; i < 1500; ++i) {
        file += entryLine(i, QStringLiteral("m"));
    }
    writeLogFile(file);
    AppLogService log(settings());
    awaitTask(log.enablePersistence());
    ASSERT_EQ(log.entries().size(), 1000);
    EXPECT_EQ(log.entries().first().id(), QStringLiteral("line-500"));
    EXPECT_EQ(log.entries().last().id(), QStringLiteral("line-1499"));
}

TEST_F(AppLogPersistence, RestoreSkipsBrokenLinesAndReadsLevelsAndTimesAsStored)
{
    writeLogFile(entryLine(0, QStringLiteral("good")) + "{not json\n[1,2,3]\r\n" +
                 R"({"id":"e","timestamp":"2026-12-15T08:30:00Z","level":"info","category":"c","message":""})"
                 "\r" +
                 entryLine(1, QStringLiteral("odd level"), "ERROR") + "\xff\xfe\n" +
                 entryLine(2, QStringLiteral("last")));
    AppLogService log(settings());
    awaitTask(log.enablePersistence());

    const QList<AppLogEntry> entries = log.entries();
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(entries[0].message(), QStringLiteral("good"));
    EXPECT_EQ(entries[1].level(), AppLogLevel::info);
    EXPECT_EQ(entries[2].message(), QStringLiteral("last"));
    EXPECT_EQ(entries[0].timestamp(), QDateTime::fromMSecsSinceEpoch(1797323400125, Qt::LocalTime));
    EXPECT_EQ(entries[0].timestamp().timeSpec(), Qt::LocalTime);
}

TEST_F(AppLogPersistence, EntriesLoggedBeforeEnablingStayAfterTheRestoredHistory)
{
    QByteArray file;
    for (int i = 0; i < 995; ++i) {
        file += entryLine(i, QStringLiteral("old"));
    }
    writeLogFile(file);
    AppLogService log(settings());
    for (int i = 0; i < 10; ++i) {
        log.info("system", QStringLiteral("early %1").arg(i));
    }
    QSignalSpy snapshots(&log, &AppLogService::entriesChanged);

    awaitTask(log.enablePersistence());

    const QList<AppLogEntry> entries = log.entries();
    ASSERT_EQ(entries.size(), 1000);
    EXPECT_EQ(entries.first().id(), QStringLiteral("line-5"));
    EXPECT_EQ(entries[989].id(), QStringLiteral("line-994"));
    EXPECT_EQ(entries[990].message(), QStringLiteral("early 0"));
    EXPECT_EQ(entries.last().message(), QStringLiteral("early 9"));
    EXPECT_EQ(snapshots.count(), 1);
}

TEST_F(AppLogPersistence, AnEntryAddedDuringTheRestoreDoesNotReplaceTheUnreadFile)
{
    writeLogFile(entryLine(0, QStringLiteral("previous run")));
    AppLogService log(settings());
    QCoro::Task<void> enabling = log.enablePersistence();
    log.info("system", "during restore");
    awaitTask(std::move(enabling));
    waitUntilIdle(log);

    ASSERT_EQ(log.entries().size(), 2);
    EXPECT_EQ(log.entries()[0].message(), QStringLiteral("previous run"));
    EXPECT_EQ(log.entries()[1].message(), QStringLiteral("during restore"));
    const QList<QByteArray> lines = logFileBytes().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(AppLogEntry::fromJsonLine(lines[0]).message(), QStringLiteral("previous run"));
    EXPECT_EQ(AppLogEntry::fromJsonLine(lines[1]).message(), QStringLiteral("during restore"));
}

TEST_F(AppLogPersistence, AClearDuringTheRestoreDiscardsTheRestoredHistory)
{
    writeLogFile(entryLine(0, QStringLiteral("previous run")));
    AppLogService log(settings());
    QCoro::Task<void> enabling = log.enablePersistence();
    QCoro::Task<void> clearing = log.clear();
    awaitTask(std::move(enabling));
    awaitTask(std::move(clearing));
    waitUntilIdle(log);

    EXPECT_TRUE(log.entries().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(logPath()));
    EXPECT_TRUE(logFileBytes().isEmpty());
}

TEST_F(AppLogPersistence, AMissingFileLeavesTheEntriesAsTheyWere)
{
    AppLogService log(settings());
    log.info("system", "in memory");
    awaitTask(log.enablePersistence());
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_EQ(log.entries()[0].message(), QStringLiteral("in memory"));
    EXPECT_TRUE(QFileInfo(_support.filePath(QStringLiteral("logs"))).isDir());
}

TEST_F(AppLogPersistence, AnUnusableFolderKeepsTheLogInMemory)
{
    QFile blocker(_support.filePath(QStringLiteral("logs")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    AppLogService log(settings());

    EXPECT_THROW(awaitTask(log.enablePersistence()), FileSystemException);
    EXPECT_TRUE(log.logFilePath().isEmpty());
    log.info("system", "memory only");
    EXPECT_FALSE(log.isPersistenceBusy());
    EXPECT_EQ(writes, 0);

    AppLogServiceSettings noFolder = settings();
    noFolder.applicationSupportFolder = []() -> QString {
        throw FileSystemException(QStringLiteral("查找应用数据文件夹"), QString(), QStringLiteral("none"));
    };
    AppLogService other(noFolder);
    EXPECT_THROW(awaitTask(other.enablePersistence()), FileSystemException);
    EXPECT_TRUE(other.logFilePath().isEmpty());
}

TEST_F(AppLogPersistence, ABurstOfEntriesCostsOneRewriteAndMatchesAddingThemInSteps)
{
    AppLogServiceSettings burstSettings = settings();
    burstSettings.clockMicros = [now = qint64(1797323400125000)]() mutable { return now++; };
    AppLogService burst(burstSettings);
    awaitTask(burst.enablePersistence());
    for (int i = 0; i < 2000; ++i) {
        burst.info("system", QStringLiteral("entry %1").arg(i), {{QStringLiteral("n"), i}});
    }
    EXPECT_EQ(writes, 0) << "the rewrite starts on a later turn of the event loop";
    waitUntilIdle(burst);
    EXPECT_EQ(writes, 1);

    QByteArray expected;
    for (const AppLogEntry &entry : burst.entries()) {
        expected += entry.jsonLine().toUtf8() + '\n';
    }
    const QByteArray written = logFileBytes();
    EXPECT_EQ(written, expected);
    EXPECT_EQ(written.count('\n'), 1000);
    EXPECT_EQ(AppLogEntry::fromJsonLine(written.split('\n').first()).message(), QStringLiteral("entry 1000"));

    // The same entries with a rewrite after every step give the same file.
    QTemporaryDir otherSupport;
    AppLogServiceSettings stepSettings = burstSettings;
    stepSettings.clockMicros = [now = qint64(1797323400125000)]() mutable { return now++; };
    stepSettings.applicationSupportFolder = [folder = otherSupport.path()] { return folder; };
    AppLogService stepwise(stepSettings);
    awaitTask(stepwise.enablePersistence());
    for (int i = 0; i < 2000; ++i) {
        stepwise.info("system", QStringLiteral("entry %1").arg(i), {{QStringLiteral("n"), i}});
        if (i % 400 == 399) {
            waitUntilIdle(stepwise);
        }
    }
    waitUntilIdle(stepwise);
    EXPECT_GE(writes, 1 + 5);
    QFile stepFile(otherSupport.filePath(QStringLiteral("logs/gui.jsonl")));
    ASSERT_TRUE(stepFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(stepFile.readAll(), written);
}

TEST_F(AppLogPersistence, ABurstOfLargeEntriesEndsInAFileOfAtMostTwoMebibytesOfCompleteLines)
{
    AppLogService log(settings());
    awaitTask(log.enablePersistence());
    const QString message = QString(4000, QChar(0x673A)); // 12000 UTF-8 bytes per message
    for (int i = 0; i < 2000; ++i) {
        log.add(AppLogLevel::warning, "render.3d", message, {{QStringLiteral("index"), i}});
    }
    waitUntilIdle(log);

    const QByteArray written = logFileBytes();
    EXPECT_LE(written.size(), kMaxFileBytes);
    EXPECT_GT(written.size(), kMaxFileBytes - 13000) << "the file holds as many entries as fit";
    ASSERT_TRUE(written.endsWith('\n'));
    QList<QByteArray> lines = written.split('\n');
    lines.removeLast();
    for (const QByteArray &line : lines) {
        QJsonParseError error;
        ASSERT_TRUE(QJsonDocument::fromJson(line, &error).isObject()) << error.errorString().toStdString();
    }
    EXPECT_EQ(AppLogEntry::fromJsonLine(lines.last()).detail("index"), QStringLiteral("1999"));
    EXPECT_EQ(AppLogEntry::fromJsonLine(lines.first()).detail("index").toInt(), 2000 - lines.size());
    EXPECT_EQ(log.entries().size(), 1000) << "entries left out of the file stay in memory";
}

TEST_F(AppLogPersistence, ClearWritesAnEmptyFileSoARestartRestoresNothing)
{
    {
        AppLogService log(settings());
        awaitTask(log.enablePersistence());
        log.info("system", "to be cleared");
        awaitTask(log.clear());
        EXPECT_FALSE(log.isPersistenceBusy());
        EXPECT_TRUE(QFileInfo::exists(logPath()));
        EXPECT_TRUE(logFileBytes().isEmpty());
    }
    AppLogService restarted(settings());
    awaitTask(restarted.enablePersistence());
    EXPECT_TRUE(restarted.entries().isEmpty());
}

TEST_F(AppLogPersistence, AFailedRewriteKeepsThePreviousFileAndTheNextChangeRetries)
{
    AppLogServiceSettings failingOnce = settings();
    int calls = 0;
    failingOnce.fileWriter = [&calls](QString path, QString contents) -> QCoro::Task<void> {
        if (++calls == 2) {
            throw FileSystemException(QStringLiteral("写入文件"), path, QStringLiteral("disk full"));
        }
        QCoro::Task<void> writing = writeStringAtomically(std::move(path), std::move(contents));
        co_await std::move(writing);
    };
    AppLogService log(failingOnce);
    awaitTask(log.enablePersistence());
    log.info("system", "one");
    waitUntilIdle(log);
    const QByteArray afterFirst = logFileBytes();

    log.info("system", "two");
    waitUntilIdle(log);
    EXPECT_EQ(logFileBytes(), afterFirst);

    log.info("system", "three");
    waitUntilIdle(log);
    EXPECT_EQ(logFileBytes().count('\n'), 3);
}

TEST_F(AppLogPersistence, DisposeWaitsForTheRunningWrite)
{
    AppLogService log(settings());
    awaitTask(log.enablePersistence());
    log.info("system", "last words");
    EXPECT_TRUE(log.isPersistenceBusy());
    awaitTask(log.dispose());
    EXPECT_FALSE(log.isPersistenceBusy());
    EXPECT_EQ(AppLogEntry::fromJsonLine(logFileBytes().trimmed()).message(), QStringLiteral("last words"));
}
