#pragma once

#include <QEventLoop>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace kestrix::testing {

// Runs the event loop until `task` has finished and returns its result or rethrows its exception.
// Unlike QCoro::waitFor it does not hang when the task throws, and it gives up after `limit`.
template <typename T>
T awaitTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    struct State {
        QEventLoop *loop = nullptr;
        bool done = false;
        std::exception_ptr failure;
        std::conditional_t<std::is_void_v<T>, bool, std::optional<T>> result{};
    };
    auto state = std::make_shared<State>();
    auto runner = [](QCoro::Task<T> awaited, std::shared_ptr<State> shared) -> QCoro::Task<void> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await awaited;
            } else {
                shared->result = co_await awaited;
            }
        } catch (...) {
            shared->failure = std::current_exception();
        }
        shared->done = true;
        if (shared->loop) {
            shared->loop->quit();
        }
    };
    auto running = runner(std::move(task), state);
    if (!state->done) {
        QEventLoop loop;
        state->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
        state->loop = nullptr;
    }
    if (!state->done) {
        throw std::runtime_error("task did not finish in time");
    }
    if (state->failure) {
        std::rethrow_exception(state->failure);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*state->result);
    }
}

} // namespace kestrix::testing
