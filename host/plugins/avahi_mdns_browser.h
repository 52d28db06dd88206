#pragma once

#include "kestrix_gui_core/platform/mdns_browser.h"

#include <QHash>
#include <QPointer>

#include <chrono>
#include <functional>

namespace kestrix {

class AvahiMdnsWorker;

// Answer of one request to the worker, owned by the coroutine that waits for it, so that the wait
// ends at its time limit even when the browser is destroyed meanwhile.
class AvahiRequestReply : public QObject {
    Q_OBJECT
signals:
    void finished(const QString &error);
};

// The UI-thread face of one browse served by AvahiMdnsWorker. Created by AvahiMdnsPlugin; the plug-in
// must outlive it. Stops its browse when destroyed.
class AvahiMdnsBrowser : public MdnsBrowser {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kInitializeTimeout{10000};
    static constexpr std::chrono::milliseconds kStartTimeout{10000};
    static constexpr std::chrono::milliseconds kResolveTimeout{15000};

    AvahiMdnsBrowser(AvahiMdnsWorker *worker, quint64 id, QString serviceType);
    ~AvahiMdnsBrowser() override;

    QString serviceType() const override { return _serviceType; }
    QCoro::Task<void> initialize() override;
    QCoro::Task<void> start() override;
    void stop() override;
    bool isStopped() const override { return _stopped; }
    QCoro::Task<void> resolve(MdnsService service) override;

private:
    QCoro::Task<void> _request(std::function<void(AvahiMdnsWorker *, quint64)> send,
                               std::chrono::milliseconds limit, QString what);
    void _onRequestFinished(quint64 browserId, quint64 requestId, const QString &error);
    void _onServiceEvent(quint64 browserId, const kestrix::MdnsServiceEvent &event);
    void _onEventStreamFailed(quint64 browserId, const QString &error);

    QPointer<AvahiMdnsWorker> _worker;
    quint64 _id;
    QString _serviceType;
    bool _stopped = false;
    quint64 _nextRequestId = 0;
    QHash<quint64, QPointer<AvahiRequestReply>> _replies;
};

} // namespace kestrix
