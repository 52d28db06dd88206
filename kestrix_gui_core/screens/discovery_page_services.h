#pragma once

#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/screens/mdns_discovery_state.h"
#include "kestrix_gui_core/services/arm_connect_flow.h"
#include "kestrix_gui_core/services/manual_robot_discovery_service.h"
#include "kestrix_gui_core/utils/settings_folder.h"

#include <QJsonObject>
#include <QObject>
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
    // Builds the page's connect flow around the page's connecting dialog and the page's own dependencies
    // (notices, dialogs, enter-control, last-connected); the page owns and disposes the flow. Empty: the page
    // cannot connect here and keeps its connect buttons disabled.
    using ConnectFlowFactory = std::function<ArmConnectFlow *(ProviderContainer &container, ConnectingDialogState &dialog,
                                                              ArmConnectFlow::Dependencies dependencies, QObject *parent)>;
    ConnectFlowFactory createConnectFlow;
    // Reconfigures a connected arm's end effector on its controller, releases it locally and starts its
    // connection again; fails with the reason the settings could not be applied.
    std::function<QCoro::Task<void>(ProviderContainer &container, EndEffectorApplyRequest request)> applyEndEffector;
    // Starts the firmware update run of a listed controller (by controller id); empty: the page says that
    // updating is not available yet instead of pretending to run it.
    std::function<void(const QString &controllerId)> startFirmwareUpgrade;
    // Gateway liveness probe and discovery timings; empty: the real probe.
    MdnsDiscoveryState::LivenessProbe livenessProbe;
    MdnsDiscoveryState::Timings discoveryTimings;
    // The address probe's link; empty: a real discovery link to port 8888.
    ManualRobotDiscoveryService::LinkOpener probeLinkOpener;
    // Where the quick-access file lives; empty: the application-support folder.
    SupportFolderLookup quickAccessFolder;
};

// The application's page services: the real connect flow with its default waits, the vendor's model server
// and real links. Flows that are not built yet stay empty.
DiscoveryPageServices applicationDiscoveryPageServices();

} // namespace kestrix
