/*
 * Talks to the Avahi daemon through one client shared by all browsers, and reports back only by
 * signals that carry the browser id. Initialising creates the poll and the client, starting opens
 * a browse whose callback fills a table of services by name, and resolving opens a resolver on an
 * entry of that table. Avahi's callbacks get raw pointers to browse and service records, so these
 * sit behind unique_ptr and keep their address while the tables change. A request is answered
 * through requestFinished, where an empty error means success. Browses and resolvers die with the
 * client, so its loss ends them all and a new initialise is needed.
 */
#include "host/plugins/avahi_mdns_worker.h"

#include "host/plugins/avahi_qt_poll.h"

#include <QMetaObject>

#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include <algorithm>

namespace kestrix {

namespace {

// Turns a TXT record into a map. The entries "axes=7", "axes=6" and "ready" give axes the value
// "7" and ready a null string, since an entry without "=" has no value; "ready=" would give an
// empty string that is not null.
QMap<QString, QString> txtAttributes(AvahiStringList *txt)
{
    QMap<QString, QString> attributes;
    for (AvahiStringList *entry = txt; entry; entry = avahi_string_list_get_next(entry)) {
        char *key = nullptr;
        char *value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(entry, &key, &value, &size) != 0) {
            continue;
        }
        const QString name = QString::fromUtf8(key);
        // A key repeated in one record counts with its first value only.
        if (!name.isEmpty() && !attributes.contains(name)) {
            // The length is passed because a TXT value may hold zero bytes, at which a plain C
            // string would end.
            attributes.insert(name, value ? QString::fromUtf8(value, qsizetype(size)) : QString());
        }
        // Avahi allocated both strings for this entry, so they must go back through its own free
        // function.
        avahi_free(key);
        avahi_free(value);
    }
    return attributes;
}

// A service as known before it is resolved: its name and type only.
MdnsService unresolvedService(const QString &name, const QString &type)
{
    MdnsService service;
    service.name = name;
    service.type = type;
    return service;
}

// Gives an empty text when there is no address; _serviceResolved turns that into a service without
// a host.
QString addressText(const AvahiAddress *address)
{
    if (!address) {
        return {};
    }
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    avahi_address_snprint(text, sizeof text, address);
    return QString::fromLatin1(text);
}

} // namespace

AvahiMdnsWorker::AvahiMdnsWorker(QObject *parent) : QObject(parent) {}

AvahiMdnsWorker::~AvahiMdnsWorker()
{
    // Browsers and resolvers belong to the client, which frees them with itself; then the poll's
    // notifiers and timers can go.
    _browses.clear();
    if (_client) {
        avahi_client_free(_client);
        _client = nullptr;
    }
    // Last, because freeing the client still cancels its watches and timers through this poll.
    delete _poll;
}

// Reads the client's most recent error code, so call it right after the failure, before another
// Avahi call can replace the code. Without a client it reports a lost connection.
QString AvahiMdnsWorker::_lastError() const
{
    return QString::fromUtf8(avahi_strerror(_client ? avahi_client_errno(_client) : AVAHI_ERR_DISCONNECTED));
}

// The first browser to call this creates the poll and client, and later ones just get a success
// answer. After a lost client the poll is kept and only the client is made anew.
void AvahiMdnsWorker::initializeBrowser(quint64 browserId, quint64 requestId)
{
    if (!_poll) {
        _poll = new AvahiQtPoll(this);
    }
    if (!_client) {
        int error = 0;
        // With no flags set, creation fails when the daemon is not running instead of waiting for
        // it to appear.
        _client = avahi_client_new(_poll->api(), AvahiClientFlags(0), &AvahiMdnsWorker::_clientCallback, this, &error);
        if (!_client) {
            emit requestFinished(browserId, requestId,
                                 QStringLiteral("mDNS service unavailable: ") + QString::fromUtf8(avahi_strerror(error)));
            return;
        }
    }
    emit requestFinished(browserId, requestId, {});
}

void AvahiMdnsWorker::startBrowser(quint64 browserId, quint64 requestId, const QString &serviceType)
{
    if (!_client) {
        emit requestFinished(browserId, requestId, QStringLiteral("mDNS browser was not initialised"));
        return;
    }
    // A second start under the same id replaces the first browse, whose waiting resolves are
    // answered with an error. Without this the old Avahi browser would go on calling back with a
    // pointer to a freed record.
    stopBrowser(browserId);
    auto browse = std::make_unique<Browse>();
    browse->worker = this;
    browse->id = browserId;
    const QByteArray type = serviceType.toUtf8();
    // Any interface and either protocol are browsed, so one service can be announced several
    // times; _serviceAppeared merges these announcements.
    browse->browser = avahi_service_browser_new(_client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type.constData(),
                                                nullptr, AvahiLookupFlags(0), &AvahiMdnsWorker::_browserCallback,
                                                browse.get());
    if (!browse->browser) {
        emit requestFinished(browserId, requestId, QStringLiteral("mDNS browse refused: ") + _lastError());
        return;
    }
    // Moving the pointer leaves the record where it is, so the address given to Avahi above stays
    // valid.
    _browses[browserId] = std::move(browse);
    emit requestFinished(browserId, requestId, {});
}

