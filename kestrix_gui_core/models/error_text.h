#pragma once

#include <QString>

#include <exception>

namespace kestrix {

// Which text of a caught failure a caller needs.
enum class ErrorTextForm {
    // What a person reads: the failure's own text without a leading "Exception: "; "unknown error" for a
    // failure that carries no text.
    display,
    // What the arm's command path records and raises again as a reason code: an ArmCommandException's code,
    // any other failure's own text as it stands, "unknown_error" for a failure that carries no text.
    armCommandCode,
};

// The text of a caught failure (a non-null pointer); never throws.
QString errorText(const std::exception_ptr &error, ErrorTextForm form = ErrorTextForm::display);

} // namespace kestrix
