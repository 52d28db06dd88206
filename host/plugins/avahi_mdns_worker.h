#pragma once

#include "kestrix_gui_core/platform/mdns_service_event.h"

#include <QObject>
#include <QString>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>

#include <map>
#include <memory>
#include <vector>

namespace kestrix {

class AvahiQtPoll;

// Does all talking to the Avahi daemon on the mDNS plug-in's own thread, so that the client
// library's blocking D-Bus calls never hold up the UI thread. Serves every browser of the plug-in,
// each under its id; answers each request with requestFinished and streams the browsers' events.
// Owned by AvahiMdnsPlugin (deleted in its thread when that thread ends).
class AvahiMdnsWorker : public QObject {
    Q_OBJECT

public:
    explicit AvahiMdnsWorker(QObject *parent = nullptr);
    ~AvahiMdnsWorker() override;

    // Each is called in the worker's thread and answers with requestFinished (empty error on success).
    void initializeBrowser(quint64 browserId, quint64 requestId);
    void startBrowser(quint64 browserId, quint64 requestId, const QString &serviceType);
    void resolveService(quint64 browserId, quint64 requestId, const QString &serviceName);
    // Frees the browse and its resolvers; nothing more is reported for it.
    void stopBrowser(quint64 browserId);

signals:
    void requestFinished(quint64 browserId, quint64 requestId, const QString &error);
    void serviceEvent(quint64 browserId, const kestrix::MdnsServiceEvent &event);
    void eventStreamFailed(quint64 browserId, const QString &error);

private:
    struct Browse;

    // One service name seen by a browse, with the interface/protocol pairs it was seen on: it is
    // reported found on its first and lost after its last.
    struct Service {
        Browse *browse = nullptr;
        QString name;
        QString type;
        QString domain;
        std::vector<std::pair<AvahiIfIndex, AvahiProtocol>> instances;
        AvahiServiceResolver *resolver = nullptr;
        bool resolved = false;
        MdnsService last;
        std::vector<quint64> pendingResolves;
    };

    struct Browse {
        AvahiMdnsWorker *worker = nullptr;
        quint64 id = 0;
        AvahiServiceBrowser *browser = nullptr;
        std::map<QString, std::unique_ptr<Service>> services;
    };

    static void _clientCallback(AvahiClient *client, AvahiClientState state, void *userdata);
    static void _browserCallback(AvahiServiceBrowser *browser, AvahiIfIndex interface, AvahiProtocol protocol,
                                 AvahiBrowserEvent event, const char *name, const char *type, const char *domain,
                                 AvahiLookupResultFlags flags, void *userdata);
    static void _resolverCallback(AvahiServiceResolver *resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                                  AvahiResolverEvent event, const char *name, const char *type, const char *domain,
                                  const char *hostName, const AvahiAddress *address, uint16_t port,
                                  AvahiStringList *txt, AvahiLookupResultFlags flags, void *userdata);

    void _serviceAppeared(Browse &browse, AvahiIfIndex interface, AvahiProtocol protocol, const QString &name,
                          const QString &type, const QString &domain);
    void _serviceDisappeared(Browse &browse, AvahiIfIndex interface, AvahiProtocol protocol, const QString &name);
    void _serviceResolved(Service &service, const AvahiAddress *address, uint16_t port, AvahiStringList *txt);
    void _resolveFailed(Service &service, const QString &error);
    void _freeService(Service &service, const QString &pendingError);
    void _clientFailed(const QString &error);
    QString _lastError() const;

    AvahiQtPoll *_poll = nullptr;
    AvahiClient *_client = nullptr;
    std::map<quint64, std::unique_ptr<Browse>> _browses;
};

} // namespace kestrix
