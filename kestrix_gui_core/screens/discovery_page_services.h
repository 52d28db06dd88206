#pragma once

#include "kestrix_gui_core/models/discovery_connect_request.h"
#include "kestrix_gui_core/models/end_effector_apply_request.h"
#include "kestrix_gui_core/screens/ble_provisioning_state.h"
#include "kestrix_gui_core/screens/firmware_upgrade_flow.h"
#include "kestrix_gui_core/screens/mdns_discovery_state.h"
#include "kestrix_gui_core/services/arm_connect_flow.h"
#include "kestrix_gui_core/services/manual_robot_discovery_service.h"
#include "kestrix_gui_core/utils/settings_folder.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace kestrix {

// The flows the connection page starts but does not own, given through discoveryPageServicesProvider so
// that the connect flow, the end-effector service and tests can plug in. An empty member means the flow
// is not available here: the page then offers no control that would pretend to run it.
struct DiscoveryPageServices {
    // Builds the page's connect flow around the page's progress (its connecting dialog) and the page's own
    // dependencies (notices, dialogs, enter-control, last-connected); the page owns and disposes the flow.
    // Empty: the page cannot connect here and keeps its connect buttons disabled.
    using ConnectFlowFactory = std::function<ArmConnectFlow *(ProviderContainer &container, ArmConnectProgress &progress,
                                                              ArmConnectFlow::Dependencies dependencies, QObject *parent)>;
    ConnectFlowFactory createConnectFlow;
    // Reconfigures a connected arm's end effector on its controller, releases it locally and starts its
    // connection again; fails with the reason the settings could not be applied.
    std::function<QCoro::Task<void>(ProviderContainer &container, EndEffectorApplyRequest request)> applyEndEffector;
    // The firmware update runs of the page.
    struct FirmwareUpgrade {
        // Builds the page's update client when the page starts; empty: the firmware button says that updating is
        // not available here instead of pretending to run it.
        std::function<std::shared_ptr<FirmwareOtaService>(ProviderContainer &container)> createService;
        FirmwareUpgradeFlow::Timings timings;
        // Empty: the real maintenance handshakes and the system clock.
        FirmwareUpgradeFlow::Maintenance maintenance;
        FirmwareUpgradeFlow::LegacyMaintenance legacyMaintenance;
        Clock *clock = nullptr;
    };
    FirmwareUpgrade firmware;
    // Gateway liveness probe and discovery timings; empty: the real probe.
    MdnsDiscoveryState::LivenessProbe livenessProbe;
    MdnsDiscoveryState::Timings discoveryTimings;
    // The waits of the Bluetooth LE provisioning flows.
    BleProvisioningState::Timings bleTimings;
    // The address probe's link; empty: a real discovery link to port 8888.
    ManualRobotDiscoveryService::LinkOpener probeLinkOpener;
    // Where the quick-access file lives; empty: the application-support folder.
    SupportFolderLookup quickAccessFolder;
};

// The application's page services: the real connect flow with its default waits, the vendor's model server
// and real links, and the product's firmware update client.
DiscoveryPageServices applicationDiscoveryPageServices();

} // namespace kestrix
