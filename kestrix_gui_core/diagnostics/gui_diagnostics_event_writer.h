#pragma once

#include "kestrix_gui_core/utils/awaitable_outcome.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>

class QThread;

namespace kestrix {

class GuiDiagnosticsEventWriterWorker;

// Moves the appending of diagnostics event batches off the UI event loop. The client (this class, on the event
// loop) hands already encoded batches with their metadata to one background worker thread, which appends them
// to "events.jsonl", writes one write record per batch into "events.jsonl.writes.jsonl" and answers each
// request. Requests are served strictly in sending order. Owned by the diagnostics recorder.
//
// The worker shares nothing with the client: requests and answers travel as queued signals and every byte is
// handed over by value. The client notices the worker thread ending on its own and from then on fails every
// request with "Diagnostic event writer exited: ...".
class GuiDiagnosticsEventWriter : public QObject {
    Q_OBJECT

public:
    // Bounds of the requests posted to the worker and not yet answered by it (also those whose caller stopped
    // waiting): beyond them a request fails at once, so a stalled disk cannot pile batches up in memory.
    static constexpr qsizetype kMaxUnansweredRequests = 64;
    static constexpr qint64 kMaxUnansweredBytes = 32LL * 1024 * 1024;
    static inline const QString kQueueFullMessage = QStringLiteral("Diagnostic event writer queue is full");

    // Upper bounds of the waits; the worker answers at disk speed, so these only catch a stuck disk or thread.
    struct Timings {
        std::chrono::milliseconds readyLimit{10000};
        std::chrono::milliseconds answerLimit{30000};
        std::chrono::milliseconds threadStopLimit{10000};
    };

    // Starts the worker for `eventsPath` and completes once it is ready. Opens no file yet.
    static QCoro::Task<std::unique_ptr<GuiDiagnosticsEventWriter>> start(QString eventsPath, Timings timings);
    static QCoro::Task<std::unique_ptr<GuiDiagnosticsEventWriter>> start(QString eventsPath);
    ~GuiDiagnosticsEventWriter() override;

    // Appends one encoded batch; completes with the metadata the worker answered ("batch_id",
    // "worker_received_utc", "write_started_utc", "write_completed_utc" added). Fails with the worker's file
    // error (that batch only), with "Writer is closed" after close, or with the exit error after the worker
    // ended unexpectedly, or with kQueueFullMessage while the worker is too far behind.
    QCoro::Task<OrderedVariantMap> request(QByteArray bytes, OrderedVariantMap metadata = {});

    // Closes both files and ends the worker. A second close does nothing; a failed close may be retried.
    QCoro::Task<void> close();

    QString eventsPath() const { return _eventsPath; }
    static QString writesPathFor(const QString &eventsPath);
    bool isClosed() const { return _closed; }

    // The worker's thread, for supervision: its ending before close counts as the worker exiting.
    QThread *workerThread() const { return _thread; }
    // Requests posted to the worker that it has not answered yet, and their bytes.
    qsizetype unansweredRequests() const { return _unanswered.size(); }
    qint64 unansweredBytes() const { return _unansweredBytes; }

signals:
    // Carries requests to the worker (queued into its thread).
    void requestPosted(qint64 number, bool closeRequest, const QByteArray &bytes,
                       const kestrix::OrderedVariantMap &metadata);

private:
    GuiDiagnosticsEventWriter(QString eventsPath, Timings timings);

    void _launchWorker();
    QCoro::Task<OrderedVariantMap> _send(bool closeRequest, QByteArray bytes, OrderedVariantMap metadata);
    void _onWorkerReady();
    void _onAnswer(qint64 number, bool failed, const QString &failure, const kestrix::OrderedVariantMap &metadata);
    void _onWorkerExited(const QString &notice);
    void _stopThread();

    QString _eventsPath;
    Timings _timings;
    QThread *_thread = nullptr;
    GuiDiagnosticsEventWriterWorker *_worker = nullptr;
    std::shared_ptr<AwaitableOutcome> _ready = AwaitableOutcome::create();
    std::exception_ptr _failure;
    QHash<qint64, std::shared_ptr<AwaitableOutcome>> _pending;
    QHash<qint64, qint64> _unanswered; // request number to its bytes, until the worker answers
    qint64 _unansweredBytes = 0;
    qint64 _lastRequestNumber = 0;
    qint64 _closeRequestNumber = 0;
    bool _closed = false;
    bool _workerEndExpected = false;
    bool _listening = true;
};

} // namespace kestrix
