/*
 * Records the events of a run as JSON lines and writes two whole documents beside them, the latest
 * UI snapshot and a closing health report. Events go from record through redaction into a bounded
 * queue, leave it in batches on a timer or from record itself, and are handed to the writer.
 * Snapshots go through a one-thread pool, a newer one replacing one that still waits. The counters
 * of dropped, written and failed events are shared by these paths and feed health. A recorder is
 * built by start and ended by awaiting close; write failures are counted, not thrown at those who
 * record.
 */
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"

#include "kestrix_gui_core/communication/robot_transport_diagnostics.h"
#include "kestrix_gui_core/models/app_log_entry.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/utils/background_job.h"
#include "kestrix_gui_core/utils/compact_json_writer.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/gui_diagnostics_redaction.h"
#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"
#include "kestrix_gui_core/utils/iso_date_time.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/state_exception.h"
#include "kestrix_gui_core/utils/wall_clock.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFutureWatcher>
#include <QJsonObject>

#include <qcoro/qcorosignal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kestrix {

namespace {

const QString kRunIdVariables[] = {QStringLiteral("KESTRIX_GUI_RUN_ID"), QStringLiteral("KESTRIX_HIL_RUN_ID"),
                                   QStringLiteral("RUN_ID")};

QString failureText(const std::exception &error)
{
    const auto *known = dynamic_cast<const KestrixException *>(&error);
    return known ? known->message() : QString::fromUtf8(error.what());
}

QString failureText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return failureText(failure);
    } catch (...) {
        return QStringLiteral("unknown failure");
    }
}

// A JSON-like map member of any of the map forms callers and peers hand in.
QVariant memberOf(const QVariant &map, const QString &key)
{
    if (map.metaType() == QMetaType::fromType<OrderedVariantMap>()) {
        return map.value<OrderedVariantMap>().value(key);
    }
    if (map.typeId() == QMetaType::QJsonObject) {
        return map.toJsonObject().value(key).toVariant();
    }
    if (map.typeId() == QMetaType::QVariantMap) {
        return map.toMap().value(key);
    }
    if (map.typeId() == QMetaType::QVariantHash) {
        return map.toHash().value(key);
    }
    return {};
}

// Must name the same forms as memberOf, or a value would be taken for a map and then read as
// empty.
bool isMap(const QVariant &value)
{
    return value.metaType() == QMetaType::fromType<OrderedVariantMap>() || value.typeId() == QMetaType::QJsonObject ||
           value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantHash;
}

// Claims the folder's events file, refusing to append to an earlier run. Runs off the event loop.
void claimEventsFile(const QString &folder, const QString &eventsPath)
{
    if (!QDir().mkpath(folder)) {
        throw FileSystemException(QStringLiteral("创建诊断目录"), folder, QStringLiteral("mkpath failed"));
    }
    if (QFile::exists(eventsPath)) {
        throw StateException(QStringLiteral("Diagnostics directory already contains events.jsonl"));
    }
    QFile file(eventsPath);
    // NewOnly makes the open fail for a file that has appeared since the check above, so two
    // starts cannot both claim the folder. The empty file is closed at the end of the function.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        throw FileSystemException(QStringLiteral("创建诊断事件文件"), eventsPath, file.errorString());
    }
}

// Whole-file replacement through a fixed temporary name in the same folder; the rename replaces the target in
// one step, so readers see the old or the new document, never a part. Runs off the event loop.
void replaceFile(const QString &folder, const QString &fileName, const QByteArray &json)
{
    const QString temporary = folder + QStringLiteral("/.") + fileName + QStringLiteral(".tmp");
    const QString target = folder + QLatin1Char('/') + fileName;
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        throw FileSystemException(QStringLiteral("写入诊断文件"), temporary, file.errorString());
    }
    if (file.write(json) != json.size() || !file.flush()) {
        throw FileSystemException(QStringLiteral("写入诊断文件"), temporary, file.errorString());
    }
    file.close();
    // QFile::rename refuses an existing target; the system call replaces it atomically.
    if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        throw FileSystemException(QStringLiteral("替换诊断文件"), target, reason);
    }
}

