#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace kestrix {

// Base of every failure the application raises on purpose. Carries the text a person reads
// (Chinese where it reaches the operator); each domain derives its own class with its codes.
class KestrixException : public std::exception {
public:
    explicit KestrixException(QString message) : _message(std::move(message)), _utf8(_message.toUtf8()) {}

    const QString &message() const noexcept { return _message; }
    const char *what() const noexcept override { return _utf8.constData(); }

private:
    QString _message;
    QByteArray _utf8;
};

// Malformed data (a reply, a file, a frame): the message names the offending key.
class FormatException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

// The text of a failure as shown to a person: a leading "Exception: " is removed.
QString displayErrorText(const QString &text);
QString displayErrorText(const std::exception &error);

} // namespace kestrix
