#pragma once

#include <QString>

#include <QCoroTask>

#include <gtest/gtest.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace kestrix::testing {

namespace detail {

// A task's failure, wrapped: QCoro tasks cannot carry an exception_ptr as their value.
struct TaskFailure {
    std::exception_ptr error;
};

// QCoro's own waitFor never returns when the task fails after it first suspended (the failure is lost
// inside its helper coroutine), so tasks are awaited through a wrapper that always ends normally.
template <typename T>
QCoro::Task<TaskFailure> captureFailure(QCoro::Task<T> task, std::optional<T> &result)
{
    try {
        result = co_await std::move(task);
    } catch (...) {
        co_return TaskFailure{std::current_exception()};
    }
    co_return TaskFailure{};
}

inline QCoro::Task<TaskFailure> captureFailure(QCoro::Task<void> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        co_return TaskFailure{std::current_exception()};
    }
    co_return TaskFailure{};
}

} // namespace detail

// Runs a task to its end on a nested event loop; returns its value or rethrows its failure.
template <typename T>
T awaitTask(QCoro::Task<T> task)
{
    if constexpr (std::is_void_v<T>) {
        if (const auto failure = QCoro::waitFor(detail::captureFailure(std::move(task))); failure.error) {
            std::rethrow_exception(failure.error);
        }
    } else {
        std::optional<T> result;
        if (const auto failure = QCoro::waitFor(detail::captureFailure(std::move(task), result)); failure.error) {
            std::rethrow_exception(failure.error);
        }
        return *std::move(result);
    }
}

// Runs a task to its end and returns the exception it failed with, or nothing (with a test failure)
// when it succeeded or failed with another type.
template <typename Exception, typename T>
std::optional<Exception> awaitFailure(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const Exception &error) {
        return error;
    } catch (const std::exception &other) {
        ADD_FAILURE() << "failed with another error: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "expected a failure, but the task succeeded";
    return std::nullopt;
}

} // namespace kestrix::testing
