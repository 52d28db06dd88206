/*
 * Turns a captured exception into display text by rethrowing it and letting the first matching
 * handler choose the wording.
 */
#include "kestrix_gui_core/models/workstation/task_state_error.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/models/error_text.h"

namespace kestrix {

QString taskFailureText(const std::exception_ptr &failure)
{
    // The type behind an exception_ptr shows only when rethrown; `failure` must not be null, which
    // std::rethrow_exception does not allow.
    try {
        std::rethrow_exception(failure);
    } catch (const ArmCommandException &armFailure) {
        return describeArmCommandException(armFailure);
    } catch (const FormatException &format) {
        return QStringLiteral("FormatException: ") + format.message();
    } catch (...) {
        return errorText(failure);
    }
}

} // namespace kestrix
