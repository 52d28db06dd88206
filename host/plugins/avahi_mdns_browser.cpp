/*
 * Serves one mDNS browse from the UI thread by posting work to the worker's thread and waiting in
 * a coroutine for the answer. Each request takes a fresh number, parks a reply object under it and
 * resumes when the worker's requestFinished signal brings that number back, or when the time limit
 * passes. Service events come back by signal too and are passed on until the browse is stopped.
 * The worker refuses a start while it has no client, and resolves only names that the started
 * browse has found.
 */
#include "host/plugins/avahi_mdns_browser.h"

#include "host/plugins/avahi_mdns_worker.h"
#include "kestrix_gui_core/platform/mdns_exception.h"

#include <QCoroSignal>

namespace kestrix {

// The worker's signals reach every browser connected to it, so the slots compare the browser id
// before they act.
AvahiMdnsBrowser::AvahiMdnsBrowser(AvahiMdnsWorker *worker, quint64 id, QString serviceType)
    : _worker(worker), _id(id), _serviceType(std::move(serviceType))
{
    // Queued: the worker emits from its own thread.
    connect(worker, &AvahiMdnsWorker::requestFinished, this, &AvahiMdnsBrowser::_onRequestFinished,
            Qt::QueuedConnection);
    connect(worker, &AvahiMdnsWorker::serviceEvent, this, &AvahiMdnsBrowser::_onServiceEvent, Qt::QueuedConnection);
    connect(worker, &AvahiMdnsWorker::eventStreamFailed, this, &AvahiMdnsBrowser::_onEventStreamFailed,
            Qt::QueuedConnection);
}

AvahiMdnsBrowser::~AvahiMdnsBrowser()
{
    stop();
}

QCoro::Task<void> AvahiMdnsBrowser::initialize()
{
    // Copied because the lambda runs on the worker's thread, where it must not read this object.
    const quint64 id = _id;
    // Named before the co_await: GCC 12 destroys a capturing lambda temporary of a co_await
    // expression twice.
    std::function<void(AvahiMdnsWorker *, quint64)> send = [id](AvahiMdnsWorker *worker, quint64 requestId) {
        worker->initializeBrowser(id, requestId);
    };
    co_await _request(std::move(send), kInitializeTimeout, QStringLiteral("initialise"));
}

QCoro::Task<void> AvahiMdnsBrowser::start()
{
    if (_stopped) {
        throw MdnsException(QStringLiteral("mDNS browser already stopped"));
    }
    const quint64 id = _id;
    const QString type = _serviceType;
    std::function<void(AvahiMdnsWorker *, quint64)> send = [id, type](AvahiMdnsWorker *worker, quint64 requestId) {
        worker->startBrowser(id, requestId, type);
    };
    co_await _request(std::move(send), kStartTimeout, QStringLiteral("start"));
}

void AvahiMdnsBrowser::stop()
{
    if (_stopped) {
        return;
    }
    // Set before the call is posted, so events the worker has already queued are dropped on
    // arrival.
    _stopped = true;
    if (AvahiMdnsWorker *worker = _worker) {
        const quint64 id = _id;
        QMetaObject::invokeMethod(worker, [worker, id] { worker->stopBrowser(id); }, Qt::QueuedConnection);
    }
}

QCoro::Task<void> AvahiMdnsBrowser::resolve(MdnsService service)
{
    const quint64 id = _id;
    const QString name = service.name;
    std::function<void(AvahiMdnsWorker *, quint64)> send = [id, name](AvahiMdnsWorker *worker, quint64 requestId) {
        worker->resolveService(id, requestId, name);
    };
    co_await _request(std::move(send), kResolveTimeout, QStringLiteral("resolve"));
}

QCoro::Task<void> AvahiMdnsBrowser::_request(std::function<void(AvahiMdnsWorker *, quint64)> send,
                                            std::chrono::milliseconds limit, QString what)
{
    AvahiMdnsWorker *worker = _worker;
    if (!worker) {
        throw MdnsException(QStringLiteral("mDNS plug-in is gone"));
    }
    AvahiRequestReply reply;
    const quint64 requestId = ++_nextRequestId;
    // Entered before the call is posted, so even the quickest answer finds its reply object. The
    // map holds a QPointer, which turns null if the coroutine frame that owns the reply goes
    // first.
    _replies.insert(requestId, &reply);
    QMetaObject::invokeMethod(
        worker, [worker, requestId, send] { send(worker, requestId); }, Qt::QueuedConnection);
    QPointer<AvahiMdnsBrowser> self(this);
    // No value means the limit passed, an empty string means success, and other text is the
    // worker's error. The browser may be destroyed during the wait, so its map is touched
    // afterwards only through the guard.
    const std::optional<QString> error = co_await qCoro(&reply, &AvahiRequestReply::finished, limit);
    if (self) {
        _replies.remove(requestId);
    }
    if (!error) {
        throw MdnsException(QStringLiteral("mDNS %1 timed out").arg(what));
    }
    if (!error->isEmpty()) {
        throw MdnsException(*error);
    }
}

void AvahiMdnsBrowser::_onRequestFinished(quint64 browserId, quint64 requestId, const QString &error)
{
    if (browserId != _id) {
        return;
    }
    // An answer that comes after the time limit finds no entry and is dropped.
    if (AvahiRequestReply *reply = _replies.value(requestId)) {
        emit reply->finished(error);
    }
}

void AvahiMdnsBrowser::_onServiceEvent(quint64 browserId, const MdnsServiceEvent &event)
{
    if (browserId == _id && !_stopped) {
        emit serviceEvent(event);
    }
}

void AvahiMdnsBrowser::_onEventStreamFailed(quint64 browserId, const QString &error)
{
    if (browserId == _id && !_stopped) {
        emit eventStreamFailed(error);
    }
}

} // namespace kestrix
