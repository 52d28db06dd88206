/*
 * Keeps the application log in memory and mirrors it to a JSON-lines file. An entry passes through
 * add, which cleans and stores it, trims the oldest, tells listeners at once and asks for a
 * rewrite; a rewrite loop on the event loop then replaces the file with the current log. The flags
 * _restoring, _writeRunning and _writeWanted tie these steps together: the first two hold back
 * another loop, the third remembers that the log has changed. Until enablePersistence has chosen a
 * path, nothing is written to the log file. Restore, rewrite and dispose recheck a QPointer after
 * a wait, as the service may be gone by then.
 */
#include "kestrix_gui_core/diagnostics/app_log_service.h"

#include "kestrix_gui_core/diagnostics/app_command_log_observer.h"
#include "kestrix_gui_core/diagnostics/app_fault_log_observer.h"
#include "kestrix_gui_core/diagnostics/app_log_cleaner.h"
#include "kestrix_gui_core/diagnostics/app_log_file.h"
#include "kestrix_gui_core/utils/application_support_folder.h"
#include "kestrix_gui_core/utils/atomic_file_io.h"
#include "kestrix_gui_core/utils/background_job.h"
#include "kestrix_gui_core/utils/developer_console.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/iso_date_time.h"

#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <chrono>
#include <filesystem>

namespace kestrix {

namespace {

const QString kLogsFolder = QStringLiteral("logs");
const QString kLogFileName = QStringLiteral("gui.jsonl");

qint64 systemClockMicros()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

AppLogServiceSettings withDefaults(AppLogServiceSettings settings)
{
    if (!settings.clockMicros) {
        settings.clockMicros = systemClockMicros;
    }
    if (!settings.fileWriter) {
        settings.fileWriter = [](QString path, QString contents) {
            return writeStringAtomically(std::move(path), std::move(contents));
        };
    }
    if (!settings.applicationSupportFolder) {
        settings.applicationSupportFolder = applicationSupportFolder;
    }
    if (!settings.commandObserverFactory) {
        settings.commandObserverFactory = [](AppLogObserverCallback callback) -> std::unique_ptr<AppLogObserver> {
            return std::make_unique<AppCommandLogObserver>(std::move(callback));
        };
    }
    if (!settings.faultObserverFactory) {
        settings.faultObserverFactory = [](AppLogObserverCallback callback) -> std::unique_ptr<AppLogObserver> {
            return std::make_unique<AppFaultLogObserver>(std::move(callback));
        };
    }
    return settings;
}

// Sets `key` in place when present (its position stays), else appends it.
void putDetail(AppLogDetailsInput &details, const QString &key, const QVariant &value)
{
    for (auto &pair : details) {
        if (pair.first == key) {
            pair.second = value;
            return;
        }
    }
    details.append({key, value});
}

QString createLogsFolder(const QString &applicationSupport)
{
    const QString folder = QDir(applicationSupport).filePath(kLogsFolder);
    std::error_code error;
    // Folders that already exist are no error here. The error_code overload reports failures
    // without throwing, so they can be turned into a FileSystemException that names the folder.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(folder).toStdString()), error);
    if (error) {
        throw FileSystemException(QStringLiteral("创建文件夹"), folder,
                                  QString::fromLocal8Bit(error.message().c_str()));
    }
    return folder;
}

QString exportText(const QList<AppLogEntry> &entries)
{
    QString text;
    for (const AppLogEntry &entry : entries) {
        text.append(entry.jsonLine());
        text.append(QLatin1Char('\n'));
    }
    return text;
}

void writeExportFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw FileSystemException(QStringLiteral("打开文件"), path, file.errorString());
    }
    // QFile buffers what it is given, so a full disk may only show at the flush; the byte count of
    // the write alone would miss it.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        throw FileSystemException(QStringLiteral("写入文件"), path, file.errorString());
    }
}

QString clipboardLine(const AppLogEntry &entry)
{
    // All four values go into one arg call, which fills the places in a single pass. Chained calls
    // would also replace a "%1" that happens to stand in a message.
    QString line = QStringLiteral("[%1] [%2] [%3] %4")
                       .arg(formatIsoDateTimeLocal(entry.timestampMicros()), wireCode(entry.level()).toUpper(),
                            entry.category(), entry.message());
    // Details follow as key=value pairs, for example " | port=3 state=idle"; without details the
    // separator is left out too.
    if (!entry.details().isEmpty()) {
        QStringList pairs;
        for (const auto &[key, value] : entry.details()) {
            pairs.append(key + QLatin1Char('=') + value);
        }
        line += QStringLiteral(" | ") + pairs.join(QLatin1Char(' '));
    }
    return line;
}

} // namespace

