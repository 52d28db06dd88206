/*
 * Carries event batches to a worker on its own thread and turns each queued reply into an
 * awaitable result, so callers never block on file work. start() launches the thread and hands the
 * writer out only after the worker has reported ready. Each request gets a number, which links the
 * posted signal, the waiting outcome and the later answer. Two tables share that number: _pending
 * holds who is still waiting, _unanswered holds what the worker still has to finish. close()
 * travels the same path as a last request, and the thread is stopped only after its answer.
 */
#include "kestrix_gui_core/diagnostics/gui_diagnostics_event_writer.h"

#include "kestrix_gui_core/diagnostics/gui_diagnostics_event_writer_worker.h"
#include "kestrix_gui_core/utils/file_system_exception.h"
#include "kestrix_gui_core/utils/state_exception.h"

#include <QThread>

namespace kestrix {

namespace {

const QString kExitedPrefix = QStringLiteral("Diagnostic event writer exited: ");

} // namespace

GuiDiagnosticsEventWriter::GuiDiagnosticsEventWriter(QString eventsPath, Timings timings)
    : _eventsPath(std::move(eventsPath)), _timings(timings)
{
}

GuiDiagnosticsEventWriter::~GuiDiagnosticsEventWriter()
{
    // Waiters are failed before the thread is stopped, so a coroutine still awaiting an answer or
    // the start gets an exception rather than waiting for its time limit.
    _listening = false;
    const auto destroyed = std::make_exception_ptr(StateException(kExitedPrefix + QStringLiteral("writer destroyed")));
    for (const auto &answer : std::as_const(_pending)) {
        answer->fail(destroyed);
    }
    _pending.clear();
    _ready->fail(destroyed);
    _stopThread();
}

QString GuiDiagnosticsEventWriter::writesPathFor(const QString &eventsPath)
{
    return eventsPath + QStringLiteral(".writes.jsonl");
}

QCoro::Task<std::unique_ptr<GuiDiagnosticsEventWriter>> GuiDiagnosticsEventWriter::start(QString eventsPath)
{
    return start(std::move(eventsPath), Timings{});
}

QCoro::Task<std::unique_ptr<GuiDiagnosticsEventWriter>> GuiDiagnosticsEventWriter::start(QString eventsPath,
                                                                                         Timings timings)
{
    // Queued signals copy their arguments through the meta-type system, so the map type is
    // registered before any request or answer crosses threads.
    qRegisterMetaType<OrderedVariantMap>();
    std::unique_ptr<GuiDiagnosticsEventWriter> writer(new GuiDiagnosticsEventWriter(std::move(eventsPath), timings));
    writer->_launchWorker();
    const std::shared_ptr<AwaitableOutcome> ready = writer->_ready;
    if (!co_await AwaitableOutcome::waitFor(ready, timings.readyLimit)) {
        // The writer (and with it the thread) is destroyed on the way out.
        throw StateException(kExitedPrefix +
                             QStringLiteral("worker did not start within %1 ms").arg(timings.readyLimit.count()));
    }
    // A completed wait only means that an outcome arrived. Reading the result, whose value is
    // unused, lets a failed start surface here.
    ready->result();
    co_return writer;
}

void GuiDiagnosticsEventWriter::_launchWorker()
{
    _thread = new QThread(this);
    _thread->setObjectName(QStringLiteral("gui-diagnostics-writer"));
    // The worker has no parent because moveToThread() refuses objects that have one; it is deleted
    // through the thread's finished signal instead.
    _worker = new GuiDiagnosticsEventWriterWorker(_eventsPath);
    _worker->moveToThread(_thread);

    connect(_thread, &QThread::started, _worker, &GuiDiagnosticsEventWriterWorker::announce);
    connect(_thread, &QThread::finished, _worker, &QObject::deleteLater);
    // The queued connection runs handle() on the worker's thread, in the order the requests were
    // posted.
    connect(this, &GuiDiagnosticsEventWriter::requestPosted, _worker, &GuiDiagnosticsEventWriterWorker::handle,
            Qt::QueuedConnection);
    connect(_worker, &GuiDiagnosticsEventWriterWorker::ready, this, &GuiDiagnosticsEventWriter::_onWorkerReady,
            Qt::QueuedConnection);
    connect(_worker, &GuiDiagnosticsEventWriterWorker::answered, this, &GuiDiagnosticsEventWriter::_onAnswer,
            Qt::QueuedConnection);
    connect(
        _thread, &QThread::finished, this, [this] { _onWorkerExited(QStringLiteral("worker thread finished")); },
        Qt::QueuedConnection);
    _thread->start();
}

QCoro::Task<OrderedVariantMap> GuiDiagnosticsEventWriter::request(QByteArray bytes, OrderedVariantMap metadata)
{
    co_return co_await _send(false, std::move(bytes), std::move(metadata));
}

QCoro::Task<void> GuiDiagnosticsEventWriter::close()
{
    if (_closed) {
        co_return;
    }
    auto closing = _send(true, {}, {});
    co_await std::move(closing);
    // Set only after a successful answer: a close that throws leaves the writer open, so it can be
    // called again.
    _closed = true;
    _listening = false;
    _stopThread();
}

QCoro::Task<OrderedVariantMap> GuiDiagnosticsEventWriter::_send(bool closeRequest, QByteArray bytes,
                                                                OrderedVariantMap metadata)
{
    if (_failure) {
        std::rethrow_exception(_failure);
    }
    if (_closed) {
        throw StateException(QStringLiteral("Writer is closed"));
    }
    // A close request skips both limits, so a full queue cannot prevent closing. A batch larger
    // than the byte limit is refused even when nothing else is outstanding.
    if (!closeRequest &&
        (_unanswered.size() >= kMaxUnansweredRequests || _unansweredBytes + bytes.size() > kMaxUnansweredBytes)) {
        throw StateException(kQueueFullMessage);
    }
    const qint64 number = ++_lastRequestNumber;
    _unanswered.insert(number, bytes.size());
    _unansweredBytes += bytes.size();
    const std::shared_ptr<AwaitableOutcome> answer = AwaitableOutcome::create();
    _pending.insert(number, answer);
    if (closeRequest) {
        _closeRequestNumber = number;
    }
    emit requestPosted(number, closeRequest, bytes, metadata);

    QPointer<GuiDiagnosticsEventWriter> self(this);
    if (!co_await AwaitableOutcome::waitFor(answer, _timings.answerLimit)) {
        // Giving up does not withdraw the request from the worker, so its entry in _unanswered
        // stays and keeps counting against the limits.
        if (self) {
            _pending.remove(number);
        }
        throw StateException(
            QStringLiteral("Diagnostic event writer did not answer within %1 ms").arg(_timings.answerLimit.count()));
    }
    co_return answer->result().value<OrderedVariantMap>();
}

void GuiDiagnosticsEventWriter::_onWorkerReady()
{
    if (_listening) {
        _ready->succeed();
    }
}

void GuiDiagnosticsEventWriter::_onAnswer(qint64 number, bool failed, const QString &failure,
                                          const OrderedVariantMap &metadata)
{
    // The worker is done with these bytes even when the caller gave up waiting for them.
    _unansweredBytes -= _unanswered.take(number);
    if (!_listening) {
        return;
    }
    // If request 7 of 500 bytes timed out, its late answer has just released the 500 bytes but
    // finds no waiter here, so it is ignored.
    const std::shared_ptr<AwaitableOutcome> answer = _pending.take(number);
    if (!answer) {
        return;
    }
    if (number == _closeRequestNumber && !failed) {
        // The worker ends right after this answer; its thread's end is then no failure.
        _workerEndExpected = true;
    }
    if (failed) {
        answer->fail(std::make_exception_ptr(FileSystemException(failure)));
    } else {
        answer->succeed(QVariant::fromValue(metadata));
    }
}

void GuiDiagnosticsEventWriter::_onWorkerExited(const QString &notice)
{
    if (!_listening || _closed || _workerEndExpected) {
        return;
    }
    // Kept so that every later request or close rethrows this same failure at once.
    _failure = std::make_exception_ptr(StateException(kExitedPrefix + notice));
    _listening = false;
    _ready->fail(_failure);
    // The table is emptied before the waiters are failed, so code they trigger finds no stale
    // entries.
    const auto pending = std::exchange(_pending, {});
    for (const auto &answer : pending) {
        answer->fail(_failure);
    }
}

void GuiDiagnosticsEventWriter::_stopThread()
{
    // Null after the first stop, which makes the destructor's call harmless after close().
    if (!_thread) {
        return;
    }
    // quit() takes effect only once the worker returns to its event loop, and the wait blocks the
    // calling thread for at most threadStopLimit.
    _thread->quit();
    if (!_thread->wait(QDeadlineTimer(_timings.threadStopLimit))) {
        // A thread stuck in a write must not take the process down with it: let it finish and clean up alone.
        _thread->setParent(nullptr);
        connect(_thread, &QThread::finished, _thread, &QObject::deleteLater);
    }
    _thread = nullptr;
}

} // namespace kestrix
