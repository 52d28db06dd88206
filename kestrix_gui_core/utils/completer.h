#pragma once

#include <QObject>
#include <QPointer>

#include <QCoroSignal>
#include <QCoroTask>

#include <chrono>
#include <exception>
#include <optional>
#include <utility>

namespace kestrix {

// The signal half of a Completer: fires once when the result is settled.
class CompleterSignal : public QObject {
    Q_OBJECT
signals:
    void settled();
};

// A one-shot result that callbacks (signal handlers, timers) complete and that one coroutine awaits
// within a time limit; the first completion wins and later ones are ignored. It is owned by the
// coroutine that awaits it (usually a local): connections made with `context()` die with it, so
// listeners are released before the awaiting coroutine returns.
template <typename T> class Completer {
public:
    bool isCompleted() const { return _completed; }

    // The object to use as the context of connections that feed this completer.
    QObject *context() { return &_signal; }

    bool complete(T value)
    {
        if (_completed) {
            return false;
        }
        _value = std::move(value);
        return _settle();
    }

    bool fail(std::exception_ptr error)
    {
        if (_completed) {
            return false;
        }
        _error = std::move(error);
        return _settle();
    }

    template <typename E> bool fail(E error) { return fail(std::make_exception_ptr(std::move(error))); }

    // The value, the failure rethrown, or nothing when `limit` passed first. A negative limit waits
    // without end; callers always give one.
    QCoro::Task<std::optional<T>> wait(std::chrono::milliseconds limit)
    {
        if (!_completed) {
            co_await qCoro(&_signal, &CompleterSignal::settled, limit);
        }
        if (!_completed) {
            co_return std::nullopt;
        }
        if (_error) {
            std::rethrow_exception(_error);
        }
        // A copy: QCoro's task would move a named member out, and a second waiter would get nothing.
        std::optional<T> value = _value;
        co_return value;
    }

private:
    bool _settle()
    {
        _completed = true;
        emit _signal.settled();
        return true;
    }

    CompleterSignal _signal;
    bool _completed = false;
    std::optional<T> _value;
    std::exception_ptr _error;
};

} // namespace kestrix
