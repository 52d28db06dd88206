/*
 * Runs HTTP exchanges as coroutines that end with a buffered response, a streamed body or an
 * exception. sendHttpRequestWithLimit sends the request, waits for the head and then reads the
 * body; both of these stages also work alone on a caller's reply. Each stage loops in the same
 * way: look at the reply's state, sleep in ReplyProgress until it changes or the time left runs
 * out, confirm that the reply still exists, and look again. An AbortUnlessReleased guard in each
 * stage aborts an unfinished reply unless the stage reached its end.
 */
#include "kestrix_gui_core/utils/http_limits.h"

#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"

#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <coroutine>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace kestrix {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

// Applies where the request's policy follows redirects: a sixth one ends the reply with a client
// error, which surfaces as HttpTransportException.
constexpr int kMaxRedirects = 5;
constexpr char kLimitsMustBePositive[] = "HTTP response limits must be greater than zero";

// Runs inside coroutines, so the exception is kept in the returned task and reaches the caller
// when it awaits that task.
void requirePositiveLimits(std::initializer_list<microseconds> timeouts, qint64 byteLimit)
{
    for (const microseconds timeout : timeouts) {
        if (timeout < microseconds(1)) {
            throw std::invalid_argument(kLimitsMustBePositive);
        }
    }
    if (byteLimit < 1) {
        throw std::invalid_argument(kLimitsMustBePositive);
    }
}

// Negative once the deadline has passed. The cast cuts off fractions, so less than one microsecond
// left counts as zero, and callers treat values below 1 as expired.
microseconds timeLeftUntil(Clock::time_point deadline)
{
    return std::chrono::duration_cast<microseconds>(deadline - Clock::now());
}

// Wakes the one coroutine that reads a reply whenever the reply moves on (head, data, end, error, destruction),
// or when the wait it allowed runs out. Resumption is always posted or driven by its own timer, never done inside
// the reply's signal, so the reader may abort or drop the reply freely. Lives in the reader's coroutine frame.
class ReplyProgress : public QObject {
public:
    explicit ReplyProgress(QNetworkReply *reply)
    {
        _timer.setSingleShot(true);
        _timer.setTimerType(Qt::PreciseTimer);
        connect(&_timer, &QTimer::timeout, this, &ReplyProgress::_onTimeout);
        connect(reply, &QNetworkReply::metaDataChanged, this, &ReplyProgress::_noteChange);
        connect(reply, &QNetworkReply::readyRead, this, &ReplyProgress::_noteChange);
        connect(reply, &QNetworkReply::finished, this, &ReplyProgress::_noteChange);
        connect(reply, &QNetworkReply::errorOccurred, this, &ReplyProgress::_noteChange);
        // Destruction has to wake the reader too; it then finds its QPointer null instead of
        // sleeping until the time-out.
        connect(reply, &QObject::destroyed, this, &ReplyProgress::_noteChange);
    }

    // co_await: true when the reply moved on since the previous wait, false when `limit` ran out first.
    auto next(microseconds limit) { return Awaiter{*this, std::chrono::ceil<std::chrono::milliseconds>(limit)}; }

private:
    struct Awaiter {
        ReplyProgress &progress;
        std::chrono::milliseconds limit;

        // A change noted while the reader was busy lets the next wait return at once, so no signal
        // between two waits is lost.
        bool await_ready() const noexcept { return progress._changed; }
        void await_suspend(std::coroutine_handle<> waiter)
        {
            progress._waiter = waiter;
            // The limit was rounded up to whole milliseconds, 1500 microseconds becoming 2 ms, so
            // the rounding never cuts a wait short.
            progress._timer.start(limit);
        }
        // Reading the flag also clears it. Several signals can merge into one true, which is why
        // readers check the reply's state again after each wake.
        bool await_resume() noexcept { return std::exchange(progress._changed, false); }
    };

