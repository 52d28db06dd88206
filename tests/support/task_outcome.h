#pragma once

#include <QEventLoop>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace kestrix::test {

// The end of an awaited task as a test sees it: its value, or the exception it threw, or neither when it had
// not finished within the test's patience. A task of void yields std::monostate.
template <typename T> struct TaskOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    std::optional<Value> value;
    std::exception_ptr error;

    bool finished() const { return value.has_value() || error != nullptr; }

    // Rethrows the task's exception so that EXPECT_THROW and friends can inspect it.
    void rethrow() const
    {
        if (error) {
            std::rethrow_exception(error);
        }
    }
};

namespace detail {

template <typename T> struct Settlement {
    TaskOutcome<T> outcome;
    QPointer<QEventLoop> loop;
};

// Keeps its state shared, so a task that outlives the test's patience finishes into memory that still exists.
template <typename T> QCoro::Task<void> settle(QCoro::Task<T> task, std::shared_ptr<Settlement<T>> settlement)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            settlement->outcome.value.emplace();
        } else {
            settlement->outcome.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        settlement->outcome.error = std::current_exception();
    }
    if (settlement->loop) {
        settlement->loop->quit();
    }
}

} // namespace detail

// Runs the event loop until the task ends (or `patience` runs out) and returns how it ended. Unlike
// QCoro::waitFor, a task that throws does not leave the loop running forever.
template <typename T>
TaskOutcome<T> runToOutcome(QCoro::Task<T> task, std::chrono::milliseconds patience = std::chrono::seconds(20))
{
    QEventLoop loop;
    auto settlement = std::make_shared<detail::Settlement<T>>();
    settlement->loop = &loop;
    QTimer::singleShot(patience, &loop, &QEventLoop::quit);
    QCoro::Task<void> settling = detail::settle(std::move(task), settlement);
    if (!settling.isReady()) {
        loop.exec();
    }
    // Moved out so that move-only values (owned links, sockets) can be returned; a task still running
    // past the patience finishes into the emptied record.
    return std::move(settlement->outcome);
}

// The message of the task's failure when it is an `Exception`; a marker text otherwise, so that a
// comparison with the expected message shows what happened instead.
template <typename Exception, typename T> QString failureMessageOf(const TaskOutcome<T> &outcome)
{
    try {
        outcome.rethrow();
    } catch (const Exception &error) {
        return error.message();
    } catch (...) {
        return QStringLiteral("<other failure>");
    }
    return QStringLiteral("<no failure>");
}

// The message of the `Exception` a task fails with, run to its end first.
template <typename Exception, typename T> QString failureMessageOf(QCoro::Task<T> task)
{
    return failureMessageOf<Exception>(runToOutcome(std::move(task)));
}

} // namespace kestrix::test
