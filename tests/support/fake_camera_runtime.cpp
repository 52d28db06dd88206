/*
 * Turns test data into HTTP replies and puts them under a path of the loopback server. The static
 * builders (JSON, JPEG, MJPEG) only assemble a Reply value and touch no server, so their results
 * can be mixed freely in a script. The reply methods pass such a value to the server as a fixed
 * answer, while script installs a handler with a counter of its own. Pictures come from the two
 * makers at the end, one of which pads a JPEG to an exact byte count.
 */
#include "support/fake_camera_runtime.h"

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QJsonDocument>
#include <QUrl>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace kestrix::test {

namespace {

// The segment length is a 16-bit number that includes its own two bytes, so 65535 - 2 = 65533
// bytes are left for the payload.
constexpr qsizetype kMaxCommentPayload = 65'533;

QByteArray boundaryLine(const MjpegStreamStyle &style)
{
    return (style.boundaryLinesAsParameter ? style.boundary : "--" + style.boundary) + "\r\n";
}

} // namespace

const QByteArray FakeCameraRuntime::kCaptureHealthPath = "/api/capture/runtime/health";
const QByteArray FakeCameraRuntime::kCaptureFramePath = "/api/capture/preview/frame.jpg";

FakeCameraRuntime::FakeCameraRuntime() = default;

QByteArray FakeCameraRuntime::previewHealthPath(const QString &cameraId)
{
    // Percent encoding keeps the id within one path segment, since a slash in it becomes %2F.
    return "/api/cameras/" + QUrl::toPercentEncoding(cameraId) + "/health";
}

QByteArray FakeCameraRuntime::previewFramePath(const QString &cameraId)
{
    return "/api/cameras/" + QUrl::toPercentEncoding(cameraId) + "/frame.jpg";
}

QByteArray FakeCameraRuntime::calibrationPath(const QByteArray &tail)
{
    return "/api/calibration/" + tail;
}

// Installing a script starts it from its first reply. An empty list is refused because the handler
// needs a last reply to repeat.
void FakeCameraRuntime::script(const QByteArray &path, QList<LoopbackHttpServer::Reply> replies)
{
    if (replies.isEmpty()) {
        throw std::invalid_argument("a script needs at least one reply");
    }
    // The counter lives on the heap so that copies of the handler advance the same count. With
    // three replies, requests 1, 2 and 3 get indexes 0, 1 and 2, and request 4 gets index 2 again.
    auto served = std::make_shared<qsizetype>(0);
    _server.setHandler(path, [replies, served](const LoopbackHttpServer::Request &) {
        const qsizetype index = std::min(*served, replies.size() - 1);
        ++*served;
        return replies.at(index);
    });
}

void FakeCameraRuntime::replyJson(const QByteArray &path, const QJsonObject &body, int status)
{
    _server.setReply(path, jsonReply(body, status));
}

void FakeCameraRuntime::replyJsonSequence(const QByteArray &path, const QList<QJsonObject> &bodies)
{
    QList<LoopbackHttpServer::Reply> replies;
    for (const QJsonObject &body : bodies) {
        replies.append(jsonReply(body));
    }
    script(path, replies);
}

void FakeCameraRuntime::replyJpeg(const QByteArray &path, const QByteArray &jpeg)
{
    _server.setReply(path, jpegReply(jpeg));
}

void FakeCameraRuntime::replyMjpeg(const QByteArray &path, const QList<QByteArray> &frames,
                                   const MjpegStreamStyle &style)
{
    _server.setReply(path, mjpegReply(frames, style));
}

LoopbackHttpServer::Reply FakeCameraRuntime::jsonReply(const QJsonObject &body, int status)
{
    LoopbackHttpServer::Reply reply;
    reply.status = status;
    reply.headers = {{"Content-Type", "application/json"}};
    reply.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return reply;
}

LoopbackHttpServer::Reply FakeCameraRuntime::jpegReply(const QByteArray &jpeg)
{
    LoopbackHttpServer::Reply reply;
    reply.headers = {{"Content-Type", "image/jpeg"}};
    reply.body = jpeg;
    return reply;
}

LoopbackHttpServer::Reply FakeCameraRuntime::mjpegReply(const QList<QByteArray> &frames, const MjpegStreamStyle &style)
{
    LoopbackHttpServer::Reply reply;
    reply.headers = {{"Content-Type", mjpegContentType(style)}};
    reply.body = mjpegBody(frames, style);
    // A camera stream has no end that a length could announce.
    reply.framing = LoopbackHttpServer::Framing::CloseDelimited;
    return reply;
}

QByteArray FakeCameraRuntime::mjpegContentType(const MjpegStreamStyle &style)
{
    return "multipart/x-mixed-replace; boundary=" + style.boundary;
}

// Writes the parts back to back without a closing boundary. Without the opening boundary the body
// starts directly with the first part's headers; later parts still get their boundary line.
QByteArray FakeCameraRuntime::mjpegBody(const QList<QByteArray> &frames, const MjpegStreamStyle &style)
{
    const QByteArray blank = style.strayBlankLines ? QByteArray("\r\n") : QByteArray();
    QByteArray body;
    for (qsizetype index = 0; index < frames.size(); ++index) {
        if (index > 0 || style.openingBoundary) {
            body += boundaryLine(style) + blank;
        }
        body += "Content-Type: image/jpeg\r\n";
        if (style.contentLength) {
            body += "Content-Length: " + QByteArray::number(frames.at(index).size()) + "\r\n";
        }
        body += "\r\n" + blank + frames.at(index) + "\r\n" + blank;
    }
    return body;
}

QByteArray FakeCameraRuntime::makeJpeg(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Each colour runs from 0 to 255 across its axis: at width 64, column 1 gives 4 and
            // column 63 gives 255. The max keeps a picture one pixel wide or high from dividing by
            // zero.
            image.setPixelColor(x, y, QColor(x * 255 / std::max(1, width - 1), y * 255 / std::max(1, height - 1), 96));
        }
    }
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPEG", 85)) {
        throw std::runtime_error("the image writer has no JPEG support");
    }
    return jpeg;
}

QByteArray FakeCameraRuntime::makeJpegOfSize(qsizetype bytes)
{
    QByteArray jpeg = makeJpeg();
    // The size may match exactly or exceed the small picture by at least 4 bytes, as a gap of 1 to
    // 3 bytes cannot hold a segment.
    if (bytes != jpeg.size() && bytes < jpeg.size() + 4) {
        throw std::invalid_argument("a JPEG cannot be that small");
    }
    // Comment segments (FF FE, a two-byte length that counts itself) right after the start-of-image marker.
    QByteArray padding;
    qsizetype missing = bytes - jpeg.size();
    while (missing > 0) {
        // A segment needs at least its four marker and length bytes.
        qsizetype payload = std::min<qsizetype>(kMaxCommentPayload, missing - 4);
        // Shortens this segment when it would leave 1 to 3 bytes over. With 65540 missing, a full
        // segment would leave 3; a payload of 65529 leaves 7 instead, which the next segment fills
        // with 4 + 3.
        if (missing - (payload + 4) > 0 && missing - (payload + 4) < 4) {
            payload -= 4;
        }
        const qsizetype length = payload + 2;
        padding += QByteArray("\xFF\xFE", 2);
        padding += char((length >> 8) & 0xFF);
        padding += char(length & 0xFF);
        padding += QByteArray(payload, 'k');
        missing -= payload + 4;
    }
    jpeg.insert(2, padding);
    return jpeg;
}

} // namespace kestrix::test
