#include "kestrix_gui_core/services/camera/runtime_frame_fetch.h"

#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/http_limits.h"
#include "kestrix_gui_core/utils/mjpeg_part_reader.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace kestrix {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr int kMaxRedirects = 5;

// Thrown from a body reader to end the transfer once it has what it needs; never leaves this file.
struct EnoughRead {};

// Owns the reply of one request; the client may delete it first (when it is closed meanwhile).
class OwnedReply {
public:
    explicit OwnedReply(QNetworkReply *reply) : _reply(reply) {}
    ~OwnedReply()
    {
        if (_reply) {
            _reply->abort();
            _reply->deleteLater();
        }
    }
    OwnedReply(const OwnedReply &) = delete;
    OwnedReply &operator=(const OwnedReply &) = delete;

    QNetworkReply *get() const { return _reply.data(); }

private:
    QPointer<QNetworkReply> _reply;
};

void requireAlive(const OwnedReply &reply)
{
    if (!reply.get()) {
        throw HttpTransportException(QNetworkReply::OperationCanceledError,
                                     QStringLiteral("HTTP request was dropped by its client"));
    }
}

// Bounds the whole body: the per-chunk wait of the reader bounds the pauses, this the sum.
void requireWithin(Clock::time_point deadline, std::chrono::milliseconds bodyTimeout)
{
    if (Clock::now() > deadline) {
        throw HttpTimeoutException(QStringLiteral("HTTP response body timed out"), microseconds(bodyTimeout));
    }
}

QCoro::Task<QByteArray> readFirstPart(QNetworkReply *reply, const QByteArray &contentType,
                                      const RuntimeFrameLimits &limits)
{
    const std::optional<QByteArray> boundary = MjpegPartReader::boundaryOf(contentType);
    if (!boundary) {
        throw MjpegStreamException(QStringLiteral("MJPEG stream without a boundary"));
    }
    MjpegPartReader reader(*boundary, limits.frameByteLimit);
    const Clock::time_point deadline = Clock::now() + limits.bodyTimeout;
    try {
        co_await forEachHttpBodyChunk(reply, microseconds(limits.chunkTimeout), [&](const QByteArray &chunk) {
            requireWithin(deadline, limits.bodyTimeout);
            if (reader.feed(chunk)) {
                throw EnoughRead{};
            }
        });
    } catch (const EnoughRead &) {
        // The stream goes on for as long as it is read; one frame is all this request wants.
    }
    if (!reader.hasPart()) {
        throw MjpegStreamException(QStringLiteral("MJPEG stream ended before its first complete part"));
    }
    co_return *reader.part();
}

QCoro::Task<QByteArray> readErrorBody(QNetworkReply *reply, const RuntimeFrameLimits &limits)
{
    QByteArray body;
    const Clock::time_point deadline = Clock::now() + limits.bodyTimeout;
    try {
        co_await forEachHttpBodyChunk(reply, microseconds(limits.chunkTimeout), [&](const QByteArray &chunk) {
            requireWithin(deadline, limits.bodyTimeout);
            body.append(chunk.left(limits.errorBodyLimit - body.size()));
            if (body.size() >= limits.errorBodyLimit) {
                throw EnoughRead{};
            }
        });
    } catch (const EnoughRead &) {
        // The rest of an oversized error body is not needed to tell the operator what went wrong.
    }
    co_return body;
}

} // namespace

QCoro::Task<RuntimeFrameReply> fetchRuntimeFrame(QNetworkAccessManager &client, QUrl uri, RuntimeFrameLimits limits)
{
    QNetworkRequest request(uri);
    request.setRawHeader(QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache"));
    request.setMaximumRedirectsAllowed(kMaxRedirects);
    const OwnedReply reply(client.get(request));
    co_await waitForHttpResponseHead(reply.get(), microseconds(limits.headerTimeout));
    requireAlive(reply);

    RuntimeFrameReply frame;
    frame.statusCode = reply.get()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray contentType = reply.get()->rawHeader(QByteArrayLiteral("Content-Type"));
    if (frame.statusCode != 200) {
        frame.body = co_await readErrorBody(reply.get(), limits);
    } else if (MjpegPartReader::isMultipartReplace(contentType)) {
        frame.body = co_await readFirstPart(reply.get(), contentType, limits);
    } else {
        HttpRequest sent;
        sent.networkRequest = request;
        const HttpResponse response =
            co_await readHttpStreamedResponseWithLimit(reply.get(), microseconds(limits.chunkTimeout),
                                                       microseconds(limits.bodyTimeout), limits.frameByteLimit, sent);
        frame.body = response.body;
    }
    co_return frame;
}

} // namespace kestrix