AppLogService::AppLogService(AppLogServiceSettings settings, QObject *parent)
    : QObject(parent), _settings(withDefaults(std::move(settings)))
{
}

AppLogService::~AppLogService() = default;

AppLogEntry AppLogService::add(AppLogLevel level, const QString &category, const QString &message,
                               const AppLogDetailsInput &details)
{
    const qint64 now = _settings.clockMicros();
    // Clock value plus running number: two entries in the same microsecond 1700 get, say, "1700-4"
    // and "1700-5". The counter is not reset by clear, so ids stay distinct within a run even when
    // the clock stands still.
    QString id = QString::number(now) + QLatin1Char('-') + QString::number(_entryCounter++);
    AppLogEntry entry(std::move(id), now, level, cleanAppLogText(category, kCategoryLimit),
                      cleanAppLogText(message, kMessageLimit), cleanAppLogDetails(details));
    _entries.append(entry);
    _trimToLimit();
    _emitSnapshot();
    _requestRewrite();
    return entry;
}

AppLogEntry AppLogService::debug(const QString &category, const QString &message, const AppLogDetailsInput &details)
{
    return add(AppLogLevel::debug, category, message, details);
}

AppLogEntry AppLogService::info(const QString &category, const QString &message, const AppLogDetailsInput &details)
{
    return add(AppLogLevel::info, category, message, details);
}

AppLogEntry AppLogService::warning(const QString &category, const QString &message, const AppLogDetailsInput &details)
{
    return add(AppLogLevel::warning, category, message, details);
}

AppLogEntry AppLogService::error(const QString &category, const QString &message, const AppLogError &error,
                                 const QString &stackTrace, const AppLogDetailsInput &details, bool critical)
{
    AppLogDetailsInput merged = details;
    if (error.present) {
        putDetail(merged, QStringLiteral("error_type"), error.type);
        putDetail(merged, QStringLiteral("error"), error.text);
    }
    // Tests for null, not for empty: a caller who passes an empty but non-null trace still gets a
    // "stack" detail.
    if (!stackTrace.isNull()) {
        putDetail(merged, QStringLiteral("stack"), stackTrace);
    }
    return add(critical ? AppLogLevel::critical : AppLogLevel::error, category, message, merged);
}

QCoro::Task<void> AppLogService::clear()
{
    _entries.clear();
    // Tells a restore that is still reading the old file that its history must not come back.
    ++_clearCount;
    _emitSnapshot();
    _requestRewrite();
    // _requestRewrite has already marked the write as running, or left it to the running loop or
    // restore, so this wait sees the log as busy. A memory-only log returns at once.
    co_await _waitForPersistence();
}

QCoro::Task<void> AppLogService::exportEntries(QString path, QList<AppLogEntry> entries)
{
    const QByteArray bytes = exportText(entries).toUtf8();
    QFuture<void> written = runBackgroundJob([path, bytes] { writeExportFile(path, bytes); });
    co_await written;
}

QString AppLogService::formatForClipboard(const QList<AppLogEntry> &entries)
{
    QStringList lines;
    lines.reserve(entries.size());
    for (const AppLogEntry &entry : entries) {
        lines.append(clipboardLine(entry));
    }
    return lines.join(QLatin1Char('\n'));
}

void AppLogService::startCommandLogging()
{
    if (_commandLoggingStarted || _disposed) {
        return;
    }
    _commandLoggingStarted = true;
    if (_settings.commandObserverFactory) {
        _commandObserver = _settings.commandObserverFactory(_observerCallback(kCommandCategory));
    }
    if (_settings.faultObserverFactory) {
        _faultObserver = _settings.faultObserverFactory(_observerCallback(kFaultCategory));
    }
}

// The category is copied into the callback. Reports that arrive after dispose has begun are
// dropped here, although add itself still accepts entries from other callers.
AppLogObserverCallback AppLogService::_observerCallback(const QString &category)
{
    return [this, category](AppLogLevel level, const QString &message, const AppLogDetailsInput &details) {
        if (!_disposed) {
            add(level, category, message, details);
        }
    };
}

