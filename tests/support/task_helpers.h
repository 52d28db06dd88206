#pragma once

#include "support/task_outcome.h"

#include <QCoroTask>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace kestrix::testing {

// Runs a task to its end on a nested event loop; returns its value or rethrows its failure. A task that
// does not end within the patience of `runToOutcome` fails the test.
template <typename T> T awaitTask(QCoro::Task<T> task)
{
    auto outcome = kestrix::test::runToOutcome(std::move(task));
    if (!outcome.finished()) {
        throw std::runtime_error("task did not finish");
    }
    outcome.rethrow();
    if constexpr (!std::is_void_v<T>) {
        return *std::move(outcome.value);
    }
}

// Runs a task to its end and returns the exception it failed with, or nothing (with a test failure)
// when it succeeded or failed with another type.
template <typename Exception, typename T> std::optional<Exception> awaitFailure(QCoro::Task<T> task)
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

// Starts a step the way the shell starts its flows (guarded, nobody awaiting it) and returns a flag that turns
// true when the step has ended, whichever way.
std::shared_ptr<bool> startFlowStep(QCoro::Task<> step);

} // namespace kestrix::testing
