#pragma once

#include "kestrix_gui_core/platform/mdns_service.h"
#include "kestrix_gui_core/platform/mdns_service_event.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace kestrix {

// A DNS-SD browser for one service type, implemented by the host's mDNS plug-in (Avahi on Linux) and
// by fakes in tests. Created per browse by MdnsBrowserFactory and owned by whoever asked for it (the
// connection page's discovery). Lives on the UI thread; its events arrive as queued signals.
// Failures of the asynchronous steps are raised as MdnsException.
class MdnsBrowser : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual QString serviceType() const = 0;

    // Prepares the browser (reaches the system's mDNS service). Must complete before start().
    virtual QCoro::Task<void> initialize() = 0;
    // Begins browsing; events follow on serviceEvent until stop().
    virtual QCoro::Task<void> start() = 0;
    // Ends browsing; no event follows. Safe to call more than once.
    virtual void stop() = 0;
    virtual bool isStopped() const = 0;
    // Asks for the address, port and TXT attributes of a found service. Completes once the service has
    // been resolved (the result itself arrives as a resolved event) or raises when it cannot be.
    virtual QCoro::Task<void> resolve(MdnsService service) = 0;

signals:
    void serviceEvent(const kestrix::MdnsServiceEvent &event);
    // The event stream broke (the system's mDNS service went away, the browse was refused).
    void eventStreamFailed(const QString &error);
};

} // namespace kestrix
