/*
 * Browses for controllers over mDNS, keeps the list of resolved ones and probes whether they can
 * be reached. startMdnsDiscovery creates a browser and connects its events to _handleEvent, which
 * resolves, adds or removes services; additions and a repeating timer start liveness probes. Each
 * start, stop or disposal raises _generation, and late results are checked against it and the
 * current browser before they change the list. Provisioning adds a snapshot of known controllers,
 * from which a newly joined one is recognised.
 */
#include "kestrix_gui_core/screens/mdns_discovery_state.h"

#include "kestrix_gui_core/models/error_text.h"
#include "kestrix_gui_core/platform/mdns_browser_factory.h"
#include "kestrix_gui_core/platform/platform_registry.h"
#include "kestrix_gui_core/screens/mdns_service_readers.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/services/mdns_endpoint_liveness_service.h"
#include "kestrix_gui_core/services/robot_name_providers.h"
#include "kestrix_gui_core/utils/guarded_zone.h"

namespace kestrix {

using namespace mdns_service_readers;

namespace {

void recordThroughDiagnostics(const QString &kind, const QVariantMap &data)
{
    GuiDiagnostics::recordIfActive(kind, [&data] { return QVariant(data); });
}

// The addresses are taken by value and the service is a local, so both live in the coroutine frame
// until the probe ends.
QCoro::Task<bool> probeWithLivenessService(QStringList addresses, int port)
{
    const MdnsEndpointLivenessService service;
    co_return co_await service.anyReachable(std::move(addresses), port);
}

QVariant optionalText(const std::optional<QString> &text)
{
    return text ? QVariant(*text) : QVariant();
}

} // namespace

MdnsDiscoveryState::MdnsDiscoveryState(QObject *parent) : MdnsDiscoveryState(Dependencies(), Timings(), parent) {}

MdnsDiscoveryState::MdnsDiscoveryState(Dependencies dependencies, Timings timings, QObject *parent)
    : QObject(parent), _dependencies(std::move(dependencies)), _timings(timings)
{
    // The probe and record callbacks get defaults here, so later calls need no null check. The
    // container and stopBluetoothScan stay optional and are tested where they are used.
    if (!_dependencies.probe) {
        _dependencies.probe = probeWithLivenessService;
    }
    if (!_dependencies.record) {
        _dependencies.record = recordThroughDiagnostics;
    }
    _searchWindowTimer.setSingleShot(true);
    // The end of the window only clears _searching; the browser keeps running and can still add
    // controllers. The stored generation and browser keep a timeout of an earlier browse from
    // ending a newer search.
    connect(&_searchWindowTimer, &QTimer::timeout, this, [this] {
        if (_isCurrent(_timerGeneration) && _timerBrowser && _timerBrowser == _browser.get() && _searching) {
            _searching = false;
            emit changed();
        }
    });
    connect(&_livenessTimer, &QTimer::timeout, this, [this] {
        if (_isCurrent(_timerGeneration)) {
            probeAllMdnsServices(_timerGeneration);
        }
    });
}

MdnsDiscoveryState::~MdnsDiscoveryState()
{
    dispose();
}

void MdnsDiscoveryState::_record(const QString &kind, const QVariantMap &data) const
{
    _dependencies.record(kind, data);
}

QCoro::Task<void> MdnsDiscoveryState::startMdnsDiscovery()
{
    // Raised before anything else, so that an older start resuming from a wait finds itself out of
    // date and does not touch the new browse.
    const int generation = ++_generation;
    if (_dependencies.stopBluetoothScan) {
        _dependencies.stopBluetoothScan();
    }
    // The callback may itself have stopped or restarted discovery, so the generation is checked
    // before going on.
    if (!_isCurrent(generation)) {
        co_return;
    }
    _disposeMdnsResources();
    if (!_isCurrent(generation)) {
        co_return;
    }
    _searchWindowTimer.stop();

    auto *factory =
        PlatformRegistry::instance().lookup<MdnsBrowserFactory>(QString::fromUtf8(MdnsBrowserFactory::kChannel));
    if (!factory) {
        _record(QStringLiteral("discovery_error"), {{QStringLiteral("generation"), generation},
                                                    {QStringLiteral("stage"), QStringLiteral("start")},
                                                    {QStringLiteral("error"), QStringLiteral("mDNS plug-in missing")}});
        _searching = false;
        emit changed();
        co_return;
    }
    _browser = BrowserHandle(factory->createBrowser(kServiceType).release());
    MdnsBrowser *browser = _browser.get();
    // The raw pointer serves to compare identity with _browser, and the guard tells whether the
    // object still exists after a wait. Both are needed before the browser is used again.
    QPointer<MdnsBrowser> browserGuard(browser);
    _services.clear();
    _health.clear();
    // Old probes may still be running. Their keys carry their own generation, so when they later
    // remove them they cannot hit a key of this browse.
    _probesInFlight.clear();
    _searching = true;
    emit changed();

    QPointer<MdnsDiscoveryState> self(this);
    std::exception_ptr failure;
    try {
        co_await browser->initialize();
        if (!self) {
            co_return;
        }
        if (!_isCurrent(generation) || !browserGuard || _browser.get() != browser) {
            if (browserGuard && !browserGuard->isStopped()) {
                browserGuard->stop();
            }
            co_return;
        }
        // Connected after initialize() and before start(), so events raised while starting are
        // received. The connections are collected for _disposeMdnsResources to cut.
        _subscription.append(connect(
            browser, &MdnsBrowser::serviceEvent, this,
            [this, browser, generation](const MdnsServiceEvent &event) { _handleEvent(browser, generation, event); }));
        _subscription.append(connect(browser, &MdnsBrowser::eventStreamFailed, this,
                                     [this, browser, generation](const QString &error) {
                                         _onEventStreamFailed(browser, generation, error);
                                     }));
        co_await browser->start();
        if (!self) {
            co_return;
        }
        if (_isCurrent(generation) && browserGuard && _browser.get() == browser) {
            // The search window is counted from the completed start, so time spent initializing
            // does not shorten it.
            _startTimers(generation, browser);
        } else if (browserGuard && !browserGuard->isStopped()) {
            // A newer start or a stop took over meanwhile and has already released this browse.
            browserGuard->stop();
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    // A failure is recorded even if a newer start has taken over, but only the start that still
    // owns the browser may release it and end the search.
    _record(QStringLiteral("discovery_error"), {{QStringLiteral("generation"), generation},
                                                {QStringLiteral("stage"), QStringLiteral("start")},
                                                {QStringLiteral("error"), errorText(failure)}});
    if (_isCurrent(generation) && browserGuard && _browser.get() == browser) {
        _disposeMdnsResources();
        _searching = false;
        emit changed();
    }
}

// A broken stream brings no more controllers: the search ends at once instead of spinning out its window, and
// the controllers already listed stay.
void MdnsDiscoveryState::_onEventStreamFailed(MdnsBrowser *browser, int generation, const QString &error)
{
    _record(QStringLiteral("discovery_error"), {{QStringLiteral("generation"), generation},
                                                {QStringLiteral("stage"), QStringLiteral("events")},
                                                {QStringLiteral("error"), error}});
    if (!_isCurrent(generation) || _browser.get() != browser) {
        return;
    }
    // The liveness timer is left running, so controllers already listed go on being probed.
    _searchWindowTimer.stop();
    if (_searching) {
        _searching = false;
        emit changed();
    }
}

void MdnsDiscoveryState::_startTimers(int generation, MdnsBrowser *browser)
{
    // Remembered for the timeout handlers, which have no arguments of their own to tell which
    // browse they belong to.
    _timerGeneration = generation;
    _timerBrowser = browser;
    _livenessTimer.start(_timings.livenessPeriod);
    _searchWindowTimer.start(_provisioningHint.isEmpty() ? _timings.searchWindow : _timings.provisioningSearchWindow);
}

// Leaves _services untouched, so the controllers found so far stay listed after a stop. The raised
// generation makes pending probes and starts stale.
void MdnsDiscoveryState::stopMdnsDiscovery()
{
    ++_generation;
    _searchWindowTimer.stop();
    _livenessTimer.stop();
    _disposeMdnsResources();
    if (_searching && !_disposed) {
        _searching = false;
        emit changed();
    }
}

// Can be called before destruction; the destructor's own call then returns at once. Unlike
// stopMdnsDiscovery it emits nothing.
void MdnsDiscoveryState::dispose()
{
    if (_disposed) {
        return;
    }
    _disposed = true;
    ++_generation;
    _searchWindowTimer.stop();
    _livenessTimer.stop();
    _disposeMdnsResources();
}

void MdnsDiscoveryState::_disposeMdnsResources()
{
    _livenessTimer.stop();
    // Both members are emptied before anything is disconnected or stopped, so a nested call finds
    // nothing left to release. Disconnecting comes before stop(), which keeps events raised by
    // stopping away from this object.
    const QList<QMetaObject::Connection> subscription = std::exchange(_subscription, {});
    BrowserHandle browser = std::move(_browser);
    for (const auto &connection : subscription) {
        disconnect(connection);
    }
    if (browser && !browser->isStopped()) {
        browser->stop();
    }
}

void MdnsDiscoveryState::_handleEvent(MdnsBrowser *browser, int generation, const MdnsServiceEvent &event)
{
    const bool ownsDiscovery = browser == _browser.get();
    // Recorded before the ownership check, so events of a replaced browse still appear in the
    // diagnostics.
    _record(QStringLiteral("discovery_event"), {{QStringLiteral("generation"), generation},
                                                {QStringLiteral("current_generation"), _generation},
                                                {QStringLiteral("event"), mdnsServiceEventKindName(event.kind)},
                                                {QStringLiteral("owns_discovery"), ownsDiscovery}});
    if (!_isCurrent(generation) || !ownsDiscovery) {
        return;
    }
    switch (event.kind) {
    case MdnsServiceEventKind::found:
        // A found service does not enter the list. Without a host it is resolved first, and the
        // list changes when a resolved or updated event arrives.
        if (!event.service.host) {
            startGuarded(_resolve(QPointer<MdnsBrowser>(browser), generation, event.service));
        }
        break;
    case MdnsServiceEventKind::resolved:
    case MdnsServiceEventKind::updated:
        _upsertResolvedService(event.service);
        break;
    case MdnsServiceEventKind::lost:
        _removeLostService(event.service);
        break;
    }
}

QCoro::Task<void> MdnsDiscoveryState::_resolve(QPointer<MdnsBrowser> browser, int generation, MdnsService service)
{
    QPointer<MdnsDiscoveryState> self(this);
    std::exception_ptr failure;
    try {
        // Nothing is returned to the list from here: a success shows up as a browser event, and a
        // failure is only recorded.
        co_await browser->resolve(service);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && self) {
        _record(QStringLiteral("discovery_error"), {{QStringLiteral("generation"), generation},
                                                    {QStringLiteral("stage"), QStringLiteral("resolve")},
                                                    {QStringLiteral("error"), errorText(failure)}});
    }
}

// Entries are matched by controller id, so a repeated announcement replaces the old entry instead
// of adding a second one. A service without an id is recorded but not listed.
void MdnsDiscoveryState::_upsertResolvedService(const MdnsService &service)
{
    const std::optional<QString> id = controllerIdOf(service);
    _record(QStringLiteral("discovery_candidate"), {{QStringLiteral("generation"), _generation},
                                                    {QStringLiteral("controller_id"), optionalText(id)},
                                                    {QStringLiteral("host"), optionalText(service.host)},
                                                    {QStringLiteral("ips"), getIpsFromService(service)},
                                                    {QStringLiteral("port"), getControlWsPort(service)}});
    if (!id) {
        return;
    }
    _health.observeCandidate(*id);
    const auto listed = std::find_if(_services.begin(), _services.end(),
                                     [&id](const MdnsService &entry) { return controllerIdOf(entry) == id; });
    if (listed != _services.end()) {
        *listed = service;
    } else {
        _services.append(service);
    }
    // Only a controller that was never listed before the provisioning can be the one that just joined.
    if (!_provisioningHint.isEmpty() && !_justProvisionedKey && !_idsListedBeforeProvisioning.contains(*id)) {
        // With A and B known when the hint was set, a return of A changes nothing, while C is
        // marked as the new controller. A later D is not marked, because the key is already taken.
        _justProvisionedKey = getServiceKey(service);
        _provisioningHint = kNewControllerFoundHint;
    }
    // Lost controllers are not taken out of this set, so one that drops out and comes back during
    // provisioning is not mistaken for a new one.
    _everListedIds.insert(*id);
    emit changed();

    _observeRemoteNames(service);
    // Probed straight away rather than at the next tick of the liveness timer.
    startGuarded(probeMdnsService(service, _generation));
}

void MdnsDiscoveryState::_observeRemoteNames(const MdnsService &service)
{
    if (!_dependencies.container) {
        return;
    }
    QMap<QString, std::optional<QString>> remoteNames;
    for (const QString &serial : getAvailableSerials(service)) {
        remoteNames.insert(serial, getRemoteRobotDisplayName(service, serial));
    }
    _dependencies.container->notifier(robotAliasesProvider).observeRemoteNames(remoteNames);
}

void MdnsDiscoveryState::_removeLostService(const MdnsService &service)
{
    const std::optional<QString> lostId = controllerIdOf(service);
    QStringList removedIds;
    // Matches by id or by name, so a lost event without a controller id still removes the entry of
    // that name. The ids are collected inside the predicate because the elements behind the
    // returned iterator have unspecified values afterwards.
    const auto removed = std::remove_if(_services.begin(), _services.end(), [&](const MdnsService &entry) {
        const std::optional<QString> id = controllerIdOf(entry);
        const bool matches = (lostId && id == lostId) || entry.name == service.name;
        if (matches && id) {
            removedIds.append(*id);
        }
        return matches;
    });
    if (removed == _services.end()) {
        return;
    }
    _services.erase(removed, _services.end());
    for (const QString &id : std::as_const(removedIds)) {
        _health.remove(id);
    }
    emit changed();
}

void MdnsDiscoveryState::showProvisioningHint(const QString &hint)
{
    _provisioningHint = hint;
    _justProvisionedKey.reset();
    // Freezes the controllers known at this moment; _upsertResolvedService compares later arrivals
    // with this copy, not with the growing set.
    _idsListedBeforeProvisioning = _everListedIds;
    emit changed();
}

void MdnsDiscoveryState::clearProvisioningHint()
{
    // The snapshot can stay, since an empty hint already switches the comparison off.
    _provisioningHint.clear();
    _justProvisionedKey.reset();
    emit changed();
}

QCoro::Task<void> MdnsDiscoveryState::probeMdnsService(MdnsService service, int generation)
{
    const std::optional<QString> id = controllerIdOf(service);
    if (!id) {
        co_return;
    }
    // Generation 4 and id "k1" give "4:k1". A second probe with that key is dropped while the
    // first is running, but a new browse can probe the same controller at once.
    const QString key = QStringLiteral("%1:%2").arg(generation).arg(*id);
    if (_probesInFlight.contains(key)) {
        co_return;
    }
    _probesInFlight.insert(key);
    QPointer<MdnsDiscoveryState> self(this);
    bool reachable = false;
    try {
        reachable = co_await _dependencies.probe(getIpsFromService(service), getControlWsPort(service));
    } catch (...) {
        // A probe that throws counts as unreachable.
        reachable = false;
    }
    if (!self) {
        co_return;
    }
    _record(QStringLiteral("discovery_liveness"), {{QStringLiteral("generation"), generation},
                                                   {QStringLiteral("controller_id"), *id},
                                                   {QStringLiteral("reachable"), reachable}});
    // The controller may have been lost during the wait. Without this check its result would be
    // put into _health after _removeLostService had cleared it.
    const bool stillListed = std::any_of(_services.cbegin(), _services.cend(),
                                         [&id](const MdnsService &entry) { return controllerIdOf(entry) == id; });
    // The result is stored only if both earlier conditions hold, and changed() follows only if
    // recordProbeResult returns true.
    if (_isCurrent(generation) && stillListed && _health.recordProbeResult(*id, reachable)) {
        emit changed();
    }
    _probesInFlight.remove(key);
}

void MdnsDiscoveryState::probeAllMdnsServices(int generation)
{
    // Works on a copy because a probe runs up to its first wait inside this loop, and a changed()
    // handler could alter _services during the iteration.
    const QList<MdnsService> services = _services;
    for (const MdnsService &service : services) {
        startGuarded(probeMdnsService(service, generation));
    }
}

} // namespace kestrix
