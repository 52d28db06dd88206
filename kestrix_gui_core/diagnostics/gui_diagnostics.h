#pragma once

#include "kestrix_gui_core/diagnostics/gui_diagnostics_event_writer.h"
#include "kestrix_gui_core/utils/awaitable_outcome.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QQueue>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace kestrix {

class AppLogEntry;
class AppLogService;

// The process's optional diagnostics run recorder and the one hook through which every feature records events.
// It exists only when the environment names a diagnostics folder (automated and hardware-in-the-loop runs); the
// application entry creates it at start-up, keeps it, and closes it in the exit flow before the window goes.
// While open it is also the process-wide slot `current()`; only the recorder itself fills and vacates it, so in
// ordinary use recording is free and does nothing.
//
// It writes into its folder: "events.jsonl" (one redacted event per line, appended in batches by a background
// writer, with the write records in "events.jsonl.writes.jsonl"), "ui.json" (the newest interface snapshot)
// and, when it closes, "health.json" (its counters). Besides the events any feature records, it forwards new
// application-log entries and the transport events of the controller links.
//
// Callers never test for diagnostics themselves beyond the slot:
//     GuiDiagnostics::recordIfActive(QStringLiteral("target_dispatch"), [&] { return QVariantMap{...}; });
// or, equivalently,
//     if (auto *diagnostics = GuiDiagnostics::current()) diagnostics->record(kind, data);
// They pass plain values; masking secrets is the recorder's business, never the caller's.
class GuiDiagnostics : public QObject {
    Q_OBJECT

public:
    static constexpr qsizetype kMaxQueuedEvents = 4096;
    static constexpr qsizetype kMaxBatchEvents = 256;
    static constexpr std::chrono::milliseconds kFlushInterval{50};
    static constexpr qint64 kFlushIntervalMicros = 50000;
    static constexpr qint64 kEventLoopDelayMicros = 100000;
    static constexpr qint64 kSlowFlushMicros = 100000;
    static constexpr qsizetype kMaxSlowFlushes = 32;
    // Bound of what one run writes into "events.jsonl" and its write records together: a flood of frames must
    // not fill the disk. Once the next batch would pass it, the events file is full and later events are
    // dropped; the last kEventsFileReserveBytes are kept for the closing records ("events_dropped" and
    // "diagnostics_closed").
    static constexpr qint64 kMaxEventsFileBytes = 64LL * 1024 * 1024;
    static constexpr qint64 kEventsFileReserveBytes = 64LL * 1024;
    // What one write record of the worker may take; counted with each batch against kMaxEventsFileBytes.
    static constexpr qint64 kWriteRecordAllowanceBytes = 1024;

    static inline const QString kEventSchema = QStringLiteral("kestrix.gui.diagnostics.v1");
    static inline const QString kUiSchema = QStringLiteral("kestrix.gui.ui.v1");
    static inline const QString kHealthSchema = QStringLiteral("kestrix.gui.health.v1");
    static inline const QString kEventsFileName = QStringLiteral("events.jsonl");
    static inline const QString kUiFileName = QStringLiteral("ui.json");
    static inline const QString kHealthFileName = QStringLiteral("health.json");

    // What tests may replace; the defaults are the production ones.
    struct Settings {
        std::function<qint64()> monotonicMicros; // empty: microseconds since the recorder was constructed
        std::function<qint64()> epochMicros;     // empty: the wall clock
        GuiDiagnosticsEventWriter::Timings writerTimings{};
        // Upper bound of each wait of flush and close on the writer and on file jobs.
        std::chrono::milliseconds waitLimit{30000};
        qint64 maxEventsFileBytes = kMaxEventsFileBytes;
    };

    ~GuiDiagnostics() override;

    // Nothing (a null pointer) unless KESTRIX_GUI_DIAGNOSTICS_DIR names a folder; otherwise installs the test
    // TLS of the run (for `allowedSources`), starts the recorder and records "private_fixture_tls" when a test
    // CA was installed. Fails with the refusals of the test TLS and the failures of start.
    static QCoro::Task<std::unique_ptr<GuiDiagnostics>>
    fromEnvironment(QStringList allowedSources,
                    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment());

    // Creates the folder, claims "events.jsonl" (refusing a folder that already has one), starts the writer and
    // the flush timer, subscribes to the transport events and becomes current().
    static QCoro::Task<std::unique_ptr<GuiDiagnostics>> start(QString folder, QString runId);
    static QCoro::Task<std::unique_ptr<GuiDiagnostics>> start(QString folder, QString runId, Settings settings);

    // The open recorder, or nullptr. Read on the UI thread only.
    static GuiDiagnostics *current();

    // The exit flow's part, once the arms are stopped and before the window goes: records "window_close"
    // {"phase": "destroy_requested"} and closes the current recorder. Does nothing without one; fails as close
    // fails (the window must then stay).
    static QCoro::Task<void> closeCurrentForExit();

    // Hands one event (a lower_snake_case kind and JSON-like data) to the recorder and returns at once. Never
    // blocks, waits for a file or fails towards the caller; a full queue, a full events file or a closed
    // recorder drops the event. The first event accepted after drops is preceded by an "events_dropped" event
    // {"count": events lost since the last such event, "total": all lost so far}.
    void record(const QString &kind, const QVariant &data = {}) noexcept;