// Awaits a background job at most `limit`, then rethrows its failure. Always resumes from the event loop, even
// for a job that is already done, so a file write counts as running until the loop has turned.
template <typename T> QCoro::Task<T> awaitJob(QFuture<T> future, std::chrono::milliseconds limit)
{
    auto watcher = std::make_shared<QFutureWatcher<T>>();
    watcher->setFuture(future);
    co_await qCoro(watcher.get(), &QFutureWatcherBase::finished, limit);
    // Asks the job itself, not the signal. Running out of time does not stop the job, which goes
    // on in its thread.
    if (!future.isFinished()) {
        throw StateException(QStringLiteral("Diagnostics file job did not finish within %1 ms").arg(limit.count()));
    }
    if constexpr (std::is_void_v<T>) {
        // Returns at once here, but rethrows what the job threw; a void future has no result() to
        // do that.
        future.waitForFinished();
    } else {
        co_return future.result();
    }
}

} // namespace

GuiDiagnostics::GuiDiagnostics(QString directory, QString runId, std::unique_ptr<GuiDiagnosticsEventWriter> writer,
                               Settings settings)
    : _directory(std::move(directory)), _runId(std::move(runId)), _settings(std::move(settings)),
      _writer(std::move(writer))
{
    // monotonicMicros counts from here unless the settings bring their own clock. The flush timer
    // is only prepared below; start sets it going once the recorder is complete.
    _clock.start();
    if (!_settings.epochMicros) {
        _settings.epochMicros = currentEpochMicros;
    }
    _flushTimer.setInterval(kFlushInterval);
    _flushTimer.setTimerType(Qt::PreciseTimer);
    connect(&_flushTimer, &QTimer::timeout, this, &GuiDiagnostics::_onFlushTimer);
    // One writer at a time keeps the order of the documents; the coalescing of snapshots keeps it from lagging.
    _documentPool.setMaxThreadCount(1);
}

// Writes nothing; events still in the queue are lost unless flush or close was awaited before.
GuiDiagnostics::~GuiDiagnostics()
{
    _cancelSubscriptions();
    _resignCurrent();
}

QPointer<GuiDiagnostics> &GuiDiagnostics::_slot()
{
    // A guarded pointer, so a recorder destroyed without closing can never be handed out afterwards.
    static QPointer<GuiDiagnostics> slot;
    return slot;
}

GuiDiagnostics *GuiDiagnostics::current()
{
    return _slot().data();
}

void GuiDiagnostics::_becomeCurrent()
{
    _slot() = this;
}

// Clears the slot only if it holds this recorder, so an older one going away does not unseat its
// successor.
void GuiDiagnostics::_resignCurrent()
{
    if (_slot() == this) {
        _slot().clear();
    }
}

qint64 GuiDiagnostics::monotonicMicros() const
{
    return _settings.monotonicMicros ? _settings.monotonicMicros() : _clock.nsecsElapsed() / 1000;
}

QString GuiDiagnostics::_utcNow() const
{
    return formatIsoDateTimeUtc(_settings.epochMicros());
}

QCoro::Task<std::unique_ptr<GuiDiagnostics>> GuiDiagnostics::fromEnvironment(QStringList allowedSources,
                                                                             QProcessEnvironment environment)
{
    // Unset, empty or blank means diagnostics are off, and the caller gets a null pointer.
    const QString folder = environment.value(GuiDiagnosticTlsEnv::kDiagnosticsDir).trimmed();
    if (folder.isEmpty()) {
        co_return std::unique_ptr<GuiDiagnostics>();
    }
    std::optional<QString> runId;
    // The first variable that is set wins, even with an empty value; only when none is set is an
    // id made from the wall clock.
    for (const QString &variable : kRunIdVariables) {
        if (environment.contains(variable)) {
            runId = environment.value(variable);
            break;
        }
    }
    if (!runId) {
        runId = QStringLiteral("gui-") + QString::number(currentEpochMicros());
    }
    // Set up before start, so a failure here leaves no claimed folder behind; its record has to
    // wait until there is a recorder.
    const std::optional<OrderedVariantMap> tls = co_await configureGuiDiagnosticTls(environment, allowedSources);
    std::unique_ptr<GuiDiagnostics> recorder = co_await start(folder, *runId);
    if (tls) {
        recorder->record(QStringLiteral("private_fixture_tls"), QVariant::fromValue(*tls));
    }
    co_return recorder;
}

