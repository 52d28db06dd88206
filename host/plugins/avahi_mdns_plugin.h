#pragma once

#include "kestrix_gui_core/platform/mdns_browser_factory.h"

#include <QThread>

#include <chrono>
#include <memory>

namespace kestrix {

class AvahiMdnsWorker;

// The host's multicast DNS plug-in on Linux, registered under MdnsBrowserFactory::kChannel. Owns the
// thread on which all Avahi client calls run; must outlive the browsers it creates.
class AvahiMdnsPlugin : public MdnsBrowserFactory {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kShutdownWait{5000};

    explicit AvahiMdnsPlugin(QObject *parent = nullptr);
    ~AvahiMdnsPlugin() override;

    std::unique_ptr<MdnsBrowser> createBrowser(const QString &serviceType) override;

private:
    std::unique_ptr<QThread> _thread = std::make_unique<QThread>();
    AvahiMdnsWorker *_worker = nullptr;
    quint64 _nextBrowserId = 0;
};

} // namespace kestrix
