#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QNetworkReply>
#include <QString>

#include <chrono>

namespace kestrix {

// The response (declared or received) is larger than the caller allowed. Callers recognise it by its type and
// turn it into their own text for the operator.
class HttpResponseLimitException : public KestrixException {
public:
    explicit HttpResponseLimitException(qint64 byteLimit);

    qint64 byteLimit() const noexcept { return _byteLimit; }

private:
    qint64 _byteLimit;
};

// An HTTP exchange took longer than one of its time limits; duration() is the wait that ran out.
class HttpTimeoutException : public KestrixException {
public:
    HttpTimeoutException(QString message, std::chrono::microseconds duration);

    std::chrono::microseconds duration() const noexcept { return _duration; }

private:
    std::chrono::microseconds _duration;
};

// The HTTP client failed to carry out the exchange (refused or dropped connection, TLS, protocol); the client's
// own error code and text are passed on unchanged.
class HttpTransportException : public KestrixException {
public:
    HttpTransportException(QNetworkReply::NetworkError error, QString message);

    QNetworkReply::NetworkError error() const noexcept { return _error; }

private:
    QNetworkReply::NetworkError _error;
};

} // namespace kestrix