QCoro::Task<std::unique_ptr<GuiDiagnostics>> GuiDiagnostics::start(QString folder, QString runId)
{
    return start(std::move(folder), std::move(runId), Settings{});
}

// The order matters: claiming the folder first keeps the writer away from an earlier run's file,
// and the recorder is built only once the writer has started. From the timer on there is no
// further wait, so "diagnostics_started" is queued ahead of transport events.
QCoro::Task<std::unique_ptr<GuiDiagnostics>> GuiDiagnostics::start(QString folder, QString runId, Settings settings)
{
    const QString eventsPath = folder + QLatin1Char('/') + kEventsFileName;
    QFuture<void> claiming = runBackgroundJob([folder, eventsPath] { claimEventsFile(folder, eventsPath); });
    co_await awaitJob(claiming, settings.waitLimit);

    std::unique_ptr<GuiDiagnosticsEventWriter> writer =
        co_await GuiDiagnosticsEventWriter::start(eventsPath, settings.writerTimings);
    std::unique_ptr<GuiDiagnostics> recorder(
        new GuiDiagnostics(folder, GuiDiagnosticsRedaction::text(runId), std::move(writer), std::move(settings)));
    recorder->_flushTimer.start();
    recorder->_subscribeTransport();
    recorder->_becomeCurrent();
    recorder->record(QStringLiteral("diagnostics_started"),
                     QVariant::fromValue(OrderedVariantMap{
                         {QStringLiteral("pid"), QCoreApplication::applicationPid()},
                         {QStringLiteral("max_queued_events"), kMaxQueuedEvents},
                         {QStringLiteral("flush_interval_ms"), static_cast<qint64>(kFlushInterval.count())},
                     }));
    co_return recorder;
}

void GuiDiagnostics::record(const QString &kind, const QVariant &data) noexcept
{
    try {
        _recordUnchecked(kind, data);
    } catch (...) {
        // Recording never fails towards the caller; an event that cannot even be built is lost.
        _noteDropped(1);
    }
}

void GuiDiagnostics::_recordUnchecked(const QString &kind, const QVariant &data)
{
    if (_closed) {
        return;
    }
    // After drops, the next accepted event is preceded by their count, so the file itself tells of the gap.
    const bool reportDue = _droppedSinceReport > 0;
    // The report needs a place of its own, so after a drop two must be free. A refused event still
    // uses up a sequence number, which leaves a gap in the file.
    if (!_accepts(reportDue ? 2 : 1)) {
        ++_eventsAttempted;
        _noteDropped(1);
        return;
    }
    if (reportDue) {
        const OrderedVariantMap report{{QStringLiteral("count"), _droppedSinceReport},
                                       {QStringLiteral("total"), _droppedEvents}};
        _droppedSinceReport = 0;
        // Suppose number 41 was the last accepted and three events were refused: they took 42 to
        // 44, this report becomes 45 with count 3, and the event itself 46.
        _enqueue(++_eventsAttempted, QStringLiteral("events_dropped"), QVariant::fromValue(report));
    }
    _enqueue(++_eventsAttempted, kind, data);

    const qint64 now = monotonicMicros();
    bool flushNow = false;
    if (_isReceivedStateFrame(kind, data)) {
        // Only the first of a steady stream of state frames forces a flush; the timer carries the rest.
        flushNow = !_lastReceivedStateFrame || now - *_lastReceivedStateFrame >= kFlushIntervalMicros;
        // Moved on by every such frame, so frames closer together than kFlushInterval do not count
        // as a first one again until the stream pauses.
        _lastReceivedStateFrame = now;
    }
    if (flushNow || now - _lastSubmit >= kFlushIntervalMicros) {
        _submitQueued();
    }
}

