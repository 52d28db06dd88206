#pragma once

#include <QString>

#include <exception>

namespace kestrix {

// What the log records of a failure: the name of its type and its display text. Built implicitly
// from a caught exception so that `log.error(category, message, error)` reads naturally.
struct AppLogError {
    AppLogError() = default;
    AppLogError(const std::exception &error); // NOLINT(google-explicit-constructor)
    AppLogError(std::exception_ptr error);    // NOLINT(google-explicit-constructor)
    AppLogError(QString type, QString text) : type(std::move(type)), text(std::move(text)), present(true) {}

    QString type;
    QString text;
    bool present = false;
};

} // namespace kestrix
