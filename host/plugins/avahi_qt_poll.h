#pragma once

#include <QObject>

#include <avahi-common/watch.h>

namespace kestrix {

// Runs Avahi's client library on a Qt event loop: file-descriptor watches become QSocketNotifiers and
// timeouts become single-shot QTimers, all living in the thread that created this object. Owned by
// the mDNS worker, which creates it in its own thread and frees every Avahi object before it.
class AvahiQtPoll : public QObject {
    Q_OBJECT

public:
    explicit AvahiQtPoll(QObject *parent = nullptr);
    ~AvahiQtPoll() override;

    const AvahiPoll *api() const { return &_api; }

private:
    AvahiPoll _api{};
};

} // namespace kestrix
