#pragma once

#include "support/task_outcome.h"

#include <chrono>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace kestrix::test {

// Runs the event loop until `task` ends and returns its value or rethrows its exception, so that a
// test can write EXPECT_THROW(awaitTask(...), SomeException). A task that does not end in time fails.
template <typename T> T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds patience = std::chrono::seconds(20))
{
    TaskOutcome<T> outcome = runToOutcome(std::move(task), patience);
    if (!outcome.finished()) {
        throw std::runtime_error("task did not finish in time");
    }
    outcome.rethrow();
    if constexpr (!std::is_void_v<T>) {
        return std::move(*outcome.value);
    }
}

} // namespace kestrix::test
