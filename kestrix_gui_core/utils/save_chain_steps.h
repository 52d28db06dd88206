#pragma once

#include "kestrix_gui_core/utils/serial_task_queue.h"

#include <QMap>
#include <QPointer>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace kestrix {

// Building blocks shared by the settings stores that load their file once and then write it through
// one save chain (SerialTaskQueue). Steps hold only a guarded pointer to their store: a store that is
// gone leaves its queued steps doing nothing.

QCoro::Task<void> completedTask();

// Runs `step` on a later turn of the event loop.
QCoro::Task<void> runOnNextTurn(SerialTaskQueue::Step step);

// Starts the store's first load (or any chain step) whose failure the store has already published:
// the failure ends here, and the next save loads again.
void startChainStepIgnoringFailure(QCoro::Task<void> chainStep);

// A chain step that runs `body` on its store while the store lives.
template <typename Store>
SerialTaskQueue::Step storeStep(QPointer<Store> store, std::function<QCoro::Task<void>(Store &)> body)
{
    return [store, body = std::move(body)]() { return store ? body(*store) : completedTask(); };
}

// The first load of a store that publishes state from its build: it begins on a later turn of the event
// loop, so the build's own result is the first state.
template <typename Store>
SerialTaskQueue::Step firstLoadStep(QPointer<Store> store, std::function<QCoro::Task<void>(Store &)> load)
{
    return [step = storeStep(store, std::move(load))]() { return runOnNextTurn(step); };
}

// What a store holds after its load: the file's records, except where the same key was changed in memory
// meanwhile; memory wins.
template <typename Value>
QMap<QString, Value> mergeLoadedWithMemory(QMap<QString, Value> loaded, const QMap<QString, Value> &inMemory,
                                           const QSet<QString> &changedSinceLoad)
{
    for (const QString &key : changedSinceLoad) {
        loaded.remove(key);
    }
    for (auto entry = inMemory.begin(); entry != inMemory.end(); ++entry) {
        loaded.insert(entry.key(), entry.value());
    }
    return loaded;
}

} // namespace kestrix
