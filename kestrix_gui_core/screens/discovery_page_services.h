#pragma once

#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/screens/mdns_discovery_state.h"
#include "kestrix_gui_core/services/manual_robot_discovery_service.h"
#include "kestrix_gui_core/utils/settings_folder.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrix {

// One request of the connection page to connect an arm of a listed (or typed) controller.
struct DiscoveryConnectRequest {
    QStringList addresses;
    QString serial;
    QString controllerId;
    QString displayName;
    std::optional<QString> hostDisplayName;
    std::optional<QString> remoteDisplayName;
};

// Lets the connection page end a connect attempt it started: the page cancels every attempt still
// running when it is disposed. The connect flow watches it after each of its waits. Owned by the page.
class ConnectAttemptCancellation : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    bool cancelled() const { return _cancelled; }
    void cancel()
    {
        if (!_cancelled) {
            _cancelled = true;
            emit cancelRequested();
        }
    }

signals:
    void cancelRequested();

private:
    bool _cancelled = false;
};

// What the device settings dialog hands over to reconfigure the end effector of a connected arm.
struct EndEffectorApplyRequest {
    QString ip;
    QString serial;
    QString armId;
    QString displayName;
    QJsonObject endEffector;
    DeviceConfig config;
};

// The flows the connection page starts but does not own, given through discoveryPageServicesProvider so
// that the connect flow, the end-effector service and tests can plug in. An empty member means the flow
// is not available here: the page then offers no control that would pretend to run it.
struct DiscoveryPageServices {
    // Connects one arm; completes true once the arm is published, false when it was cancelled or gave
    // up silently; fails with an error whose text the page shows.
    std::function<QCoro::Task<bool>(DiscoveryConnectRequest request, QPointer<ConnectAttemptCancellation> cancellation)>
        connectToArm;
    // Reconfigures a connected arm's end effector on its controller, releases it locally and starts its
    // connection again; fails with the reason the settings could not be applied.
    std::function<QCoro::Task<void>(EndEffectorApplyRequest request)> applyEndEffector;
    // Starts the firmware update run of a listed controller (by controller id).
    std::function<void(const QString &controllerId)> startFirmwareUpgrade;
    // Gateway liveness probe and discovery timings; empty: the real probe.
    MdnsDiscoveryState::LivenessProbe livenessProbe;
    MdnsDiscoveryState::Timings discoveryTimings;
    // The address probe's link; empty: a real discovery link to port 8888.
    ManualRobotDiscoveryService::LinkOpener probeLinkOpener;
    // Where the quick-access file lives; empty: the application-support folder.
    SupportFolderLookup quickAccessFolder;
};

} // namespace kestrix
