#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace kestrix {

template <typename T>
class SharedPromise;

namespace detail {

template <typename T>
using SharedValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct SharedFutureState {
    std::optional<SharedValue<T>> value;
    std::exception_ptr error;
    std::vector<std::function<void()>> listeners;

    bool finished() const { return value.has_value() || error != nullptr; }

    void finish()
    {
        auto pending = std::move(listeners);
        listeners.clear();
        for (auto &listener : pending) {
            // Waiters always continue from the event loop, never inside the code that completed
            // the result: a completion in the middle of a handler cannot re-enter that handler.
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(listener), Qt::QueuedConnection);
        }
    }
};

} // namespace detail

// A result that any number of coroutines may await and that outlives whoever produced it, like a
// shared future: the value is copied to each waiter, a failure is rethrown to each. Produced by a
// `SharedPromise`; held by value (copies share one result). Event-loop thread only.
template <typename T = void>
class SharedFuture {
public:
    using State = detail::SharedFutureState<T>;

    SharedFuture() = default;

    static SharedFuture ready()
        requires std::is_void_v<T>
    {
        auto state = std::make_shared<State>();
        state->value.emplace();
        return SharedFuture(std::move(state));
    }

    template <typename U = T>
        requires(!std::is_void_v<T>)
    static SharedFuture ready(U value)
    {
        auto state = std::make_shared<State>();
        state->value.emplace(std::move(value));
        return SharedFuture(std::move(state));
    }

    static SharedFuture failed(std::exception_ptr error)
    {
        auto state = std::make_shared<State>();
        state->error = std::move(error);
        return SharedFuture(std::move(state));
    }

    bool isValid() const { return _state != nullptr; }
    bool isFinished() const { return _state && _state->finished(); }
    bool hasError() const { return _state && _state->error != nullptr; }
    std::exception_ptr error() const { return _state ? _state->error : nullptr; }

    // The value of a finished future; rethrows its failure.
    auto result() const
    {
        if (_state->error) {
            std::rethrow_exception(_state->error);
        }
        if constexpr (!std::is_void_v<T>) {
            return *_state->value;
        }
    }

    // Runs the callback from the event loop once the future has finished (at once, queued, when
    // it already has).
    void onFinished(std::function<void()> callback) const
    {
        if (_state->finished()) {
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(callback), Qt::QueuedConnection);
            return;
        }
        _state->listeners.push_back(std::move(callback));
    }

    bool sameAs(const SharedFuture &other) const { return _state == other._state; }

    auto operator co_await() const
    {
        struct Awaiter {
            std::shared_ptr<State> state;
            bool await_ready() const noexcept { return state->finished(); }
            void await_suspend(std::coroutine_handle<> waiter) const
            {
                state->listeners.push_back([waiter] { waiter.resume(); });
            }
            auto await_resume() const
            {
                if (state->error) {
                    std::rethrow_exception(state->error);
                }
                if constexpr (!std::is_void_v<T>) {
                    return *state->value;
                }
            }
        };
        return Awaiter{_state};
    }

private:
    friend class SharedPromise<T>;
    explicit SharedFuture(std::shared_ptr<State> state) : _state(std::move(state)) {}

    std::shared_ptr<State> _state;
};

// The producing side of a `SharedFuture`. Completing twice is ignored, so racing outcomes (a reply
// and its time-out) can both try; the first wins. Copies complete the same future.
template <typename T = void>
class SharedPromise {
public:
    SharedPromise() : _state(std::make_shared<typename SharedFuture<T>::State>()) {}

    SharedFuture<T> future() const { return SharedFuture<T>(_state); }
    bool isCompleted() const { return _state->finished(); }

    bool complete() const
        requires std::is_void_v<T>
    {
        if (_state->finished()) {
            return false;
        }
        _state->value.emplace();
        _state->finish();
        return true;
    }

    template <typename U = T>
        requires(!std::is_void_v<T>)
    bool complete(U value) const
    {
        if (_state->finished()) {
            return false;
        }
        _state->value.emplace(std::move(value));
        _state->finish();
        return true;
    }

    bool completeError(std::exception_ptr error) const
    {
        if (_state->finished()) {
            return false;
        }
        _state->error = std::move(error);
        _state->finish();
        return true;
    }

    template <typename E>
    bool completeError(E error) const
    {
        return completeError(std::make_exception_ptr(std::move(error)));
    }

    // Completes this from another future's outcome.
    void completeFrom(const SharedFuture<T> &source) const
    {
        if (source.hasError()) {
            completeError(source.error());
        } else if constexpr (std::is_void_v<T>) {
            complete();
        } else {
            complete(source.result());
        }
    }

    bool sameAs(const SharedPromise &other) const { return _state == other._state; }

private:
    std::shared_ptr<typename SharedFuture<T>::State> _state;
};

namespace detail {

template <typename T>
QCoro::Task<> forwardTaskOutcome(QCoro::Task<T> task, SharedPromise<T> promise)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await task;
            promise.complete();
        } else {
            T value = co_await task;
            promise.complete(std::move(value));
        }
    } catch (...) {
        promise.completeError(std::current_exception());
    }
}

} // namespace detail

// Turns a running task into a shared future; the task keeps running on its own.
template <typename T>
SharedFuture<T> share(QCoro::Task<T> task)
{
    SharedPromise<T> promise;
    detail::forwardTaskOutcome(std::move(task), promise);
    return promise.future();
}

} // namespace kestrix