bool GuiDiagnostics::_accepts(qsizetype events) const
{
    if (_closing) {
        // The closing records (at most the dropped count and "diagnostics_closed") always get in: they tell
        // how the run ended. The events files keep room for them.
        return true;
    }
    // Events handed over but not yet written count too; a slow writer thus fills the limit, and
    // new events are refused instead of piling up in memory.
    return !_eventsFileFull && _queue.size() + _inFlight + events <= kMaxQueuedEvents;
}

// Both times are those of recording, not of writing. Kind and data are redacted before they enter
// the queue; the run id was already redacted in start.
void GuiDiagnostics::_enqueue(qint64 sequence, const QString &kind, const QVariant &data)
{
    _queue.enqueue(OrderedVariantMap{
        {QStringLiteral("schema"), kEventSchema},
        {QStringLiteral("run_id"), _runId},
        {QStringLiteral("sequence"), sequence},
        {QStringLiteral("utc"), _utcNow()},
        {QStringLiteral("monotonic_us"), monotonicMicros()},
        {QStringLiteral("kind"), GuiDiagnosticsRedaction::text(kind)},
        {QStringLiteral("data"), GuiDiagnosticsRedaction::redact(data)},
    });
    ++_eventsEnqueued;
}

void GuiDiagnostics::_noteDropped(qint64 events)
{
    _droppedEvents += events;
    _droppedSinceReport += events;
}

// Books the bytes before they are written, so batches in flight together cannot jointly pass the
// limit. Outside the close a reserve is held back. If, for example, the limit were 1000, the
// reserve 100 and the allowance 10, a batch of 80 on top of 815 would need 905: refused while
// running, where 900 is the end, but accepted while closing. Booked bytes are not given back when
// a write fails.
bool GuiDiagnostics::_reserveFileBytes(qint64 batchBytes, qsizetype batchSize)
{
    const qint64 limit = _settings.maxEventsFileBytes - (_closing ? 0 : kEventsFileReserveBytes);
    const qint64 needed = batchBytes + kWriteRecordAllowanceBytes;
    if ((!_eventsFileFull || _closing) && _eventsFileBytes + needed <= limit) {
        _eventsFileBytes += needed;
        return true;
    }
    // Everything still queued would not fit either; holding it would only keep memory.
    _eventsFileFull = true;
    // The batch has already left the queue, so its size is added to what is still waiting. From
    // now on _accepts turns events away until the close.
    _noteDropped(batchSize + _queue.size());
    _queue.clear();
    return false;
}

bool GuiDiagnostics::_isReceivedStateFrame(const QString &kind, const QVariant &data) const
{
    if (kind != QStringLiteral("transport") || !isMap(data) ||
        memberOf(data, QStringLiteral("direction")).toString() != QStringLiteral("received")) {
        return false;
    }
    const QVariant payload = memberOf(data, QStringLiteral("payload"));
    if (!isMap(payload)) {
        return false;
    }
    const QString type = memberOf(payload, QStringLiteral("type")).toString();
    return type == QStringLiteral("state_frame") || type == QStringLiteral("full_arm_state");
}

// Empties the queue in batches of at most kMaxBatchEvents. The queue is measured anew on each
// turn, because _writeBatch can clear it when the file is full.
void GuiDiagnostics::_submitQueued()
{
    while (!_queue.isEmpty()) {
        QList<OrderedVariantMap> batch;
        const qsizetype size = std::min(_queue.size(), kMaxBatchEvents);
        batch.reserve(size);
        for (qsizetype i = 0; i < size; ++i) {
            batch.append(_queue.dequeue());
        }
        _inFlight += size;
        const qint64 id = ++_batchCounter;
        const std::shared_ptr<AwaitableOutcome> done = AwaitableOutcome::create();
        // Entered and connected before the write starts: _writeBatch may settle without ever
        // waiting, and the entry must then already be there to be removed. The write runs on after
        // its task object is dropped, which is why flush needs this table.
        _pendingWrites.insert(id, done);
        connect(done.get(), &AwaitableOutcome::settled, this, [this, id] { _pendingWrites.remove(id); });
        _writeBatch(std::move(batch), done);
    }
}

