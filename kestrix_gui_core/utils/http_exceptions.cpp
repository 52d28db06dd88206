/*
 * Builds the exceptions for failed HTTP exchanges: the size failure writes its own text, a limit
 * of 1024 giving "HTTP response exceeds the 1024 byte limit", the others keep the text they
 * receive.
 */
#include "kestrix_gui_core/utils/http_exceptions.h"

namespace kestrix {

HttpResponseLimitException::HttpResponseLimitException(qint64 byteLimit)
    : KestrixException(QStringLiteral("HTTP response exceeds the %1 byte limit").arg(byteLimit)), _byteLimit(byteLimit)
{
}

HttpTimeoutException::HttpTimeoutException(QString message, std::chrono::microseconds duration)
    : KestrixException(std::move(message)), _duration(duration)
{
}

HttpTransportException::HttpTransportException(QNetworkReply::NetworkError error, QString message)
    : KestrixException(std::move(message)), _error(error)
{
}

} // namespace kestrix
