/*
 * Plays the platform's mDNS plug-in for tests. The factory registers itself under the channel and
 * hands out browsers, which read their scripted errors and holds back from it when a step begins.
 * Starts and stops are also written to the factory's records by index, so they can still be read
 * once a browser is gone.
 */
#include "support/fake_mdns_browser.h"

#include "kestrix_gui_core/platform/mdns_exception.h"
#include "kestrix_gui_core/platform/platform_registry.h"

#include <QCoroSignal>

namespace kestrix::test {

FakeMdnsBrowser::FakeMdnsBrowser(FakeMdnsBrowserFactory &factory, int index, QString serviceType)
    : _factory(&factory), _index(index), _serviceType(std::move(serviceType))
{
}

QCoro::Task<void> FakeMdnsBrowser::_step(std::optional<QString> error, bool held)
{
    if (held && _factory) {
        // Waits on the factory, which outlives the browser, so the wait ends even if the browser goes.
        FakeMdnsBrowserFactory *factory = _factory;
        // The result is ignored, so after 10000 ms without a release the step goes on as if
        // released.
        co_await qCoro(factory, &FakeMdnsBrowserFactory::heldStepsReleased, FakeMdnsBrowserFactory::kHeldStepLimit);
    }
    if (error) {
        throw MdnsException(*error);
    }
}

QCoro::Task<void> FakeMdnsBrowser::initialize()
{
    // The browser may be destroyed during the wait, so members are touched afterwards only if this
    // pointer is still set.
    QPointer<FakeMdnsBrowser> self(this);
    const auto error = _factory ? _factory->initializeError : std::nullopt;
    co_await _step(error, _factory && _factory->holdInitialize);
    if (self) {
        _initialized = true;
    }
}

QCoro::Task<void> FakeMdnsBrowser::start()
{
    QPointer<FakeMdnsBrowser> self(this);
    const auto error = _factory ? _factory->startError : std::nullopt;
    co_await _step(error, _factory && _factory->holdStart);
    if (self) {
        _started = true;
        if (_factory) {
            // The index fits because createBrowser() appends to both lists together.
            _factory->_records[_index].started = true;
        }
    }
}

void FakeMdnsBrowser::stop()
{
    ++_stopCount;
    if (_factory) {
        ++_factory->_records[_index].stops;
    }
}

QCoro::Task<void> FakeMdnsBrowser::resolve(MdnsService service)
{
    _resolveRequests.append(service.name);
    if (_factory && _factory->onResolve) {
        // Runs before the step ends, so events emitted here arrive ahead of the resolve's own
        // success or failure.
        _factory->onResolve(*this, service);
    }
    co_await _step(_factory ? _factory->resolveError : std::nullopt, false);
}

void FakeMdnsBrowser::emitEvent(MdnsServiceEventKind kind, const MdnsService &service)
{
    emit serviceEvent(MdnsServiceEvent{kind, service});
}

FakeMdnsBrowserFactory::FakeMdnsBrowserFactory()
{
    PlatformRegistry::instance().registerPlugin(kChannel, this);
}

FakeMdnsBrowserFactory::~FakeMdnsBrowserFactory()
{
    PlatformRegistry::instance().unregisterPlugin(kChannel);
}

std::unique_ptr<MdnsBrowser> FakeMdnsBrowserFactory::createBrowser(const QString &serviceType)
{
    auto browser = std::make_unique<FakeMdnsBrowser>(*this, int(_browsers.size()), serviceType);
    _browsers.append(browser.get());
    _records.append(Record{});
    emit browserCreated(browser.get());
    return browser;
}

} // namespace kestrix::test