// Encodes one batch, has it written and books the outcome. The part up to the first wait runs
// inside _submitQueued. A failed batch is not retried; it is counted as dropped and reported with
// the next accepted event.
QCoro::Task<void> GuiDiagnostics::_writeBatch(QList<OrderedVariantMap> events, std::shared_ptr<AwaitableOutcome> done)
{
    const qsizetype size = events.size();
    OrderedVariantMap metadata{
        {QStringLiteral("first_sequence"), events.first().value(QStringLiteral("sequence"))},
        {QStringLiteral("last_sequence"), events.last().value(QStringLiteral("sequence"))},
        {QStringLiteral("events"), static_cast<qint64>(size)},
        {QStringLiteral("oldest_event_us"), events.first().value(QStringLiteral("monotonic_us"))},
        {QStringLiteral("encode_started_us"), monotonicMicros()},
    };
    QPointer<GuiDiagnostics> self(this);
    std::optional<QString> failure;
    try {
        QByteArray bytes;
        for (const OrderedVariantMap &event : std::as_const(events)) {
            bytes += writeCompactJson(QVariant::fromValue(event));
            bytes += '\n';
        }
        events.clear();
        if (!_reserveFileBytes(bytes.size(), size)) {
            // _reserveFileBytes has already counted these events as dropped, so only the in-flight
            // count is put right.
            _inFlight -= size;
            done->succeed();
            co_return;
        }
        metadata.insert(QStringLiteral("encode_completed_us"), monotonicMicros());
        _lastSubmit = monotonicMicros();
        metadata.insert(QStringLiteral("submitted_us"), _lastSubmit);
        metadata.insert(QStringLiteral("submitted_utc"), _utcNow());
        QCoro::Task<OrderedVariantMap> request = _writer->request(std::move(bytes), metadata);
        const OrderedVariantMap answer = co_await std::move(request);
        if (self) {
            metadata.merge(answer);
            metadata.insert(QStringLiteral("ack_received_us"), monotonicMicros());
            _eventsWritten += size;
        }
    } catch (const std::exception &error) {
        failure = failureText(error);
    }
    if (self) {
        if (failure) {
            metadata.insert(QStringLiteral("write_failed_us"), monotonicMicros());
            _noteDropped(size);
            _noteWriteError(*failure);
        }
        _noteBatchEnded(std::move(metadata), size);
    }
    // Settled as a success even after a failure: flush only needs to know that the write is over,
    // while the failure stands in the counters.
    done->succeed();
}

void GuiDiagnostics::_noteBatchEnded(OrderedVariantMap metadata, qsizetype size)
{
    _inFlight -= size;
    // Measured from the recording of the batch's oldest event, so time spent in the queue counts
    // as well as the write. Failed batches are judged the same way.
    const bool slow =
        monotonicMicros() - metadata.value(QStringLiteral("oldest_event_us")).toLongLong() > kSlowFlushMicros;
    if (slow) {
        _slowFlushes.enqueue(metadata);
        while (_slowFlushes.size() > kMaxSlowFlushes) {
            _slowFlushes.dequeue();
        }
    }
    _lastFlush = std::move(metadata);
}

void GuiDiagnostics::_noteWriteError(const QString &text)
{
    ++_writeErrors;
    _lastError = GuiDiagnosticsRedaction::text(text);
}

QCoro::Task<void> GuiDiagnostics::flush()
{
    _submitQueued();
    // A copy, so settling writes can remove themselves from the table during the loop. Batches
    // submitted later are not waited for.
    const QList<std::shared_ptr<AwaitableOutcome>> pending = _pendingWrites.values();
    const QDeadlineTimer deadline(_settings.waitLimit);
    for (const std::shared_ptr<AwaitableOutcome> &write : pending) {
        // One deadline serves all writes: if the limit is 5000 ms and the first took 2000, the
        // others share the remaining 3000.
        const auto remaining = std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0));
        if (!co_await AwaitableOutcome::waitFor(write, remaining)) {
            throw StateException(
                QStringLiteral("Diagnostics flush did not finish within %1 ms").arg(_settings.waitLimit.count()));
        }
    }
}