    // Builds the event data only when a recorder is open, so that ordinary runs pay nothing for it.
    template <typename BuildData> static void recordIfActive(const QString &kind, BuildData &&buildData)
    {
        if (GuiDiagnostics *recorder = current()) {
            recorder->record(kind, std::forward<BuildData>(buildData)());
        }
    }

    // Hands every queued event to the writer and completes when those batches (and any in flight) have ended.
    QCoro::Task<void> flush();

    // Records "diagnostics_closed", stops recording, drains the queue, waits for the snapshot writer, closes the
    // writer and writes "health.json". Concurrent and repeated calls share one run; a failed close may be
    // called again and retries what is left.
    QCoro::Task<void> close();

    // The counters, built on each read.
    OrderedVariantMap health() const;

    // Hands over an interface snapshot; written as "ui.json" (coalesced: at most one write runs, and only the
    // newest waiting snapshot is written next). Returns at once.
    void publishUi(const OrderedVariantMap &snapshot);

    // Controls a view describes itself (the 3D view uses "arm3d:<n>"), published with every snapshot.
    void setCustomControls(const QString &sourceId, const QVariantList &controls);
    void removeCustomControls(const QString &sourceId);
    // The registered custom controls of every source, each tagged with its "source", in registration order.
    QVariantList customControls() const;

    // Forwards every new entry of the application log as an "app_log" event (entries already present are not).
    void attachAppLogService(AppLogService *service);

    QString directory() const { return _directory; }
    QString runId() const { return _runId; }
    bool isClosed() const { return _closed; }
    // Microseconds on the recorder's clock (the "monotonic_us" of its events).
    qint64 monotonicMicros() const;

private:
    friend class GuiDiagnosticsTestProbe;

    GuiDiagnostics(QString directory, QString runId, std::unique_ptr<GuiDiagnosticsEventWriter> writer,
                   Settings settings);

    QString _utcNow() const;
    bool _accepts(qsizetype events) const;
    void _enqueue(qint64 sequence, const QString &kind, const QVariant &data);
    void _noteDropped(qint64 events);
    // True when the batch's bytes fit the events files; otherwise marks them full and drops the queue.
    bool _reserveFileBytes(qint64 batchBytes, qsizetype batchSize);
    bool _isReceivedStateFrame(const QString &kind, const QVariant &data) const;
    void _recordUnchecked(const QString &kind, const QVariant &data);
    // Hands the queue to the writer in batches of at most 256, one request each, in queue order.
    void _submitQueued();
    QCoro::Task<void> _writeBatch(QList<OrderedVariantMap> events, std::shared_ptr<AwaitableOutcome> done);
    void _noteBatchEnded(OrderedVariantMap metadata, qsizetype size);
    void _noteWriteError(const QString &text);
    void _onFlushTimer();
    QCoro::Task<void> _runSnapshotWrites(std::shared_ptr<AwaitableOutcome> done);
    QCoro::Task<void> _writeDocument(QString fileName, QByteArray json);
    QCoro::Task<void> _closeSteps();
    void _forwardAppLog(const QList<AppLogEntry> &snapshot);
    void _subscribeTransport();
    void _cancelSubscriptions();

    void _becomeCurrent();
    void _resignCurrent();
    static QPointer<GuiDiagnostics> &_slot();

    QString _directory;
    QString _runId;
    Settings _settings;
    QElapsedTimer _clock;
    std::unique_ptr<GuiDiagnosticsEventWriter> _writer;
    QTimer _flushTimer;
    // ui.json and health.json are written here, never behind the process's other background file work.
    QThreadPool _documentPool;

    QQueue<OrderedVariantMap> _queue;
    qsizetype _inFlight = 0;
    qint64 _batchCounter = 0;
    QMap<qint64, std::shared_ptr<AwaitableOutcome>> _pendingWrites;

    QMetaObject::Connection _transportSubscription;
    QMetaObject::Connection _appLogSubscription;
    std::optional<QString> _lastForwardedLogId;

    QList<std::pair<QString, QVariantList>> _customControls;
    std::optional<OrderedVariantMap> _pendingSnapshot;
    std::shared_ptr<AwaitableOutcome> _snapshotWrite;
    std::shared_ptr<AwaitableOutcome> _closeResult;

    qint64 _eventsAttempted = 0;
    qint64 _eventsEnqueued = 0;
    qint64 _eventsWritten = 0;
    qint64 _droppedEvents = 0;
    qint64 _writeErrors = 0;
    qint64 _snapshotSequence = 0;
    qint64 _snapshotsWritten = 0;
    qint64 _coalescedSnapshots = 0;
    bool _closed = false;
    bool _closing = false;
    qint64 _droppedSinceReport = 0;
    qint64 _eventsFileBytes = 0;
    bool _eventsFileFull = false;
    std::optional<QString> _lastError;
    std::optional<OrderedVariantMap> _lastFlush;
    QQueue<OrderedVariantMap> _slowFlushes;
    qint64 _previousTick = 0;
    qint64 _lastSubmit = 0;
    std::optional<qint64> _lastReceivedStateFrame;
};

} // namespace kestrix
