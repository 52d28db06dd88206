#pragma once

#include <QObject>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

namespace kestrix {

// The queue of start and stop commands of the camera preview: every action runs only after all actions queued
// before it have finished, successfully or not, so a stop of one arm's runtime always reaches the controller
// before the start for the next one. Shared by the preview controller and its queued actions, so that the last
// stop still runs after the controller is gone.
class CameraPreviewControlChain : public QObject {
    Q_OBJECT

public:
    // Runs `action` in its turn; the caller gets its own outcome, the chain ignores it.
    template <class T>
    static QCoro::Task<T> enqueue(std::shared_ptr<CameraPreviewControlChain> chain,
                                  std::function<QCoro::Task<T>()> action)
    {
        const quint64 ticket = chain->_nextTicket++;
        while (chain->_turn != ticket) {
            co_await qCoro(chain.get(), &CameraPreviewControlChain::turnAdvanced);
        }
        std::exception_ptr failure;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await action();
            } catch (...) {
                failure = std::current_exception();
            }
            chain->_advance();
            if (failure) {
                std::rethrow_exception(failure);
            }
        } else {
            std::optional<T> result;
            try {
                result = co_await action();
            } catch (...) {
                failure = std::current_exception();
            }
            chain->_advance();
            if (failure) {
                std::rethrow_exception(failure);
            }
            co_return *std::move(result);
        }
    }

    bool idle() const { return _turn == _nextTicket; }

Q_SIGNALS:
    void turnAdvanced();

private:
    void _advance()
    {
        ++_turn;
        Q_EMIT turnAdvanced();
    }

    quint64 _nextTicket = 0;
    quint64 _turn = 0;
};

} // namespace kestrix