void GuiDiagnostics::_onFlushTimer()
{
    const qint64 now = monotonicMicros();
    // With an interval of 100 ms, for example, ticks at 1000000 and 1350000 µs are 350000 apart,
    // so the second is 250000 late: for that long the event loop did not get round to the timer.
    const qint64 lateBy = now - _previousTick - kFlushIntervalMicros;
    const qint64 previous = std::exchange(_previousTick, now);
    if (lateBy >= kEventLoopDelayMicros) {
        record(QStringLiteral("event_loop_delay"), QVariant::fromValue(OrderedVariantMap{
                                                       {QStringLiteral("previous_tick_us"), previous},
                                                       {QStringLiteral("current_tick_us"), now},
                                                       {QStringLiteral("late_by_us"), lateBy},
                                                   }));
    }
    _submitQueued();
}

OrderedVariantMap GuiDiagnostics::health() const
{
    // queued_events includes the batches being written, matching the limit in _accepts. last_error
    // and last_flush appear only once there is something to tell; slow_flushes is present even
    // when empty.
    OrderedVariantMap counters{
        {QStringLiteral("events_attempted"), _eventsAttempted},
        {QStringLiteral("events_enqueued"), _eventsEnqueued},
        {QStringLiteral("events_written"), _eventsWritten},
        {QStringLiteral("queued_events"), static_cast<qint64>(_queue.size() + _inFlight)},
        {QStringLiteral("dropped_events"), _droppedEvents},
        {QStringLiteral("write_errors"), _writeErrors},
        {QStringLiteral("snapshots_written"), _snapshotsWritten},
        {QStringLiteral("coalesced_snapshots"), _coalescedSnapshots},
        {QStringLiteral("closed"), _closed},
    };
    if (_lastError) {
        counters.insert(QStringLiteral("last_error"), *_lastError);
    }
    if (_lastFlush) {
        counters.insert(QStringLiteral("last_flush"), QVariant::fromValue(*_lastFlush));
    }
    QVariantList slowFlushes;
    for (const OrderedVariantMap &entry : _slowFlushes) {
        slowFlushes.append(QVariant::fromValue(entry));
    }
    counters.insert(QStringLiteral("slow_flushes"), slowFlushes);
    return counters;
}

void GuiDiagnostics::publishUi(const OrderedVariantMap &snapshot)
{
    if (_closed) {
        return;
    }
    // A snapshot that is still waiting gives way to this one. If 5, 6 and 7 arrive while 4 is
    // being written, two are coalesced and the file goes from 4 straight to 7.
    if (_pendingSnapshot) {
        ++_coalescedSnapshots;
    }
    OrderedVariantMap document =
        GuiDiagnosticsRedaction::redact(QVariant::fromValue(snapshot)).value<OrderedVariantMap>();
    // The controls are taken from the unredacted snapshot, joined with the custom ones and
    // redacted as one list. The keys set after it replace any of the same name in the snapshot.
    QVariantList controls = snapshot.value(QStringLiteral("controls")).toList();
    controls.append(customControls());
    document.insert(QStringLiteral("controls"), GuiDiagnosticsRedaction::redact(controls));
    document.insert(QStringLiteral("schema"), kUiSchema);
    document.insert(QStringLiteral("run_id"), _runId);
    document.insert(QStringLiteral("snapshot_sequence"), ++_snapshotSequence);
    document.insert(QStringLiteral("utc"), _utcNow());
    document.insert(QStringLiteral("monotonic_us"), monotonicMicros());
    document.insert(QStringLiteral("health"), QVariant::fromValue(health()));
    _pendingSnapshot = std::move(document);
    // A set _snapshotWrite means that a loop is running and will pick the new document up. It is
    // created before the call because the loop clears the member when it ends.
    if (!_snapshotWrite) {
        _snapshotWrite = AwaitableOutcome::create();
        _runSnapshotWrites(_snapshotWrite);
    }
}

