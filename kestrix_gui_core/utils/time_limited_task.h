#pragma once

#include "kestrix_gui_core/utils/completer.h"
#include "kestrix_gui_core/utils/guarded_zone.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <type_traits>

namespace kestrix {

namespace detail {

template <typename T> QCoro::Task<void> settleTaskInto(QCoro::Task<T> task, std::shared_ptr<Completer<T>> outcome)
{
    try {
        outcome->complete(co_await std::move(task));
    } catch (...) {
        outcome->fail(std::current_exception());
    }
}

inline QCoro::Task<bool> voidTaskAsBool(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}

} // namespace detail

// Awaits `task` for at most `limit`; past it fails with a KestrixException carrying `timeoutMessage`. The task
// itself cannot be cancelled: it runs on to its end in the guarded zone and its late outcome is dropped, so it
// must not refer to anything that the caller's frame owns.
template <typename T>
QCoro::Task<T> awaitWithinLimit(QCoro::Task<T> task, std::chrono::milliseconds limit, QString timeoutMessage)
{
    if constexpr (std::is_void_v<T>) {
        QCoro::Task<bool> waiting =
            awaitWithinLimit(detail::voidTaskAsBool(std::move(task)), limit, std::move(timeoutMessage));
        co_await std::move(waiting);
    } else {
        auto outcome = std::make_shared<Completer<T>>();
        startGuarded(detail::settleTaskInto(std::move(task), outcome));
        std::optional<T> value = co_await outcome->wait(limit);
        if (!value) {
            throw KestrixException(timeoutMessage);
        }
        co_return std::move(*value);
    }
}

} // namespace kestrix
