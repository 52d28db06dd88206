/*
 * Connects Avahi's main-loop interface to Qt by filling the AvahiPoll function table. Avahi calls
 * these functions with the table, whose userdata leads back to the AvahiQtPoll that parents the
 * notifiers and timers. A watch or timeout made here goes to Avahi as an opaque pointer and
 * returns in the later update and free calls. When a socket is ready or a timer runs out, the Qt
 * signal calls the stored Avahi callback.
 */
#include "host/plugins/avahi_qt_poll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <sys/time.h>

#include <algorithm>
#include <limits>

// Avahi declares these two types opaquely and leaves their contents to each main-loop adapter.
struct AvahiWatch {
    kestrix::AvahiQtPoll *poll = nullptr;
    int fd = -1;
    AvahiWatchCallback callback = nullptr;
    void *userdata = nullptr;
    // Null while Avahi is not waiting for that direction; applyEvents keeps it so.
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    // The event last delivered, not the set being waited for; zero until the first delivery.
    AvahiWatchEvent lastEvents = static_cast<AvahiWatchEvent>(0);
};

struct AvahiTimeout {
    QTimer *timer = nullptr;
    AvahiTimeoutCallback callback = nullptr;
    void *userdata = nullptr;
};

namespace kestrix {

namespace {

kestrix::AvahiQtPoll *pollOf(const AvahiPoll *api)
{
    return static_cast<kestrix::AvahiQtPoll *>(api->userdata);
}

// A notifier is never deleted while it may be delivering its own signal: Avahi frees watches from
// inside their callbacks.
void retireNotifier(QSocketNotifier *&notifier)
{
    if (notifier) {
        // Disabled at once, because deleteLater takes effect only back in the event loop and the
        // descriptor may be closed before then.
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
}

QSocketNotifier *makeNotifier(AvahiWatch *watch, QSocketNotifier::Type type, AvahiWatchEvent event)
{
    auto *notifier = new QSocketNotifier(watch->fd, type, watch->poll);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [watch, event] {
        // The callback may free the watch: nothing touches it afterwards.
        watch->lastEvents = event;
        watch->callback(watch, watch->fd, event, watch->userdata);
    });
    return notifier;
}

// Only differences are acted on: going from IN to IN and OUT keeps the read notifier and creates
// just the write one.
void applyEvents(AvahiWatch *watch, AvahiWatchEvent events)
{
    const bool wantRead = events & AVAHI_WATCH_IN;
    const bool wantWrite = events & AVAHI_WATCH_OUT;
    if (wantRead && !watch->readNotifier) {
        watch->readNotifier = makeNotifier(watch, QSocketNotifier::Read, AVAHI_WATCH_IN);
    } else if (!wantRead) {
        retireNotifier(watch->readNotifier);
    }
    if (wantWrite && !watch->writeNotifier) {
        watch->writeNotifier = makeNotifier(watch, QSocketNotifier::Write, AVAHI_WATCH_OUT);
    } else if (!wantWrite) {
        retireNotifier(watch->writeNotifier);
    }
}

AvahiWatch *watchNew(const AvahiPoll *api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback,
                     void *userdata)
{
    auto *watch = new AvahiWatch{pollOf(api), fd, callback, userdata};
    applyEvents(watch, events);
    return watch;
}

void watchUpdate(AvahiWatch *watch, AvahiWatchEvent events)
{
    applyEvents(watch, events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch *watch)
{
    return watch->lastEvents;
}

void watchFree(AvahiWatch *watch)
{
    retireNotifier(watch->readNotifier);
    retireNotifier(watch->writeNotifier);
    delete watch;
}

// Avahi gives absolute wall-clock deadlines; a null deadline disarms the timeout.
void arm(AvahiTimeout *timeout, const struct timeval *deadline)
{
    if (!deadline) {
        timeout->timer->stop();
        return;
    }
    struct timeval now {};
    gettimeofday(&now, nullptr);
    // The microsecond part may be negative: a deadline at 10.2 s seen at 9.9 s gives 1000000 -
    // 700000 = 300000.
    const qint64 remainingUs = (qint64(deadline->tv_sec) - now.tv_sec) * 1000000 + (deadline->tv_usec - now.tv_usec);
    // Rounds up so that the timer does not fire before the deadline: 1500 us becomes 2 ms. A
    // deadline already past becomes 0 and fires on the next pass of the loop.
    const qint64 remainingMs = std::max<qint64>(0, (remainingUs + 999) / 1000);
    timeout->timer->start(int(std::min<qint64>(remainingMs, std::numeric_limits<int>::max())));
}

AvahiTimeout *timeoutNew(const AvahiPoll *api, const struct timeval *deadline, AvahiTimeoutCallback callback,
                         void *userdata)
{
    auto *timeout = new AvahiTimeout{new QTimer(pollOf(api)), callback, userdata};
    timeout->timer->setSingleShot(true);
    timeout->timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timeout->timer, &QTimer::timeout, timeout->timer,
                     [timeout] { timeout->callback(timeout, timeout->userdata); });
    arm(timeout, deadline);
    return timeout;
}

void timeoutUpdate(AvahiTimeout *timeout, const struct timeval *deadline)
{
    arm(timeout, deadline);
}

void timeoutFree(AvahiTimeout *timeout)
{
    // The timer is deleted later because Avahi may free a timeout inside its own callback. The
    // struct can go at once, as the timer's handler reads nothing from it after the callback.
    timeout->timer->stop();
    timeout->timer->deleteLater();
    delete timeout;
}

} // namespace

AvahiQtPoll::AvahiQtPoll(QObject *parent) : QObject(parent)
{
    _api.userdata = this;
    _api.watch_new = watchNew;
    _api.watch_update = watchUpdate;
    _api.watch_get_events = watchGetEvents;
    _api.watch_free = watchFree;
    _api.timeout_new = timeoutNew;
    _api.timeout_update = timeoutUpdate;
    _api.timeout_free = timeoutFree;
}

AvahiQtPoll::~AvahiQtPoll() = default;

} // namespace kestrix