    void _noteChange()
    {
        _changed = true;
        // A burst of signals queues a single resumption; without a waiter only the flag is kept.
        if (_waiter && !_resumeQueued) {
            _resumeQueued = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before resuming, because the reader may start its next wait, or end
                    // and destroy this object, inside _resume().
                    _resumeQueued = false;
                    _resume();
                },
                Qt::QueuedConnection);
        }
    }

    void _onTimeout()
    {
        // A change that is already on its way wins over a time-out that fires just after it.
        if (!_resumeQueued) {
            _resume();
        }
    }

    void _resume()
    {
        _timer.stop();
        // The handle is taken out first, since the resumed reader may store a new one by waiting
        // again. It may also finish and destroy this object, so nothing here may touch a member
        // after resume().
        if (std::coroutine_handle<> waiter = std::exchange(_waiter, nullptr)) {
            waiter.resume();
        }
    }

    QTimer _timer;
    std::coroutine_handle<> _waiter;
    bool _changed = false;
    bool _resumeQueued = false;
};

// Aborts the reply (closing its connection) when the scope is left by a failure. Aborting a finished reply does
// nothing, so a completely read exchange keeps its connection.
class AbortUnlessReleased {
public:
    explicit AbortUnlessReleased(const QPointer<QNetworkReply> &reply) : _reply(reply) {}
    ~AbortUnlessReleased()
    {
        // The readers declare this guard after their ReplyProgress, so it is destroyed first, and
        // signals sent by abort() still find a living receiver.
        if (_armed && _reply && !_reply->isFinished()) {
            _reply->abort();
        }
    }
    AbortUnlessReleased(const AbortUnlessReleased &) = delete;
    AbortUnlessReleased &operator=(const AbortUnlessReleased &) = delete;

    void release() { _armed = false; }

private:
    QPointer<QNetworkReply> _reply;
    bool _armed = true;
};

// Owns the reply that the send routine creates; the manager may delete it first.
class OwnedReply {
public:
    explicit OwnedReply(QNetworkReply *reply) : _reply(reply) {}
    ~OwnedReply()
    {
        if (_reply) {
            _reply->deleteLater();
        }
    }
    OwnedReply(const OwnedReply &) = delete;
    OwnedReply &operator=(const OwnedReply &) = delete;

    QNetworkReply *get() const { return _reply.data(); }

private:
    QPointer<QNetworkReply> _reply;
};

// Needed after every suspension, as the reply can be deleted while the reader sleeps. The loss is
// reported with the same exception type as the client's other errors.
void requireAlive(const QPointer<QNetworkReply> &reply)
{
    if (!reply) {
        throw HttpTransportException(QNetworkReply::OperationCanceledError,
                                     QStringLiteral("HTTP request was dropped by its client"));
    }
}

bool headArrived(const QNetworkReply &reply)
{
    // A refused connection finishes without ever having a status; the second test ends the wait
    // for it at once instead of at the time-out.
    return reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() || reply.isFinished();
}

// True with no bytes available means that the body has ended. Bytes left in a finished reply are
// still read first.
bool chunkReady(const QNetworkReply &reply)
{
    return reply.bytesAvailable() > 0 || reply.isFinished();
}

// The client reports HTTP error statuses as errors too; those are the caller's business, not failures.
bool isStatusError(const QNetworkReply &reply)
{
    // Without a head the attribute is invalid and converts to 0, so a failed connection is never
    // taken for a status error.
    if (reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() < 400) {
        return false;
    }
    // The status alone does not decide: a 404 with ContentNotFoundError is an answer, but a 404
    // whose connection broke during the body carries another code and stays a failure.
    switch (reply.error()) {
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::AuthenticationRequiredError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::ContentAccessDenied:
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::ContentOperationNotPermittedError:
    case QNetworkReply::ContentConflictError:
    case QNetworkReply::ContentGoneError:
    case QNetworkReply::UnknownContentError:
    case QNetworkReply::InternalServerError:
    case QNetworkReply::OperationNotImplementedError:
    case QNetworkReply::ServiceUnavailableError:
    case QNetworkReply::UnknownServerError:
        return true;
    default:
        return false;
    }
}

void throwOnTransportError(const QNetworkReply &reply)
{
    if (reply.error() != QNetworkReply::NoError && !isStatusError(reply)) {
        throw HttpTransportException(reply.error(), reply.errorString());
    }
}

// Gives -1 when no length was declared, which is never above a byte limit; such bodies are bounded
// only by counting what arrives.
qint64 declaredLength(const QNetworkReply &reply)
{
    const QVariant length = reply.header(QNetworkRequest::ContentLengthHeader);
    return length.isValid() ? length.toLongLong() : -1;
}

