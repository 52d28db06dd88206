#pragma once

#include "kestrix_gui_core/platform/mdns_service.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/discovery_page_services.h"
#include "support/fake_mdns_browser.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <vector>

namespace kestrix::test {

// What a connection page test needs around the page: the fake mDNS browser, settings files in a temporary
// support folder, a liveness probe that answers without network traffic, an address probe whose link never
// opens (unless the test gives its own) and the real connect flow with the test's waits. Its overrides make a
// container or provider scope.
class DiscoveryPageFixture : public QObject {
    Q_OBJECT

public:
    DiscoveryPageFixture();

    std::vector<ProviderOverride> overrides();
    QString supportFolder() const { return _support.path(); }

    // A resolved "_armcontrol._tcp" announcement of schema 2 with the controller id, addresses and serials.
    static MdnsService controller(const QString &name, const QString &controllerId, const QStringList &ips,
                                  const QStringList &serials, const QMap<QString, QString> &extraTxt = {});
    // Announces the services on the newest browser as resolved.
    void announce(const QList<MdnsService> &services);

    FakeMdnsBrowserFactory factory;
    bool reachable = true;
    std::chrono::milliseconds searchWindow{std::chrono::minutes(10)};
    // The Bluetooth LE waits; the device scan's window is long unless a test shortens it.
    BleProvisioningState::Timings bleTimings{.deviceScan = std::chrono::minutes(10)};
    bool wireConnect = true;
    ArmConnectTimings connectTimings;
    // The address probe's link; empty: a link to a refusing loopback port, so that no probe leaves the host.
    ManualRobotDiscoveryService::LinkOpener probeLinkOpener;
    QList<EndEffectorApplyRequest> applyRequests;
    bool wireApply = false;
    // The page's firmware update runs; not wired by default.
    DiscoveryPageServices::FirmwareUpgrade firmware;

private:
    QTemporaryDir _support;
};

} // namespace kestrix::test