QCoro::Task<void> AppLogService::enablePersistence()
{
    if (_persistenceRequested) {
        co_return;
    }
    // Done before _persistenceRequested is set: if the folder cannot be had, this throws and a
    // later call may try again.
    const QString logsFolder = createLogsFolder(_settings.applicationSupportFolder());
    _persistenceRequested = true;
    _logFilePath = QDir(logsFolder).filePath(kLogFileName);
    // Rewrites wait until the previous run's file has been read, or they would replace it unread.
    _restoring = true;
    const quint64 clearsBefore = _clearCount;
    const QString path = _logFilePath;
    const qint64 maxBytes = _settings.maxFileBytes;
    QPointer<AppLogService> self(this);
    QList<AppLogEntry> restored;
    QFuture<QList<AppLogEntry>> reading = runBackgroundJob([path, maxBytes] { return readAppLogTail(path, maxBytes); });
    // A file that cannot be read counts as no history: the failure goes to the console, restored
    // stays empty and persistence goes on.
    try {
        restored = co_await reading;
    } catch (const std::exception &error) {
        writeDeveloperConsoleLine(QStringLiteral("[AppLogService] restore failed: ") + displayErrorText(error));
    }
    if (!self) {
        co_return;
    }
    _restoring = false;
    // Entries logged before the file was chosen are this run's and stay, after the earlier history;
    // a clear during the restore discards that history.
    if (!restored.isEmpty() && clearsBefore == _clearCount) {
        // With 990 restored and 20 current entries the joined list holds 1010, and at a limit of
        // 1000 the trim takes the 10 oldest, all from the history.
        _entries = restored + _entries;
        _trimToLimit();
        _emitSnapshot();
    }
    // Changes made during the read only set _writeWanted. _writeRunning is set before the loop
    // starts, so no listener is told that the log is idle between restore and rewrite.
    if (_writeWanted) {
        _writeRunning = true;
        _startRewriteLoop();
    } else {
        _notifyIfIdle();
    }
}

QCoro::Task<void> AppLogService::dispose()
{
    if (_disposed) {
        co_return;
    }
    // Set before the first wait, so that observers still winding down can add nothing more and a
    // second call returns at once.
    _disposed = true;
    QPointer<AppLogService> self(this);
    if (_commandObserver) {
        co_await _commandObserver->dispose();
    }
    if (self && _faultObserver) {
        co_await _faultObserver->dispose();
    }
    if (!self) {
        co_return;
    }
    co_await _waitForPersistence();
    if (self) {
        emit streamClosed();
    }
}

void AppLogService::_emitSnapshot()
{
    if (!_disposed) {
        emit entriesChanged(_entries);
    }
}

void AppLogService::_trimToLimit()
{
    if (_entries.size() > _settings.maxEntries) {
        _entries.remove(0, _entries.size() - _settings.maxEntries);
    }
}

// Notes that the file is out of date and starts a loop only if none is running or due. During a
// restore the note is enough, as enablePersistence looks at it when the read is done.
void AppLogService::_requestRewrite()
{
    if (_logFilePath.isEmpty()) {
        return;
    }
    _writeWanted = true;
    if (_writeRunning || _restoring) {
        return;
    }
    _writeRunning = true;
    // A later turn of the event loop, so that a burst of entries costs one rewrite.
    QTimer::singleShot(0, this, &AppLogService::_startRewriteLoop);
}

void AppLogService::_startRewriteLoop()
{
    _runRewriteLoop(); // runs on by itself; its end is announced by persistenceIdle
}

// Repeats until a whole pass went by without a change. Fifty entries added while a write is under
// way cost one more pass, not fifty, since they all set the same flag.
QCoro::Task<void> AppLogService::_runRewriteLoop()
{
    QPointer<AppLogService> self(this);
    while (_writeWanted) {
        // Cleared before the text is built: a change during the write sets it again and gets its
        // own pass. Clearing it afterwards would lose that change.
        _writeWanted = false;
        QString text;
        try {
            text = buildAppLogFileText(_entries, _settings.maxFileBytes);
        } catch (const std::exception &error) {
            writeDeveloperConsoleLine(QStringLiteral("[AppLogService] persistence failed: ") + displayErrorText(error));
            break;
        }
        try {
            QCoro::Task<void> writing = _settings.fileWriter(_logFilePath, std::move(text));
            co_await std::move(writing);
        } catch (const std::exception &error) {
            // The previous file is intact; the next change tries again.
            writeDeveloperConsoleLine(QStringLiteral("[AppLogService] persistence failed: ") + displayErrorText(error));
        }
        if (!self) {
            co_return;
        }
    }
    _writeRunning = false;
    _notifyIfIdle();
}

void AppLogService::_notifyIfIdle()
{
    if (!_persistenceBusy()) {
        emit persistenceIdle();
    }
}

QCoro::Task<void> AppLogService::_waitForPersistence()
{
    // Needed because persistenceIdle is emitted only when work ends; waiting on an idle log would
    // last the full limit.
    if (!_persistenceBusy()) {
        co_return;
    }
    co_await qCoro(this, &AppLogService::persistenceIdle, kPersistenceWaitLimit);
}

} // namespace kestrix