QCoro::Task<void> GuiDiagnostics::_runSnapshotWrites(std::shared_ptr<AwaitableOutcome> done)
{
    QPointer<GuiDiagnostics> self(this);
    while (self && _pendingSnapshot) {
        const QByteArray json = writeCompactJson(QVariant::fromValue(*std::exchange(_pendingSnapshot, std::nullopt)));
        std::optional<QString> failure;
        try {
            co_await _writeDocument(kUiFileName, json);
        } catch (const std::exception &error) {
            failure = failureText(error);
        }
        if (!self) {
            break;
        }
        if (failure) {
            _noteWriteError(*failure);
        } else {
            ++_snapshotsWritten;
        }
    }
    if (self) {
        _snapshotWrite.reset();
    }
    done->succeed();
}

// Goes through the one-thread pool, so even after a timed-out wait the next document starts only
// when the earlier job has ended and the temporary file is free.
QCoro::Task<void> GuiDiagnostics::_writeDocument(QString fileName, QByteArray json)
{
    QFuture<void> writing = runBackgroundJob(
        [folder = _directory, fileName, json = std::move(json)] { replaceFile(folder, fileName, json); },
        &_documentPool);
    co_await awaitJob(writing, _settings.waitLimit);
}

void GuiDiagnostics::setCustomControls(const QString &sourceId, const QVariantList &controls)
{
    if (_closed) {
        return;
    }
    QVariantList sourced;
    sourced.reserve(controls.size());
    for (const QVariant &control : controls) {
        if (control.metaType() == QMetaType::fromType<OrderedVariantMap>()) {
            OrderedVariantMap copy = control.value<OrderedVariantMap>();
            copy.insert(QStringLiteral("source"), sourceId);
            sourced.append(QVariant::fromValue(copy));
        } else {
            QVariantMap copy = control.toMap();
            copy.insert(QStringLiteral("source"), sourceId);
            sourced.append(copy);
        }
    }
    // A known source keeps its place in the list and has its controls replaced as a whole, not
    // added to.
    for (auto &[existing, list] : _customControls) {
        if (existing == sourceId) {
            list = std::move(sourced);
            return;
        }
    }
    _customControls.append({sourceId, std::move(sourced)});
}

QVariantList GuiDiagnostics::customControls() const
{
    QVariantList controls;
    for (const auto &[sourceId, custom] : _customControls) {
        controls.append(custom);
    }
    return controls;
}

void GuiDiagnostics::removeCustomControls(const QString &sourceId)
{
    _customControls.removeIf([&sourceId](const auto &entry) { return entry.first == sourceId; });
}

void GuiDiagnostics::attachAppLogService(AppLogService *service)
{
    if (_closed || !service) {
        return;
    }
    disconnect(_appLogSubscription);
    const QList<AppLogEntry> entries = service->entries();
    // Entries already in the log are not recorded, only those after the remembered id. With an
    // empty log nothing is remembered, and the first snapshot with entries is forwarded in full.
    _lastForwardedLogId = entries.isEmpty() ? std::nullopt : std::optional<QString>(entries.last().id());
    _appLogSubscription = connect(service, &AppLogService::entriesChanged, this, &GuiDiagnostics::_forwardAppLog);
}

// Finds the new entries in a snapshot of the whole log. With entries a, b, c and b remembered,
// only c is recorded. If the remembered entry has been trimmed or cleared away, the search fails
// and the whole snapshot is recorded.
void GuiDiagnostics::_forwardAppLog(const QList<AppLogEntry> &snapshot)
{
    if (snapshot.isEmpty()) {
        return;
    }
    qsizetype start = 0;
    if (_lastForwardedLogId) {
        // The remembered entry is usually near the end; search backwards.
        for (qsizetype index = snapshot.size() - 1; index >= 0; --index) {
            if (snapshot.at(index).id() == *_lastForwardedLogId) {
                start = index + 1;
                break;
            }
        }
    }
    for (qsizetype index = start; index < snapshot.size(); ++index) {
        record(QStringLiteral("app_log"), snapshot.at(index).toJson());
    }
    _lastForwardedLogId = snapshot.last().id();
}

void GuiDiagnostics::_subscribeTransport()
{
    // The stream is a signal: it has no errors of its own to report, so "transport_observer_error" never arises.
    _transportSubscription =
        connect(RobotTransportDiagnostics::events(), &RobotTransportDiagnostics::eventRecorded, this,
                [this](const QJsonObject &event) { record(QStringLiteral("transport"), event); });
}

