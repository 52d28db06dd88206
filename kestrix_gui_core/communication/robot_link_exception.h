#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QString>

#include <chrono>

namespace kestrix {

// Failures of a controller link itself (not of the protocol spoken on it). The texts are the link's
// own diagnostic words; callers that show them to the operator map them to Chinese texts first.

// The link is in a state that does not allow the call (disposed, not yet open, closed under a waiter).
class RobotLinkStateException : public KestrixException {
public:
    using KestrixException::KestrixException;
};

// An argument the link refuses, with the argument's name and the offending value.
class RobotLinkArgumentException : public KestrixException {
public:
    RobotLinkArgumentException(QString argumentName, qint64 invalidValue, QString message)
        : KestrixException(std::move(message)), _argumentName(std::move(argumentName)), _invalidValue(invalidValue)
    {
    }

    const QString &argumentName() const { return _argumentName; }
    qint64 invalidValue() const { return _invalidValue; }

private:
    QString _argumentName;
    qint64 _invalidValue;
};

// A bounded wait on the link ran out.
class RobotLinkTimeoutException : public KestrixException {
public:
    RobotLinkTimeoutException(QString message, std::chrono::milliseconds duration)
        : KestrixException(std::move(message)), _duration(duration)
    {
    }

    std::chrono::milliseconds duration() const { return _duration; }

private:
    std::chrono::milliseconds _duration;
};

// The socket layer reported an error (refused, unreachable, failed upgrade, broken stream).
class RobotLinkSocketException : public KestrixException {
public:
    RobotLinkSocketException(QString message, int socketError)
        : KestrixException(std::move(message)), _socketError(socketError)
    {
    }

    int socketError() const { return _socketError; }

private:
    int _socketError;
};

} // namespace kestrix
