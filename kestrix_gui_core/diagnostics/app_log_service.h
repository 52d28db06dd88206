#pragma once

#include "kestrix_gui_core/models/app_log_entry.h"
#include "kestrix_gui_core/models/app_log_level.h"
#include "kestrix_gui_core/diagnostics/app_log_error.h"
#include "kestrix_gui_core/diagnostics/app_log_observer.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrix {

// Construction settings of the log; empty functions take the production defaults (system clock,
// writeStringAtomically, the platform's application-support folder). Tests replace them.
struct AppLogServiceSettings {
    qsizetype maxEntries = 1000;
    qint64 maxFileBytes = 2097152;
    std::function<qint64()> clockMicros; // microseconds since the epoch
    std::function<QCoro::Task<void>(QString path, QString contents)> fileWriter;
    std::function<QString()> applicationSupportFolder; // throws when there is none
    // The traffic observers that startCommandLogging creates (command observer first).
    AppLogObserverFactory commandObserverFactory;
    AppLogObserverFactory faultObserverFactory;
};

// The one application log of the process: at most 1000 cleaned entries in memory, newest last,
// mirrored to "logs/gui.jsonl" in the application-support folder once persistence is enabled.
// The application entry creates and owns it (and hands it to the pages through the provider);
// everything runs on the event loop, the file work on a background thread.
class AppLogService : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kCategoryLimit = 80;
    static constexpr qsizetype kMessageLimit = 4000;
    static constexpr std::chrono::seconds kPersistenceWaitLimit{30};
    static inline const QString kCommandCategory = QStringLiteral("arm_command");
    static inline const QString kFaultCategory = QStringLiteral("device_fault");

    explicit AppLogService(AppLogServiceSettings settings = {}, QObject *parent = nullptr);
    ~AppLogService() override;

    // Cleans and stores an entry, tells the listeners and schedules a rewrite of the file.
    AppLogEntry add(AppLogLevel level, const QString &category, const QString &message,
                    const AppLogDetailsInput &details = {});
    AppLogEntry debug(const QString &category, const QString &message, const AppLogDetailsInput &details = {});
    AppLogEntry info(const QString &category, const QString &message, const AppLogDetailsInput &details = {});
    AppLogEntry warning(const QString &category, const QString &message, const AppLogDetailsInput &details = {});
    // An error (or, with `critical`, a critical) entry; the failure adds "error_type" and "error",
    // a stack trace adds "stack", replacing caller details of the same names.
    AppLogEntry error(const QString &category, const QString &message, const AppLogError &error = {},
                      const QString &stackTrace = {}, const AppLogDetailsInput &details = {}, bool critical = false);

    // A copy of the log, oldest first.
    QList<AppLogEntry> entries() const { return _entries; }
    // Empties the log; completes when the emptied file has been written (when persistent).
    QCoro::Task<void> clear();
    // Writes the entries as JSON lines to `path` (created or overwritten); throws FileSystemException.
    QCoro::Task<void> exportEntries(QString path, QList<AppLogEntry> entries);
    static QString formatForClipboard(const QList<AppLogEntry> &entries);
    // The persisted file's path; empty while the log is memory-only.
    QString logFilePath() const { return _logFilePath; }

    // Creates the traffic observers once; later calls and calls after dispose do nothing.
    void startCommandLogging();
    bool isCommandLoggingStarted() const { return _commandLoggingStarted; }

    // Chooses "logs/gui.jsonl" and restores the tail of the previous run's file in front of what is
    // already in memory. Throws FileSystemException when the folder cannot be found or created (the log
    // then stays memory-only). Only the first call does anything.
    QCoro::Task<void> enablePersistence();

    // Stops the observers, waits for the running file write and closes the snapshot stream.
    // Entries can still be added afterwards (and are persisted) but are no longer announced.
    QCoro::Task<void> dispose();
    bool isDisposed() const { return _disposed; }
    // Whether a file rewrite or the restore is running (persistenceIdle follows when it ends).
    bool isPersistenceBusy() const { return _persistenceBusy(); }

signals:
    // A snapshot of the whole log after every change, emitted synchronously inside add and clear.
    void entriesChanged(const QList<AppLogEntry> &snapshot);
    // The snapshot stream ended (dispose).
    void streamClosed();
    // No file write or restore is running any more.
    void persistenceIdle();

private:
    void _emitSnapshot();
    void _trimToLimit();
    void _requestRewrite();
    void _startRewriteLoop();
    QCoro::Task<void> _runRewriteLoop();
    bool _persistenceBusy() const { return _writeRunning || _restoring; }
    void _notifyIfIdle();
    QCoro::Task<void> _waitForPersistence();
    AppLogObserverCallback _observerCallback(const QString &category);

    AppLogServiceSettings _settings;
    QList<AppLogEntry> _entries;
    quint64 _entryCounter = 0;
    quint64 _clearCount = 0;

    QString _logFilePath;
    bool _persistenceRequested = false;
    bool _restoring = false;
    bool _writeRunning = false;
    bool _writeWanted = false;

    bool _commandLoggingStarted = false;
    std::unique_ptr<AppLogObserver> _commandObserver;
    std::unique_ptr<AppLogObserver> _faultObserver;

    bool _disposed = false;
};

} // namespace kestrix
