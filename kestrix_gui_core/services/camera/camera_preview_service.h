#pragma once

#include "kestrix_gui_core/models/camera/camera_preview_runtime_status.h"
#include "kestrix_gui_core/services/camera/runtime_control_exchange.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace kestrix {

// The client of the camera preview runtime on the arm: starts and stops it by control commands through the
// controller's gateway, polls its health until it is ready and fetches single frames over plain HTTP (port
// 8892). Every failure it detects is a CameraPreviewException with the text the preview shows; format errors of
// the replies pass unchanged. Owns its HTTP client (never through a proxy), closed by `dispose`; calls may
// overlap. Held by cameraPreviewServiceProvider; the preview controller is its one user.
class CameraPreviewService {
public:
    struct Timings {
        // Each of the three limits of every HTTP request (head, pause between pieces, whole body).
        std::chrono::milliseconds httpTimeout{8000};
        std::chrono::milliseconds readinessTimeout{12000};
        std::chrono::milliseconds readinessPollInterval{800};
        std::chrono::milliseconds controlReplyTimeout{8000};
    };

    struct Options {
        // None: defaultControlCommunicatorFactory.
        ControlLinkFactory linkFactory;
        int runtimePort = kRuntimePort;
        Timings timings;
    };

    static constexpr int kRuntimePort = 8892;
    static constexpr qint64 kHealthByteLimit = 1'048'576;
    static constexpr qint64 kFrameByteLimit = 33'554'432;

    // Without a client, one of its own that connects directly.
    explicit CameraPreviewService(std::unique_ptr<QNetworkAccessManager> http = {});
    CameraPreviewService(std::unique_ptr<QNetworkAccessManager> http, Options options);
    ~CameraPreviewService();
    CameraPreviewService(const CameraPreviewService &) = delete;
    CameraPreviewService &operator=(const CameraPreviewService &) = delete;

    // The acknowledgement of the start command; a rejected start fails with the reason's text.
    QCoro::Task<CameraPreviewRuntimeStatus> startPreview(QString cameraId, QString ip, QString serial);
    // The acknowledgement of the stop command, whatever its status.
    QCoro::Task<CameraPreviewRuntimeStatus> stopPreview(QString cameraId, QString ip, QString serial);
    QCoro::Task<CameraPreviewRuntimeStatus> fetchPreviewHealth(QString cameraId, QString ip);
    // Polls the health until it is ok and "ready"; after the readiness time the last CameraPreviewException
    // seen, else "等待末端画面准备完成超时". A format error of a reply ends the wait at once.
    QCoro::Task<CameraPreviewRuntimeStatus> waitUntilPreviewReady(QString cameraId, QString ip);
    // One JPEG frame as the runtime sent it, or none while it has no frame yet (404).
    QCoro::Task<std::optional<QByteArray>> fetchPreviewFrameBytes(QString cameraId, QString ip);

    // Closes the HTTP client: requests in flight are aborted, later ones fail. Control commands go on working.
    void dispose();

    // The text for a control reason of a rejected start or an "error" reply.
    static QString humanizeControlReason(const std::optional<QString> &reason);
    // The text for a failed frame reply's body: its "reason" first, then its "message".
    static QString extractMessage(const QByteArray &body);

private:
    QCoro::Task<QJsonObject> _sendControlCommand(QString acknowledgementType, QString ip, OrderedJsonObject command,
                                                 QString serial, QString timeoutText);
    QCoro::Task<QJsonObject> _requestObject(QUrl uri);
    QUrl _runtimeHttpUri(const QString &ip, const QString &cameraId, const QString &leaf) const;
    QNetworkAccessManager &_requireHttp() const;

    std::unique_ptr<QNetworkAccessManager> _http;
    Options _options;
};

} // namespace kestrix
