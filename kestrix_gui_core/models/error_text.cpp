/*
 * Turns a caught exception into text by rethrowing it inside a local try block and letting the
 * handlers sort it by type, once for display and once for the command path's reason code.
 */
#include "kestrix_gui_core/models/error_text.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

namespace {

// Handlers are tried in the order written, so the ArmCommandException one stays first for its code
// to win over a general message.
QString armCommandCodeOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const ArmCommandException &exception) {
        return exception.code();
    } catch (const KestrixException &exception) {
        return exception.message();
    } catch (const std::exception &exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return QStringLiteral("unknown_error");
    }
}

QString displayTextOf(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return displayErrorText(failure);
    } catch (...) {
        // Reached by thrown values that are not a std::exception; the wording differs from the
        // "unknown_error" code.
        return QStringLiteral("unknown error");
    }
}

} // namespace

QString errorText(const std::exception_ptr &error, ErrorTextForm form)
{
    return form == ErrorTextForm::armCommandCode ? armCommandCodeOf(error) : displayTextOf(error);
}

} // namespace kestrix
