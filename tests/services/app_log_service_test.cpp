#include "kestrix_gui_core/diagnostics/app_log_service.h"

#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "support/await_task.h"
#include "support/qt_test_printers.h"

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrix;
using kestrix::test::awaitTask;

namespace {

constexpr qint64 kStart = 1797323400125000; // 2026-12-15T08:30:00.125Z

// A clock that advances one microsecond per reading, so ids and timestamps are predictable.
AppLogServiceSettings steppingClock()
{
    AppLogServiceSettings settings;
    settings.clockMicros = [now = kStart]() mutable { return now++; };
    return settings;
}

// Stands in for a traffic observer: records its life and lets the test report through its callback.
class RecordingObserver : public AppLogObserver {
public:
    RecordingObserver(QString name, QStringList *journal, AppLogObserverCallback callback)
        : callback(std::move(callback)), _name(std::move(name)), _journal(journal)
    {
        _journal->append(_name + QStringLiteral(" created"));
    }
    QCoro::Task<void> dispose() override
    {
        _journal->append(_name + QStringLiteral(" disposed"));
        co_return;
    }
    AppLogObserverCallback callback;

private:
    QString _name;
    QStringList *_journal;
};

} // namespace

TEST(AppLogService, TheThousandAndFirstEntryDropsTheOldestAndIdsKeepCounting)
{
    AppLogService log(steppingClock());
    for (int i = 0; i < 1001; ++i) {
        log.info(QStringLiteral("system"), QStringLiteral("entry %1").arg(i));
    }
    const QList<AppLogEntry> entries = log.entries();
    ASSERT_EQ(entries.size(), 1000);
    EXPECT_EQ(entries.first().message(), QStringLiteral("entry 1"));
    EXPECT_EQ(entries.last().message(), QStringLiteral("entry 1000"));
    EXPECT_EQ(entries.last().id(), QStringLiteral("%1-1000").arg(kStart + 1000));

    awaitTask(log.clear());
    EXPECT_TRUE(log.entries().isEmpty());
    EXPECT_TRUE(
        log.info(QStringLiteral("system"), QStringLiteral("after clear")).id().endsWith(QStringLiteral("-1001")));
}

TEST(AppLogService, AddStoresCleanedCategoryMessageAndDetails)
{
    AppLogService log(steppingClock());
    const AppLogEntry entry = log.add(AppLogLevel::debug, QString(81, QLatin1Char('c')),
                                      QStringLiteral("connect with token: abc\x01"), {{QStringLiteral("password"), 1}});
    EXPECT_EQ(entry.id(), QStringLiteral("%1-0").arg(kStart));
    EXPECT_EQ(entry.timestampMicros(), kStart);
    EXPECT_EQ(entry.level(), AppLogLevel::debug);
    EXPECT_EQ(entry.category(), QString(80, QLatin1Char('c')) + QChar(0x2026));
    EXPECT_EQ(entry.message(), QStringLiteral("connect with token=<redacted>"));
    EXPECT_EQ(entry.details(), AppLogDetails({{QStringLiteral("password"), QStringLiteral("<redacted>")}}));
    EXPECT_EQ(log.entries().last().jsonLine(), entry.jsonLine());
}

TEST(AppLogService, LevelMethodsAndErrorDetails)
{
    AppLogService log(steppingClock());
    EXPECT_EQ(log.debug("a", "m").level(), AppLogLevel::debug);
    EXPECT_EQ(log.info("a", "m").level(), AppLogLevel::info);
    EXPECT_EQ(log.warning("a", "m").level(), AppLogLevel::warning);

    const AppLogEntry plain = log.error("system.zone", "失败");
    EXPECT_EQ(plain.level(), AppLogLevel::error);
    EXPECT_TRUE(plain.details().isEmpty());

    const AppLogEntry full =
        log.error("system.zone", "未捕获的 GUI 异常", FormatException(QStringLiteral("Exception: 缺少 ip")),
                  QStringLiteral("#0 main"),
                  {{QStringLiteral("error"), QStringLiteral("caller")}, {QStringLiteral("k"), 1}}, true);
    EXPECT_EQ(full.level(), AppLogLevel::critical);
    const AppLogDetails expected{{QStringLiteral("error"), QStringLiteral("缺少 ip")},
                                 {QStringLiteral("k"), QStringLiteral("1")},
                                 {QStringLiteral("error_type"), QStringLiteral("kestrix::FormatException")},
                                 {QStringLiteral("stack"), QStringLiteral("#0 main")}};
    EXPECT_EQ(full.details(), expected);

    const AppLogEntry fromPointer = log.error("system", "m", std::make_exception_ptr(std::runtime_error("disk gone")));
    EXPECT_EQ(fromPointer.detail("error_type"), QStringLiteral("std::runtime_error"));
    EXPECT_EQ(fromPointer.detail("error"), QStringLiteral("disk gone"));
}

TEST(AppLogService, ErrorDetailsAreLostWhenTheCallerAlreadyGaveForty)
{
    AppLogService log(steppingClock());
    AppLogDetailsInput forty;
    for (int i = 0; i < 40; ++i) {
        forty.append({QStringLiteral("k%1").arg(i), i});
    }
    const AppLogEntry entry = log.error("system", "m", std::runtime_error("x"), QStringLiteral("stack"), forty);
    EXPECT_EQ(entry.details().size(), 40);
    EXPECT_TRUE(entry.detail("error_type").isNull());
    EXPECT_TRUE(entry.detail("error").isNull());
    EXPECT_TRUE(entry.detail("stack").isNull());
}