QNetworkRequest abortableNetworkRequest(const HttpRequest &request)
{
    // Works on a copy, so the redirect limit, the length header and the test trust do not show up
    // in the request handed back with the response.
    QNetworkRequest networkRequest = request.networkRequest;
    networkRequest.setMaximumRedirectsAllowed(kMaxRedirects);
    networkRequest.setHeader(QNetworkRequest::ContentLengthHeader, request.body.size());
    applyGuiDiagnosticTrust(networkRequest);
    return networkRequest;
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

QByteArray joinChunks(QList<QByteArray> &chunks, qint64 total)
{
    // A single chunk is moved out without copying; several are joined in one reserved buffer, and
    // none gives an empty body.
    if (chunks.size() == 1) {
        return std::move(chunks.first());
    }
    QByteArray body;
    body.reserve(total);
    for (const QByteArray &chunk : std::as_const(chunks)) {
        body.append(chunk);
    }
    return body;
}

HttpResponse bufferedResponse(const QNetworkReply &reply, QByteArray body, HttpRequest request)
{
    HttpResponse response;
    response.body = std::move(body);
    response.statusCode = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    response.reasonPhrase = reply.attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    for (const QNetworkReply::RawHeaderPair &pair : reply.rawHeaderPairs()) {
        // Lower-case keys bring "Via: a" and "via: b" together as "a, b". An empty earlier value
        // is replaced, which avoids a leading comma.
        QByteArray &value = response.headers[pair.first.toLower()];
        value = value.isEmpty() ? pair.second : value + ", " + pair.second;
    }
    // A redirect status without a Location header does not count, as there is nowhere to go.
    response.isRedirect = isRedirectStatus(response.statusCode) && response.headers.contains("location");
    response.persistentConnection = !response.header("connection").toLower().contains("close");
    response.request = std::move(request);
    return response;
}

} // namespace

QCoro::Task<HttpResponse> sendHttpRequestWithLimit(QNetworkAccessManager &client, HttpRequest request,
                                                   microseconds idleTimeout, microseconds bodyTimeout,
                                                   microseconds headerTimeout, qint64 byteLimit)
{
    requirePositiveLimits({idleTimeout, bodyTimeout, headerTimeout}, byteLimit);
    // The reply belongs to this coroutine's frame and so outlives both stages; the client is held
    // by reference and must stay alive until the task ends.
    const OwnedReply reply(client.sendCustomRequest(abortableNetworkRequest(request), request.method, request.body));
    try {
        co_await waitForHttpResponseHead(reply.get(), headerTimeout);
    } catch (const HttpTransportException &) {
        // A peer that announced more than the limit and closed before its head was handled is refused for the
        // size it announced: which of the two is seen first depends only on the scheduler.
        if (reply.get() && declaredLength(*reply.get()) > byteLimit) {
            throw HttpResponseLimitException(byteLimit);
        }
        throw;
    }
    requireAlive(reply.get());
    // The body's time starts only now: with 10 s for the head and 60 s for the body, the exchange
    // may take about 70 s.
    co_return co_await readHttpStreamedResponseWithLimit(reply.get(), idleTimeout, bodyTimeout, byteLimit,
                                                         std::move(request));
}

QCoro::Task<HttpResponse> getHttpResponseWithLimit(QNetworkAccessManager &client, QUrl uri, microseconds idleTimeout,
                                                   microseconds bodyTimeout, microseconds headerTimeout,
                                                   qint64 byteLimit, QMap<QByteArray, QByteArray> headers)
{
    HttpRequest request;
    request.method = QByteArrayLiteral("GET");
    request.networkRequest.setUrl(uri);
    for (auto header = headers.cbegin(); header != headers.cend(); ++header) {
        request.networkRequest.setRawHeader(header.key(), header.value());
    }
    co_return co_await sendHttpRequestWithLimit(client, std::move(request), idleTimeout, bodyTimeout, headerTimeout,
                                                byteLimit);
}