// Does nothing for an unknown id, which is the normal case for a browser that was never started or
// whose browse ended with the client.
void AvahiMdnsWorker::stopBrowser(quint64 browserId)
{
    const auto found = _browses.find(browserId);
    if (found == _browses.end()) {
        return;
    }
    Browse &browse = *found->second;
    // Resolvers are freed and their waiting requests answered while the records still exist, since
    // both hold pointers into them.
    for (auto &[name, service] : browse.services) {
        _freeService(*service, QStringLiteral("mDNS browser stopped"));
    }
    if (browse.browser && _client) {
        avahi_service_browser_free(browse.browser);
    }
    _browses.erase(found);
}

// Answers at once if the name is unknown or an open resolver already has a result. Otherwise the
// request waits in the entry's list, and only the first one opens a resolver. If requests 5 and 6
// come before the daemon answers, 5 opens it, 6 joins the list, and one result finishes both.
void AvahiMdnsWorker::resolveService(quint64 browserId, quint64 requestId, const QString &serviceName)
{
    Service *service = nullptr;
    if (const auto browse = _browses.find(browserId); browse != _browses.end() && _client) {
        if (const auto found = browse->second->services.find(serviceName); found != browse->second->services.end()) {
            service = found->second.get();
        }
    }
    if (!service) {
        emit requestFinished(browserId, requestId, QStringLiteral("mDNS service not found: ") + serviceName);
        return;
    }
    Service &entry = *service;
    if (entry.resolver && entry.resolved) {
        emit requestFinished(browserId, requestId, {});
        return;
    }
    // Listed before the resolver is created, so that a refusal below answers this request too.
    entry.pendingResolves.push_back(requestId);
    if (entry.resolver) {
        return;
    }
    // Never empty here: an entry gets its first instance when it is created and is erased with its
    // last one.
    const auto [interface, protocol] = entry.instances.front();
    const QByteArray name = entry.name.toUtf8();
    const QByteArray type = entry.type.toUtf8();
    const QByteArray domain = entry.domain.toUtf8();
    // Controllers are reached over IPv4, so the address asked for is an IPv4 one. The resolver stays
    // open and reports later changes of the record as well.
    entry.resolver = avahi_service_resolver_new(_client, interface, protocol, name.constData(), type.constData(),
                                                domain.constData(), AVAHI_PROTO_INET, AvahiLookupFlags(0),
                                                &AvahiMdnsWorker::_resolverCallback, &entry);
    if (!entry.resolver) {
        _resolveFailed(entry, QStringLiteral("mDNS resolve refused: ") + _lastError());
    }
}

void AvahiMdnsWorker::_clientCallback(AvahiClient *client, AvahiClientState state, void *userdata)
{
    auto *worker = static_cast<AvahiMdnsWorker *>(userdata);
    if (state != AVAHI_CLIENT_FAILURE) {
        return;
    }
    // Uses the client passed in, because Avahi may call this from inside avahi_client_new, before
    // _client is set.
    const QString error = QString::fromUtf8(avahi_strerror(avahi_client_errno(client)));
    // The client cannot be freed from inside its own callback.
    QMetaObject::invokeMethod(
        worker, [worker, error] { worker->_clientFailed(error); }, Qt::QueuedConnection);
}

// Runs from the event loop after the failed callback has returned. It answers waiting resolves,
// tells each browse that its events have ended, then drops the records and the client. Browses are
// not restarted.
void AvahiMdnsWorker::_clientFailed(const QString &error)
{
    for (auto &[id, browse] : _browses) {
        for (auto &[name, service] : browse->services) {
            service->resolver = nullptr; // freed with the client below
            _freeService(*service, QStringLiteral("mDNS service lost: ") + error);
        }
        emit eventStreamFailed(id, QStringLiteral("mDNS service lost: ") + error);
    }
    _browses.clear();
    if (_client) {
        avahi_client_free(_client);
        _client = nullptr;
    }
}

void AvahiMdnsWorker::_browserCallback(AvahiServiceBrowser *browser, AvahiIfIndex interface, AvahiProtocol protocol,
                                       AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                                       AvahiLookupResultFlags flags, void *userdata)
{
    auto *browse = static_cast<Browse *>(userdata);
    AvahiMdnsWorker *worker = browse->worker;
    switch (event) {
    case AVAHI_BROWSER_NEW:
        worker->_serviceAppeared(*browse, interface, protocol, QString::fromUtf8(name), QString::fromUtf8(type),
                                 QString::fromUtf8(domain));
        break;
    case AVAHI_BROWSER_REMOVE:
        worker->_serviceDisappeared(*browse, interface, protocol, QString::fromUtf8(name));
        break;
    case AVAHI_BROWSER_FAILURE:
        // The record stays in the table after a failure, until the browse is stopped, started
        // again or lost with the client.
        emit worker->eventStreamFailed(browse->id, QStringLiteral("mDNS browse failed: ") + worker->_lastError());
        break;
    case AVAHI_BROWSER_ALL_FOR_NOW:
    case AVAHI_BROWSER_CACHE_EXHAUSTED:
        break;
    }
}

