/*
 * Turns the fixture's public fields into the provider overrides a container needs, and feeds
 * made-up controller announcements to the page. Most fields are copied when overrides() runs, so a
 * test sets them first; `reachable` is read again at each probe and may change later. The liveness
 * and apply callbacks keep a pointer to the fixture, which therefore has to outlive the container.
 * controller() builds an announcement and announce() delivers it, which needs a browser to exist
 * already.
 */
#include "support/discovery_page_fixture.h"

#include "kestrix_gui_core/communication/ws_communicator.h"
#include "kestrix_gui_core/screens/discovery_page_services_provider.h"
#include "kestrix_gui_core/screens/mdns_discovery_state.h"
#include "kestrix_gui_core/services/robot_device_config_providers.h"
#include "kestrix_gui_core/services/robot_name_providers.h"

#include <QCoroSignal>
#include <QJsonArray>
#include <QJsonDocument>

namespace kestrix::test {

using namespace std::chrono_literals;

namespace {

// Finishes without suspending, so a probe has its answer as soon as it is called.
QCoro::Task<bool> answerProbe(bool reachable)
{
    co_return reachable;
}

// A probe link that never opens, without traffic beyond loopback: port 1 of 127.0.0.1 refuses at once.
QCoro::Task<std::unique_ptr<RobotCommunicator>> refusedProbeLink(QString, std::chrono::milliseconds limit)
{
    std::unique_ptr<RobotCommunicator> link =
        WsCommunicator::discoveryLink(QStringLiteral("127.0.0.1"), QStringLiteral("1"));
    // The link stays in this coroutine's frame while the opening is awaited; if initialize throws,
    // the exception passes to the caller and the link is destroyed with the frame.
    QCoro::Task<void> opening = link->initialize(limit);
    co_await std::move(opening);
    co_return std::move(link);
}

// Appends before the caller gets its task back, so a test can read `applyRequests` without running
// the event loop.
QCoro::Task<void> recordApply(DiscoveryPageFixture *fixture, EndEffectorApplyRequest request)
{
    fixture->applyRequests.append(request);
    co_return;
}

} // namespace

DiscoveryPageFixture::DiscoveryPageFixture() = default;

std::vector<ProviderOverride> DiscoveryPageFixture::overrides()
{
    const QString folder = _support.path();
    // Captures the path by value and is shared by the quick access folder, the device config
    // service and the alias service, so all three work in the same temporary folder.
    const SupportFolderLookup lookup = [folder] { return folder; };
    DiscoveryPageServices services;
    // Ignores the addresses and the limit it is given; flipping `reachable` changes the answer of
    // the next probe.
    services.livenessProbe = [this](QStringList, int) { return answerProbe(reachable); };
    services.discoveryTimings =
        MdnsDiscoveryState::Timings{searchWindow, std::chrono::minutes(10), std::chrono::minutes(10)};
    services.bleTimings = bleTimings;
    // When false, the services keep their default `createConnectFlow`. The timings are copied
    // here, so later changes to `connectTimings` do not reach flows made from these overrides.
    if (wireConnect) {
        const ArmConnectTimings timings = connectTimings;
        services.createConnectFlow = [timings](ProviderContainer &container, ArmConnectProgress &progress,
                                               ArmConnectFlow::Dependencies dependencies, QObject *parent) {
            return new ArmConnectFlow(container, progress, std::move(dependencies), timings, parent);
        };
    }
    services.probeLinkOpener =
        probeLinkOpener ? probeLinkOpener : ManualRobotDiscoveryService::LinkOpener(refusedProbeLink);
    if (wireApply) {
        services.applyEndEffector = [this](ProviderContainer &, EndEffectorApplyRequest request) { return recordApply(this, request); };
    }
    services.firmware = firmware;
    services.quickAccessFolder = lookup;
    return {ProviderOverride::withValue(discoveryPageServicesProvider, services),
            ProviderOverride::withValue(robotDeviceConfigServiceProvider, RobotDeviceConfigService(lookup)),
            ProviderOverride::withValue(robotAliasServiceProvider, RobotAliasService(lookup))};
}

MdnsService DiscoveryPageFixture::controller(const QString &name, const QString &controllerId, const QStringList &ips,
                                             const QStringList &serials, const QMap<QString, QString> &extraTxt)
{
    MdnsService service;
    service.name = name;
    service.type = MdnsDiscoveryState::kServiceType;
    service.port = 8888;
    // Without addresses the host keeps its default and the endpoint list is written as an empty
    // JSON array.
    if (!ips.isEmpty()) {
        service.host = ips.first();
    }
    QJsonArray endpoints;
    for (const QString &ip : ips) {
        endpoints.append(QJsonObject{{QStringLiteral("ip"), ip}, {QStringLiteral("kind"), QStringLiteral("ethernet")}});
    }
    // TXT values are plain strings, so both lists travel as compact JSON text: serials A1 and B2
    // become ["A1","B2"].
    service.txt = {
        {QStringLiteral("network_schema"), QStringLiteral("2")},
        {QStringLiteral("controller_id"), controllerId},
        {QStringLiteral("control_ws_port"), QStringLiteral("8888")},
        {QStringLiteral("network_endpoints"),
         QString::fromUtf8(QJsonDocument(endpoints).toJson(QJsonDocument::Compact))},
        {QStringLiteral("available_sns"),
         QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(serials)).toJson(QJsonDocument::Compact))},
        {QStringLiteral("sw_version"), QStringLiteral("2.4.0")}};
    // Applied after the defaults, so an extra entry for `sw_version` takes the place of 2.4.0.
    for (auto it = extraTxt.begin(); it != extraTxt.end(); ++it) {
        service.txt.insert(it.key(), it.value());
    }
    return service;
}

void DiscoveryPageFixture::announce(const QList<MdnsService> &services)
{
    // Before a browser has been made the announcement is dropped, not kept for a later one.
    FakeMdnsBrowser *browser = factory.latest();
    if (!browser) {
        return;
    }
    for (const MdnsService &service : services) {
        browser->emitEvent(MdnsServiceEventKind::resolved, service);
    }
}

} // namespace kestrix::test