TEST(AppLogService, EverySnapshotIsTheWholeListEmittedBeforeAddReturns)
{
    AppLogService log(steppingClock());
    QList<QList<AppLogEntry>> snapshots;
    QObject::connect(&log, &AppLogService::entriesChanged, [&](const QList<AppLogEntry> &s) { snapshots.append(s); });

    log.info("a", "first");
    ASSERT_EQ(snapshots.size(), 1);
    log.info("a", "second");
    ASSERT_EQ(snapshots.size(), 2);
    EXPECT_EQ(snapshots[0].size(), 1);
    EXPECT_EQ(snapshots[1].size(), 2);
    EXPECT_EQ(snapshots[1][1].message(), QStringLiteral("second"));

    awaitTask(log.clear());
    ASSERT_EQ(snapshots.size(), 3);
    EXPECT_TRUE(snapshots[2].isEmpty());
}

TEST(AppLogService, AfterDisposeEntriesAreStoredButNotAnnouncedAndTheStreamCloses)
{
    AppLogService log(steppingClock());
    QSignalSpy snapshots(&log, &AppLogService::entriesChanged);
    QSignalSpy closed(&log, &AppLogService::streamClosed);

    awaitTask(log.dispose());
    awaitTask(log.dispose());
    EXPECT_EQ(closed.count(), 1);

    log.info("a", "late");
    EXPECT_EQ(snapshots.count(), 0);
    EXPECT_EQ(log.entries().size(), 1);
}

TEST(AppLogService, CommandLoggingStartsBothObserversOnceAndLogsUnderTheirCategories)
{
    QStringList journal;
    RecordingObserver *command = nullptr;
    RecordingObserver *fault = nullptr;
    AppLogServiceSettings settings = steppingClock();
    settings.commandObserverFactory = [&](AppLogObserverCallback callback) {
        auto observer = std::make_unique<RecordingObserver>(QStringLiteral("command"), &journal, std::move(callback));
        command = observer.get();
        return observer;
    };
    settings.faultObserverFactory = [&](AppLogObserverCallback callback) {
        auto observer = std::make_unique<RecordingObserver>(QStringLiteral("fault"), &journal, std::move(callback));
        fault = observer.get();
        return observer;
    };
    AppLogService log(settings);

    log.startCommandLogging();
    log.startCommandLogging();
    EXPECT_EQ(journal, QStringList({"command created", "fault created"}));

    command->callback(AppLogLevel::info, QStringLiteral("控制器已准入指令"),
                      {{QStringLiteral("phase"), QStringLiteral("admission")}});
    fault->callback(AppLogLevel::error, QStringLiteral("故障"), {{QStringLiteral("token"), QStringLiteral("t")}});
    ASSERT_EQ(log.entries().size(), 2);
    EXPECT_EQ(log.entries()[0].category(), QStringLiteral("arm_command"));
    EXPECT_EQ(log.entries()[0].detail("phase"), QStringLiteral("admission"));
    EXPECT_EQ(log.entries()[1].category(), QStringLiteral("device_fault"));
    EXPECT_EQ(log.entries()[1].level(), AppLogLevel::error);
    EXPECT_EQ(log.entries()[1].detail("token"), QStringLiteral("<redacted>"));

    awaitTask(log.dispose());
    EXPECT_EQ(journal, QStringList({"command created", "fault created", "command disposed", "fault disposed"}));
    command->callback(AppLogLevel::info, QStringLiteral("too late"), {});
    EXPECT_EQ(log.entries().size(), 2);
}

TEST(AppLogService, CommandLoggingAfterDisposeDoesNothing)
{
    int created = 0;
    AppLogServiceSettings settings;
    settings.commandObserverFactory = [&](AppLogObserverCallback) -> std::unique_ptr<AppLogObserver> {
        ++created;
        return nullptr;
    };
    AppLogService log(settings);
    awaitTask(log.dispose());
    log.startCommandLogging();
    EXPECT_EQ(created, 0);
    EXPECT_FALSE(log.isCommandLoggingStarted());
}

TEST(AppLogService, ClipboardTextHasOneLinePerEntryInLocalTime)
{
    AppLogService log(steppingClock());
    log.warning("arm_command", "message text",
                {{QStringLiteral("phase"), QStringLiteral("admission")},
                 {QStringLiteral("result"), QStringLiteral("REJECTED")}});
    log.info("system", "second");
    const QString localTime = QDateTime::fromMSecsSinceEpoch(kStart / 1000, Qt::LocalTime)
                                  .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    const QString expected = "[" + localTime +
                             "] [WARNING] [arm_command] message text | phase=admission result=REJECTED\n" + "[" +
                             localTime + "001] [INFO] [system] second";
    EXPECT_EQ(AppLogService::formatForClipboard(log.entries()), expected);
    EXPECT_EQ(AppLogService::formatForClipboard({}), QString());
}

TEST(AppLogService, ExportWritesOneJsonLinePerEntryWithAFinalBreak)
{
    QTemporaryDir folder;
    AppLogService log(steppingClock());
    log.info("a", "第一");
    log.error("b", "second\nline");
    const QString path = folder.filePath(QStringLiteral("export.jsonl"));

    awaitTask(log.exportEntries(path, log.entries()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes, (log.entries()[0].jsonLine() + "\n" + log.entries()[1].jsonLine() + "\n").toUtf8());
    file.close();

    awaitTask(log.exportEntries(path, {}));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().isEmpty());

    EXPECT_THROW(awaitTask(log.exportEntries(folder.filePath(QStringLiteral("no/such/dir/x.jsonl")), log.entries())),
                 FileSystemException);
}
