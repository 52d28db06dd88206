/*
 * Reduces a caught exception to a type name and a display text; a non-null exception_ptr is
 * rethrown here so that its type can be inspected.
 */
#include "kestrix_gui_core/diagnostics/app_log_error.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace kestrix {

namespace {

QString typeName(const std::type_info &type)
{
    int status = 0;
    // __cxa_demangle returns malloc'd memory, hence std::free; on failure the mangled name is
    // used.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                          &std::free);
    return QString::fromUtf8(status == 0 && demangled ? demangled.get() : type.name());
}

} // namespace

AppLogError::AppLogError(const std::exception &error)
    : type(typeName(typeid(error))), text(displayErrorText(error)), present(true)
{
}

AppLogError::AppLogError(std::exception_ptr error)
{
    // A null pointer leaves `present` false: there is no error to record.
    if (!error) {
        return;
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &caught) {
        *this = AppLogError(caught);
    } catch (...) {
        // Thrown values outside std::exception, such as an int, still get their type name.
        const std::type_info *thrown = abi::__cxa_current_exception_type();
        *this = AppLogError(thrown ? typeName(*thrown) : QStringLiteral("unknown"), QStringLiteral("未知错误"));
    }
}

} // namespace kestrix
