#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace kestrix {

// A failure that escaped asynchronous work or event delivery, as the zone's handler sees it.
struct UncaughtError {
    QString type; // the exception's type name, demangled
    QString text; // what it says
};

// The process-wide guarded zone: every task is started through startGuarded(), and the
// application object's event delivery reports to the same place, so no exception crosses the
// event loop unhandled. The entry installs the handler (it logs "system.zone"); until then, and
// whenever the handler itself fails, the failure is printed to the console.
class GuardedZone {
public:
    using Handler = std::function<void(const UncaughtError &)>;

    static void setHandler(Handler handler);
    // Hands the current or given exception to the handler; never throws.
    static void report(std::exception_ptr error) noexcept;
    static UncaughtError describe(std::exception_ptr error);
};

// Starts a task inside the guarded zone: it runs on (eagerly, like every task) and an exception
// escaping it goes to the zone's handler instead of being lost with the task.
void startGuarded(QCoro::Task<> task);

template <class T> void startGuarded(QCoro::Task<T> task)
{
    startGuarded([](QCoro::Task<T> inner) -> QCoro::Task<> { co_await std::move(inner); }(std::move(task)));
}

// Runs a plain callable inside the zone (for signal handlers and callbacks from the toolkit).
void runGuarded(const std::function<void()> &work) noexcept;

} // namespace kestrix
