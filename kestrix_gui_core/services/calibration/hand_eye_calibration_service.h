#pragma once

#include "kestrix_gui_core/models/calibration/calibration_catalog.h"
#include "kestrix_gui_core/models/calibration/calibration_result.h"
#include "kestrix_gui_core/models/calibration/calibration_runtime_event.h"
#include "kestrix_gui_core/models/calibration/calibration_runtime_status.h"
#include "kestrix_gui_core/models/calibration/calibration_session.h"
#include "kestrix_gui_core/services/calibration/zero_gravity_hold.h"
#include "kestrix_gui_core/services/camera/runtime_control_exchange.h"
#include "kestrix_gui_core/utils/shared_future.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QWebSocket;

namespace kestrix {

// The client of the hand-eye calibration runtime on the arm: starts and stops it by control commands through the
// controller's gateway, and speaks its JSON API over plain HTTP and its event socket "/ws/calibration" (port
// 8891). It also carries the arm actions of a calibration (ZeroGravityHold) through the callbacks the workflow
// gives it. Every failure it detects is a HandEyeCalibrationException with the text the page shows; format
// errors of the records pass unchanged. The host is used as given: one that is no plain host name or address
// fails before anything is sent. Owns its HTTP client, closed by `dispose`; requests may overlap. Owned by the
// calibration workflow, which outlives every call it makes.
class HandEyeCalibrationService {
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
        // The runtime serves its events on its HTTP port; tests run the two on separate loopback ports.
        int eventPort = kRuntimePort;
        Timings timings;
    };

    using ArmActions = ZeroGravityHold::ArmActions;

    static constexpr int kRuntimePort = 8891;
    static constexpr qint64 kJsonByteLimit = 2'097'152;
    static constexpr qint64 kFrameByteLimit = 33'554'432;

    // Without arm actions: a client for frames and reads only. Without a client, one of its own that connects
    // directly.
    HandEyeCalibrationService();
    explicit HandEyeCalibrationService(ArmActions actions);
    HandEyeCalibrationService(ArmActions actions, Options options, std::unique_ptr<QNetworkAccessManager> http = {});
    ~HandEyeCalibrationService();
    HandEyeCalibrationService(const HandEyeCalibrationService &) = delete;
    HandEyeCalibrationService &operator=(const HandEyeCalibrationService &) = delete;

    // The acknowledgement of the start command; a rejected start fails with the reason's text.
    QCoro::Task<CalibrationRuntimeStatus> startRuntime(QString host, QString serial);
    // The acknowledgement of the stop command, whatever its status.
    QCoro::Task<CalibrationRuntimeStatus> stopRuntime(QString host, QString serial);
    // One health request; a runtime that names another serial fails.
    QCoro::Task<CalibrationRuntimeStatus> fetchRuntimeHealth(QString host, QString expectedSerial);
    // Polls the health until it is ok and "ready"; after the readiness time the last HandEyeCalibrationException
    // seen, else "等待标定准备完成超时". Any other failure ends the wait at once.
    QCoro::Task<CalibrationRuntimeStatus> waitUntilRuntimeReady(QString host, QString serial);

    QCoro::Task<QList<CalibrationCameraInfo>> fetchCameras(QString host);
    QCoro::Task<QList<CalibrationProfile>> fetchProfiles(QString host);
    QCoro::Task<QList<CalibrationBoardPreset>> fetchBoards(QString host);

    // None while the runtime has no session (404).
    QCoro::Task<std::optional<CalibrationSessionState>> fetchCurrentSession(QString host);
    QCoro::Task<CalibrationSessionState> startSession(QString host, QString cameraId, QString profileId,
                                                      QString boardId);
    QCoro::Task<void> closeSession(QString host);
    // Empty while the runtime has no samples (404).
    QCoro::Task<QList<CalibrationSampleSummary>> fetchSamples(QString host);
    QCoro::Task<void> sendRuntimeHeartbeat(QString host);

    // None while the runtime has no result (404).
    QCoro::Task<std::optional<CalibrationResult>> fetchCurrentResult(QString host);
    QCoro::Task<CalibrationResult> solve(QString host);
    QCoro::Task<CalibrationResult> applyResult(QString host);
    QCoro::Task<CalibrationResult> rollbackResult(QString host);

    // One JPEG frame as the runtime sent it, or none while it has no frame yet (404).
    QCoro::Task<std::optional<QByteArray>> fetchPreviewFrameBytes(QString host);
    // A socket already opening to the runtime's event path; failures to connect show on the socket itself.
    std::unique_ptr<QWebSocket> connectEventChannel(const QString &host) const;
    // One event message: a text of at most 1 MiB holding a JSON object that reads as an event; format errors.
    static CalibrationRuntimeEvent parseEventMessage(const QString &text);

    QCoro::Task<void> enterZeroGravityMode() { return _zeroGravity.enterZeroGravityMode(); }
    QCoro::Task<void> stopZeroGravityMode() { return _zeroGravity.stopZeroGravityMode(); }
    QCoro::Task<void> enableHoldCurrent() { return _zeroGravity.enableHoldCurrent(); }
    // A zero-gravity operation was started and not yet seen stopped.
    bool zeroGravityOperationKnown() const { return _zeroGravity.operationId().has_value(); }

    // Single flight: refuses new zero-gravity entries, ends a running one, then closes the HTTP client (also when
    // the stop failed, whose failure is passed on).
    QCoro::Task<void> dispose();

    // The text for a control reason of a rejected start or an "error" reply.
    static QString humanizeControlReason(const std::optional<QString> &reason);
    // The text for a reason of a failed API reply; none when the reason is absent or empty.
    static std::optional<QString> humanizeApiReason(const std::optional<QString> &reason);
    // The text for a failed frame reply's body: its "reason" first, then its "message".
    static QString extractFrameMessage(const QByteArray &body);

private:
    QCoro::Task<QJsonObject> _sendControlCommand(QString acknowledgementType, QString host, OrderedJsonObject command,
                                                 QString serial, QString timeoutText);
    QCoro::Task<QJsonObject> _requestObject(QUrl uri, QString notFoundText, QString timeoutText);
    QCoro::Task<std::optional<QJsonObject>> _requestOptionalObject(QUrl uri);
    QCoro::Task<QJsonObject> _postObject(QUrl uri, OrderedJsonObject body);
    QCoro::Task<void> _disposeOnce();
    QUrl _apiUri(const QString &host, const QStringList &pathSegments) const;
    QNetworkAccessManager &_requireHttp() const;

    std::unique_ptr<QNetworkAccessManager> _http;
    Options _options;
    ZeroGravityHold _zeroGravity;
    SharedFuture<void> _pendingDisposal;
};

} // namespace kestrix
