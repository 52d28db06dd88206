#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

#include <exception>

namespace kestrix {

// A check of a workstation task page that failed inside a running action (a missing scan, no robot address):
// shown as "Bad state: " and its message, the form the operator sees for such a failure on every task page.
class TaskStateError : public KestrixException {
public:
    explicit TaskStateError(const QString &message) : KestrixException(QStringLiteral("Bad state: ") + message) {}
};

// What a task page's error line shows for a failed action: the arm command's operator text for an arm failure,
// "FormatException: " and the message for a reply that broke a rule, any other failure's own text.
QString taskFailureText(const std::exception_ptr &failure);

} // namespace kestrix
