#pragma once

#include "kestrix_gui_core/platform/mdns_browser.h"
#include "kestrix_gui_core/platform/mdns_browser_factory.h"

#include <QList>
#include <QMetaMethod>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace kestrix::test {

class FakeMdnsBrowserFactory;

// A scriptable mDNS browser: the test plays the network's part by emitting events, and decides how
// initialise, start and resolve answer (at once, with a failure, or only when released).
class FakeMdnsBrowser : public MdnsBrowser {
    Q_OBJECT

public:
    FakeMdnsBrowser(FakeMdnsBrowserFactory &factory, int index, QString serviceType);

    // Whether anybody listens to the events.
    bool subscribed() const { return isSignalConnected(QMetaMethod::fromSignal(&MdnsBrowser::serviceEvent)); }

    QString serviceType() const override { return _serviceType; }
    QCoro::Task<void> initialize() override;
    QCoro::Task<void> start() override;
    void stop() override;
    bool isStopped() const override { return _stopCount > 0; }
    QCoro::Task<void> resolve(MdnsService service) override;

    void emitEvent(MdnsServiceEventKind kind, const MdnsService &service);
    void failStream(const QString &error) { emit eventStreamFailed(error); }

    bool initialized() const { return _initialized; }
    bool started() const { return _started; }
    int stopCount() const { return _stopCount; }
    const QStringList &resolveRequests() const { return _resolveRequests; }

private:
    QCoro::Task<void> _step(std::optional<QString> error, bool held);

    QPointer<FakeMdnsBrowserFactory> _factory;
    int _index;
    QString _serviceType;
    bool _initialized = false;
    bool _started = false;
    int _stopCount = 0;
    QStringList _resolveRequests;
};

// Registers itself under the mDNS channel for its lifetime and keeps every browser it made.
class FakeMdnsBrowserFactory : public MdnsBrowserFactory {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kHeldStepLimit{10000};

    FakeMdnsBrowserFactory();
    ~FakeMdnsBrowserFactory() override;

    std::unique_ptr<MdnsBrowser> createBrowser(const QString &serviceType) override;

    // How the next steps answer: a failure text, or being held until releaseHeldSteps().
    std::optional<QString> initializeError;
    std::optional<QString> startError;
    bool holdInitialize = false;
    bool holdStart = false;
    // Called for every resolve request; by default a resolve succeeds without an event.
    std::function<void(FakeMdnsBrowser &, const MdnsService &)> onResolve;
    std::optional<QString> resolveError;

    void releaseHeldSteps() { emit heldStepsReleased(); }
    int createdCount() const { return int(_browsers.size()); }
    // What happened to the n-th browser made (from 0), also after it has been destroyed.
    int stopCount(int index) const { return _records.value(index).stops; }
    bool wasStarted(int index) const { return _records.value(index).started; }
    // The n-th browser made (from 0), or nullptr once it has been destroyed.
    FakeMdnsBrowser *browser(int index) const { return _browsers.value(index); }
    FakeMdnsBrowser *latest() const { return _browsers.isEmpty() ? nullptr : _browsers.last().data(); }

signals:
    void heldStepsReleased();
    void browserCreated(kestrix::test::FakeMdnsBrowser *browser);

private:
    friend class FakeMdnsBrowser;
    struct Record {
        int stops = 0;
        bool started = false;
    };

    QList<QPointer<FakeMdnsBrowser>> _browsers;
    QList<Record> _records;
};

} // namespace kestrix::test
