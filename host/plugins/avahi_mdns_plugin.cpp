#include "host/plugins/avahi_mdns_plugin.h"

#include "host/plugins/avahi_mdns_browser.h"
#include "host/plugins/avahi_mdns_worker.h"

namespace kestrix {

AvahiMdnsPlugin::AvahiMdnsPlugin(QObject *parent) : MdnsBrowserFactory(parent)
{
    qRegisterMetaType<kestrix::MdnsServiceEvent>();
    _thread->setObjectName(QStringLiteral("kestrix-mdns"));
    // The worker has no parent: it moves to the thread and is deleted there once the thread ends.
    _worker = new AvahiMdnsWorker;
    _worker->moveToThread(_thread.get());
    connect(_thread.get(), &QThread::finished, _worker, &QObject::deleteLater);
    _thread->start();
}

AvahiMdnsPlugin::~AvahiMdnsPlugin()
{
    _thread->quit();
    if (!_thread->wait(QDeadlineTimer(kShutdownWait))) {
        // A D-Bus call to the daemon is stuck. The thread is abandoned (not destroyed while running,
        // which would abort the process); it ends with the process.
        (void)_thread.release();
    }
}

std::unique_ptr<MdnsBrowser> AvahiMdnsPlugin::createBrowser(const QString &serviceType)
{
    return std::make_unique<AvahiMdnsBrowser>(_worker, ++_nextBrowserId, serviceType);
}

} // namespace kestrix