// Reports a service once, however many interfaces and protocols announce it. If "arm" appears on
// interface 2 over IPv4 and then IPv6, the first call creates the entry and emits found, and the
// second only adds an instance. Entries are keyed by name alone, so type and domain are those of
// the first announcement.
void AvahiMdnsWorker::_serviceAppeared(Browse &browse, AvahiIfIndex interface, AvahiProtocol protocol,
                                       const QString &name, const QString &type, const QString &domain)
{
    auto &slot = browse.services[name];
    if (!slot) {
        slot = std::make_unique<Service>();
        slot->browse = &browse;
        slot->name = name;
        slot->type = type;
        slot->domain = domain;
    }
    const std::pair instance{interface, protocol};
    const bool first = slot->instances.empty();
    if (std::find(slot->instances.begin(), slot->instances.end(), instance) == slot->instances.end()) {
        slot->instances.push_back(instance);
    }
    if (first) {
        emit serviceEvent(browse.id, MdnsServiceEvent{MdnsServiceEventKind::found, unresolvedService(name, type)});
    }
}

// The reverse of _serviceAppeared: lost is emitted only when the last instance goes. For "arm"
// with two instances, the first removal is silent and the second reports the loss.
void AvahiMdnsWorker::_serviceDisappeared(Browse &browse, AvahiIfIndex interface, AvahiProtocol protocol,
                                          const QString &name)
{
    const auto found = browse.services.find(name);
    if (found == browse.services.end()) {
        return;
    }
    Service &service = *found->second;
    std::erase(service.instances, std::pair{interface, protocol});
    if (!service.instances.empty()) {
        return;
    }
    // Copied before the entry is erased. A service that was resolved is reported with its last
    // known host, port and attributes.
    MdnsService lost = service.resolved ? service.last : unresolvedService(service.name, service.type);
    _freeService(service, QStringLiteral("mDNS service lost: ") + name);
    browse.services.erase(found);
    emit serviceEvent(browse.id, MdnsServiceEvent{MdnsServiceEventKind::lost, lost});
}

void AvahiMdnsWorker::_resolverCallback(AvahiServiceResolver *resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                                        AvahiResolverEvent event, const char *name, const char *type,
                                        const char *domain, const char *hostName, const AvahiAddress *address,
                                        uint16_t port, AvahiStringList *txt, AvahiLookupResultFlags flags,
                                        void *userdata)
{
    auto *service = static_cast<Service *>(userdata);
    AvahiMdnsWorker *worker = service->browse->worker;
    if (event == AVAHI_RESOLVER_FOUND) {
        worker->_serviceResolved(*service, address, port, txt);
    } else {
        worker->_resolveFailed(*service, QStringLiteral("mDNS resolve failed: ") + worker->_lastError());
    }
}

// Called for the first result and for each later one, as the resolver stays open. A first result
// with port 7000 emits resolved, a later one with port 7001 emits updated, and an identical one
// emits no event.
void AvahiMdnsWorker::_serviceResolved(Service &service, const AvahiAddress *address, uint16_t port,
                                       AvahiStringList *txt)
{
    MdnsService resolved{service.name, service.type, int(port), addressText(address), txtAttributes(txt)};
    if (resolved.host && resolved.host->isEmpty()) {
        resolved.host.reset();
    }
    const bool first = !service.resolved;
    const bool changed = first || !(resolved == service.last);
    service.resolved = true;
    service.last = resolved;
    const quint64 browseId = service.browse->id;
    // Taking the list out of the entry makes sure each request is answered once.
    const auto pending = std::exchange(service.pendingResolves, {});
    if (changed) {
        emit serviceEvent(browseId, MdnsServiceEvent{first ? MdnsServiceEventKind::resolved
                                                           : MdnsServiceEventKind::updated,
                                                     resolved});
    }
    // Answered after the event, so a browser receives the service's details before its waiting
    // resolve resumes.
    for (const quint64 requestId : pending) {
        emit requestFinished(browseId, requestId, {});
    }
}

void AvahiMdnsWorker::_resolveFailed(Service &service, const QString &error)
{
    // A resolver that failed is finished; a later resolve request starts a new one.
    if (service.resolver) {
        avahi_service_resolver_free(service.resolver);
        service.resolver = nullptr;
    }
    const auto pending = std::exchange(service.pendingResolves, {});
    for (const quint64 requestId : pending) {
        emit requestFinished(service.browse->id, requestId, error);
    }
}

// Ends a service's resolver and fails its waiting requests, but leaves the entry for the caller to
// erase. When the client is lost, _clientFailed clears the resolver pointer first, so that the
// resolver is not freed here and again with the client.
void AvahiMdnsWorker::_freeService(Service &service, const QString &pendingError)
{
    if (service.resolver && _client) {
        avahi_service_resolver_free(service.resolver);
    }
    service.resolver = nullptr;
    const auto pending = std::exchange(service.pendingResolves, {});
    for (const quint64 requestId : pending) {
        emit requestFinished(service.browse->id, requestId, pendingError);
    }
}

} // namespace kestrix
