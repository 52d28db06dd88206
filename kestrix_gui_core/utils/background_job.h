#pragma once

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <exception>
#include <memory>
#include <type_traits>

namespace kestrix {

// Runs a blocking job (file I/O, parsing) on the shared thread pool so that the event loop stays
// responsive; the returned future is awaited with co_await and rethrows the job's exception.
// The job must only touch values it owns: it runs on another thread.
// Start the job in a statement of its own and co_await the future afterwards: GCC 12 destroys the
// captures of a lambda that appears inside a co_await expression twice.
// A job that must not queue behind unrelated work passes a pool of its own.
template <typename Job>
QFuture<std::invoke_result_t<Job>> runBackgroundJob(Job job, QThreadPool *pool = QThreadPool::globalInstance())
{
    using Result = std::invoke_result_t<Job>;
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    pool->start([promise, job = std::move(job)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                job();
            } else {
                promise->addResult(job());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

} // namespace kestrix
