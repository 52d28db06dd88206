#include "kestrix_gui_core/utils/guarded_zone.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <typeinfo>

namespace kestrix {

namespace {

GuardedZone::Handler &handlerSlot()
{
    static GuardedZone::Handler handler;
    return handler;
}

QString demangled(const char *name)
{
    int status = 0;
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    const QString result = QString::fromUtf8(status == 0 && readable ? readable : name);
    std::free(readable);
    return result;
}

// The console is the last resort; it must not go through Qt's message handler, which the entry
// routes into the log itself.
void printToConsole(const UncaughtError &error)
{
    const QByteArray line = "[ERROR] " + error.text.toUtf8() + "\n";
    std::fputs(line.constData(), stderr);
}

QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        GuardedZone::report(std::current_exception());
    }
}

} // namespace

void GuardedZone::setHandler(Handler handler)
{
    handlerSlot() = std::move(handler);
}

UncaughtError GuardedZone::describe(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const KestrixException &known) {
        return {demangled(typeid(known).name()), known.message()};
    } catch (const std::exception &standard) {
        return {demangled(typeid(standard).name()), QString::fromUtf8(standard.what())};
    } catch (...) {
        const std::type_info *type = abi::__cxa_current_exception_type();
        return {type ? demangled(type->name()) : QStringLiteral("unknown"), QStringLiteral("unknown exception")};
    }
}

void GuardedZone::report(std::exception_ptr error) noexcept
{
    UncaughtError described;
    try {
        described = describe(error);
        if (const auto &handler = handlerSlot()) {
            handler(described);
            return;
        }
    } catch (...) {
        // A failing handler must not take the event loop down; the console still gets the error.
    }
    printToConsole(described);
}

void startGuarded(QCoro::Task<> task)
{
    // The wrapper task is dropped on purpose: QCoro frees a finished frame whose Task is gone.
    (void)guarded(std::move(task));
}

void runGuarded(const std::function<void()> &work) noexcept
{
    try {
        work();
    } catch (...) {
        GuardedZone::report(std::current_exception());
    }
}

} // namespace kestrix
