#pragma once

#include "kestrix_gui_core/models/camera/capture_runtime_status.h"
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

// The client of the capture runtime on the arm (port 8894), which the point-cloud and workstation tasks use:
// starts it by a control command through the controller's gateway (the application never stops it), polls its
// health until it is ready and fetches its latest preview image. Every failure it detects is a
// CaptureRuntimeException with the text the calling page shows. Owns its HTTP client, closed by `dispose`;
// calls may overlap. Held by captureRuntimeServiceProvider.
class CaptureRuntimeService {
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

    static constexpr int kRuntimePort = 8894;
    static constexpr qint64 kHealthByteLimit = 1'048'576;
    static constexpr qint64 kFrameByteLimit = 33'554'432;

    // Without a client, one of its own that connects directly.
    explicit CaptureRuntimeService(std::unique_ptr<QNetworkAccessManager> http = {});
    CaptureRuntimeService(std::unique_ptr<QNetworkAccessManager> http, Options options);
    ~CaptureRuntimeService();
    CaptureRuntimeService(const CaptureRuntimeService &) = delete;
    CaptureRuntimeService &operator=(const CaptureRuntimeService &) = delete;

    // The acknowledgement of the start command, whatever its status unless it is "rejected".
    QCoro::Task<CaptureRuntimeStatus> startRuntime(QString host, QString serial);
    // One health request; a runtime that names another serial fails.
    QCoro::Task<CaptureRuntimeStatus> fetchRuntimeHealth(QString host, QString expectedSerial);
    // Polls the health until it is ready; after the readiness time the last CaptureRuntimeException seen, else
    // "等待抓取采集准备完成超时". An empty host fails at once.
    QCoro::Task<CaptureRuntimeStatus> waitUntilRuntimeReady(QString host, QString serial);
    // The latest preview image as the runtime sent it, or none while it has no frame yet (404).
    QCoro::Task<std::optional<QByteArray>> fetchPreviewFrameBytes(QString host);

    // Closes the HTTP client: requests in flight are aborted, later ones fail.
    void dispose();

    // The text for a control reason (rejected start, "error" reply, failed frame reply).
    static QString humanizeControlReason(const std::optional<QString> &reason);
    // The text for a failed frame reply's body: its "message" first, then its "reason".
    static QString extractMessage(const QByteArray &body);

private:
    QCoro::Task<QJsonObject> _sendControlCommand(QString host, OrderedJsonObject command, QString serial);
    QCoro::Task<QJsonObject> _requestHealthObject(QUrl uri);
    QUrl _runtimeUri(const QString &host, const QStringList &pathSegments) const;
    QNetworkAccessManager &_requireHttp() const;

    std::unique_ptr<QNetworkAccessManager> _http;
    Options _options;
};

} // namespace kestrix