void GuiDiagnostics::_cancelSubscriptions()
{
    disconnect(_transportSubscription);
    disconnect(_appLogSubscription);
}

QCoro::Task<void> GuiDiagnostics::closeCurrentForExit()
{
    const QPointer<GuiDiagnostics> recorder = current();
    if (!recorder) {
        co_return;
    }
    // Recorded first, because events are ignored once close has begun its work.
    recorder->record(QStringLiteral("window_close"),
                     QVariantMap{{QStringLiteral("phase"), QStringLiteral("destroy_requested")}});
    QCoro::Task<void> closing = recorder->close();
    co_await std::move(closing);
}

QCoro::Task<void> GuiDiagnostics::close()
{
    // Calls that overlap share one run of _closeSteps, and after a success later calls find its
    // outcome still stored. The local copy stays valid when a failure resets the member.
    std::shared_ptr<AwaitableOutcome> result = _closeResult;
    if (!result) {
        result = AwaitableOutcome::create();
        _closeResult = result;
        // The pointer and the outcome are parameters, not captures: a coroutine copies its
        // parameters into its frame, while captures would die with this temporary lambda at the
        // first wait.
        [](QPointer<GuiDiagnostics> recorder, std::shared_ptr<AwaitableOutcome> outcome) -> QCoro::Task<void> {
            try {
                co_await recorder->_closeSteps();
                outcome->succeed();
            } catch (...) {
                // A failed close is forgotten, so that the next call runs what is left again.
                if (recorder && recorder->_closeResult == outcome) {
                    recorder->_closeResult.reset();
                }
                outcome->fail(std::current_exception());
            }
        }(QPointer<GuiDiagnostics>(this), result);
    }
    // Each step bounds its own waits; this only guards against a close that never settles.
    if (!co_await AwaitableOutcome::waitFor(result, _settings.waitLimit * 4)) {
        throw StateException(QStringLiteral("Diagnostics close did not finish"));
    }
    result->result();
}

QCoro::Task<void> GuiDiagnostics::_closeSteps()
{
    QPointer<GuiDiagnostics> self(this);
    // The sources are shut off first, so that "diagnostics_closed" is the last event. _closing
    // must be set before it is recorded, as it opens the way past a full queue and into the
    // reserved bytes, and _closed after it. When a failed close is run again, _closed is already
    // set and no second closing event is queued.
    _flushTimer.stop();
    _cancelSubscriptions();
    _closing = true;
    record(QStringLiteral("diagnostics_closed"), QVariant::fromValue(health()));
    _closed = true;

    co_await flush();
    if (const std::shared_ptr<AwaitableOutcome> snapshotWrite = _snapshotWrite) {
        // The local pointer keeps the outcome alive after the loop resets the member. Running out
        // of time here is not treated as a failure of the close.
        co_await AwaitableOutcome::waitFor(snapshotWrite, _settings.waitLimit);
    }
    if (!self) {
        throw StateException(QStringLiteral("Diagnostics recorder was destroyed while closing"));
    }

    // Kept instead of thrown at once, so that the health document is still written when the writer
    // fails to close.
    std::exception_ptr failure;
    try {
        co_await _writer->close();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        throw StateException(QStringLiteral("Diagnostics recorder was destroyed while closing"));
    }
    if (failure) {
        // Counted before health.json is written, so the file tells of it.
        _noteWriteError(failureText(failure));
    }
    try {
        const QByteArray health = writeCompactJson(QVariant::fromValue([this] {
            OrderedVariantMap document{
                {QStringLiteral("schema"), kHealthSchema},
                {QStringLiteral("run_id"), _runId},
                {QStringLiteral("utc"), _utcNow()},
            };
            document.merge(this->health());
            return document;
        }()));
        co_await _writeDocument(kHealthFileName, health);
    } catch (const std::exception &error) {
        if (self) {
            _noteWriteError(failureText(error));
        }
        if (!failure) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    // Reached only when none of the steps threw; after a failure the recorder stays current, so
    // that closeCurrentForExit can try again.
    _resignCurrent();
}

} // namespace kestrix
