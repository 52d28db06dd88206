#pragma once

#include <QObject>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>

namespace kestrix {

// The outcome of one piece of work that several coroutines may await, each with its own time limit: a value
// or a failure, settled once (later attempts are ignored, so a reply and its time-out may both try). Held by
// shared pointer by the producer and by every waiter, so a waiter never outlives the object it waits on.
// Event-loop thread only.
class AwaitableOutcome : public QObject {
    Q_OBJECT

public:
    static std::shared_ptr<AwaitableOutcome> create()
    {
        return std::shared_ptr<AwaitableOutcome>(new AwaitableOutcome);
    }

    bool isSettled() const { return _settled; }
    bool hasFailed() const { return _error != nullptr; }

    bool succeed(const QVariant &value = {});
    bool fail(std::exception_ptr error);

    // The value once settled successfully; rethrows the failure.
    QVariant result() const;

    // Waits until `outcome` settles, at most `limit`; returns whether it did. Read result() afterwards.
    static QCoro::Task<bool> waitFor(std::shared_ptr<AwaitableOutcome> outcome, std::chrono::milliseconds limit);

signals:
    void settled();

private:
    AwaitableOutcome() = default;

    bool _settled = false;
    QVariant _value;
    std::exception_ptr _error;
};

} // namespace kestrix