QCoro::Task<void> waitForHttpResponseHead(QNetworkReply *response, microseconds headerTimeout)
{
    // There is no byte limit at this stage; the 1 only satisfies the shared check.
    requirePositiveLimits({headerTimeout}, 1);
    const QPointer<QNetworkReply> reply(response);
    requireAlive(reply);
    ReplyProgress progress(response);
    AbortUnlessReleased abortOnFailure(reply);

    // Fixed once for the whole wait: with 10 s allowed, a wake after 4 s that brings no head
    // leaves 6 s.
    const Clock::time_point deadline = Clock::now() + headerTimeout;
    while (!headArrived(*reply)) {
        const microseconds left = timeLeftUntil(deadline);
        if (left < microseconds(1) || !co_await progress.next(left)) {
            throw HttpTimeoutException(QStringLiteral("HTTP response head timed out"), headerTimeout);
        }
        requireAlive(reply);
    }
    throwOnTransportError(*reply);
    abortOnFailure.release();
}

QCoro::Task<HttpResponse> readHttpStreamedResponseWithLimit(QNetworkReply *response, microseconds idleTimeout,
                                                            microseconds bodyTimeout, qint64 byteLimit,
                                                            HttpRequest request)
{
    requirePositiveLimits({idleTimeout, bodyTimeout}, byteLimit);
    const QPointer<QNetworkReply> reply(response);
    requireAlive(reply);
    ReplyProgress progress(response);
    AbortUnlessReleased abortOnFailure(reply);

    // Refuses an announced excess before reading anything; the count in the loop catches bodies
    // that declare no length.
    if (declaredLength(*reply) > byteLimit) {
        throw HttpResponseLimitException(byteLimit);
    }
    QList<QByteArray> chunks;
    qint64 total = 0;
    const Clock::time_point deadline = Clock::now() + bodyTimeout;
    for (;;) {
        const microseconds remaining = timeLeftUntil(deadline);
        // Checked before every chunk, so a peer that keeps sending small pieces within the idle
        // limit still runs into the total limit.
        if (remaining < microseconds(1)) {
            throw HttpTimeoutException(QStringLiteral("HTTP response body timed out"), bodyTimeout);
        }
        // With 30 s idle time but 12 s left in total, the wait is 12 s, and that is the duration a
        // stall reports.
        const microseconds allowed = std::min(remaining, idleTimeout);
        const Clock::time_point chunkDeadline = Clock::now() + allowed;
        while (!chunkReady(*reply)) {
            const microseconds left = timeLeftUntil(chunkDeadline);
            if (left < microseconds(1) || !co_await progress.next(left)) {
                throw HttpTimeoutException(QStringLiteral("HTTP response body stalled"), allowed);
            }
            requireAlive(reply);
        }
        if (reply->bytesAvailable() == 0) {
            break;
        }
        QByteArray chunk = reply->read(reply->bytesAvailable());
        total += chunk.size();
        // Tested before the chunk is stored: with a limit of 100, chunks of 60 and 50 make 110 and
        // are refused, while exactly 100 passes.
        if (total > byteLimit) {
            throw HttpResponseLimitException(byteLimit);
        }
        chunks.append(std::move(chunk));
    }
    // A connection that broke midway also ends the loop, so this check keeps a truncated body from
    // being returned as complete.
    throwOnTransportError(*reply);
    abortOnFailure.release();
    co_return bufferedResponse(*reply, joinChunks(chunks, total), std::move(request));
}

QCoro::Task<void> forEachHttpBodyChunk(QNetworkReply *response, microseconds idleTimeout,
                                       std::function<void(const QByteArray &)> consume)
{
    requirePositiveLimits({idleTimeout}, 1);
    const QPointer<QNetworkReply> reply(response);
    requireAlive(reply);
    ReplyProgress progress(response);
    AbortUnlessReleased abortOnFailure(reply);
    for (;;) {
        // Starts afresh for each piece, so time spent in `consume` does not count, and there is no
        // limit on the whole transfer.
        const Clock::time_point chunkDeadline = Clock::now() + idleTimeout;
        while (!chunkReady(*reply)) {
            const microseconds left = timeLeftUntil(chunkDeadline);
            if (left < microseconds(1) || !co_await progress.next(left)) {
                throw HttpTimeoutException(QStringLiteral("HTTP response body stalled"), idleTimeout);
            }
            requireAlive(reply);
        }
        if (reply->bytesAvailable() == 0) {
            break;
        }
        consume(reply->read(reply->bytesAvailable()));
    }
    // An error found here comes after earlier pieces were already consumed, so the caller must
    // discard its partial output when this throws.
    throwOnTransportError(*reply);
    abortOnFailure.release();
}

} // namespace kestrix
