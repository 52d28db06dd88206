#pragma once

#include "support/fake_calibration_event_server.h"
#include "support/loopback_http_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <memory>

namespace kestrix::test {

// How a multipart/x-mixed-replace stream is written, with the liberties real camera runtimes take.
struct MjpegStreamStyle {
    QByteArray boundary = "frame";
    // The boundary line before the first part; left out by some runtimes.
    bool openingBoundary = true;
    // Whether boundary lines are written as the parameter itself (for a parameter that already starts with
    // "--") instead of "--" + parameter.
    bool boundaryLinesAsParameter = false;
    bool contentLength = true;
    // Blank lines between boundary, headers and body.
    bool strayBlankLines = false;
};

// The camera runtimes of an arm as their clients see them, on one real HTTP server on 127.0.0.1: the preview
// runtime's per-camera health and frame paths, the capture runtime's health and preview frame, and the hand-eye
// calibration runtime's API under "/api/calibration/" with its event socket (on a port of its own). Each path
// answers a script of replies in turn (the last one repeats); unscripted paths answer 404, as a runtime that is
// not deployed does. JPEG frames are made at test time. Owned by the test.
class FakeCameraRuntime {
public:
    static const QByteArray kCaptureHealthPath;
    static const QByteArray kCaptureFramePath;

    FakeCameraRuntime();

    LoopbackHttpServer &server() { return _server; }
    quint16 port() const { return _server.port(); }
    static QString host() { return QStringLiteral("127.0.0.1"); }

    // "/api/cameras/<camera id>/health" and ".../frame.jpg", for a camera id without reserved characters.
    static QByteArray previewHealthPath(const QString &cameraId);
    static QByteArray previewFramePath(const QString &cameraId);
    // "/api/calibration/" followed by the path's tail ("runtime/health", "cameras", "session/start", ...).
    static QByteArray calibrationPath(const QByteArray &tail);
    FakeCalibrationEventServer &calibrationEvents() { return _calibrationEvents; }

    // The path answers these replies in turn, repeating the last one.
    void script(const QByteArray &path, QList<LoopbackHttpServer::Reply> replies);
    void replyJson(const QByteArray &path, const QJsonObject &body, int status = 200);
    void replyJsonSequence(const QByteArray &path, const QList<QJsonObject> &bodies);
    void replyJpeg(const QByteArray &path, const QByteArray &jpeg);
    void replyMjpeg(const QByteArray &path, const QList<QByteArray> &frames, const MjpegStreamStyle &style = {});

    static LoopbackHttpServer::Reply jsonReply(const QJsonObject &body, int status = 200);
    static LoopbackHttpServer::Reply jpegReply(const QByteArray &jpeg);
    static LoopbackHttpServer::Reply mjpegReply(const QList<QByteArray> &frames, const MjpegStreamStyle &style = {});
    // A stream body of these frames and the Content-Type that announces it.
    static QByteArray mjpegBody(const QList<QByteArray> &frames, const MjpegStreamStyle &style = {});
    static QByteArray mjpegContentType(const MjpegStreamStyle &style = {});

    // A real JPEG picture (a colour gradient) made by the image writer.
    static QByteArray makeJpeg(int width = 64, int height = 48);
    // A valid JPEG of exactly `bytes` bytes (at least the size of a small picture): comment segments pad it.
    static QByteArray makeJpegOfSize(qsizetype bytes);

private:
    LoopbackHttpServer _server;
    FakeCalibrationEventServer _calibrationEvents;
};

} // namespace kestrix::test
