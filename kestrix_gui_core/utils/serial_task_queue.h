#pragma once

#include "kestrix_gui_core/utils/shared_future.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kestrix {

namespace detail {

// The queue's counters and the promise of its next advance, shared with every queued coroutine so
// that they outlive the queue's owner.
struct SerialTaskQueueState {
    quint64 issued = 0;
    quint64 finished = 0;
    SharedPromise<> advanced;
};

} // namespace detail

// Runs asynchronous steps strictly one after another, in the order they were queued, whatever the
// outcome of earlier steps: the save chain of a settings store. Each caller gets its own step's
// result or failure; a failed step never blocks the next. Owned by the store; steps still queued when
// it goes run on and must check their owner's liveness themselves. Event-loop thread only.
class SerialTaskQueue {
public:
    using Step = std::function<QCoro::Task<void>()>;

    SerialTaskQueue();

    // Completes after `step` has run, which happens once every step queued before it has finished.
    // The step is kept alive until it has finished.
    QCoro::Task<void> run(Step step);

    // Completes once every step queued so far has finished.
    QCoro::Task<void> drained();

    bool idle() const { return _state->finished == _state->issued; }

private:
    std::shared_ptr<detail::SerialTaskQueueState> _state;
};

} // namespace kestrix
