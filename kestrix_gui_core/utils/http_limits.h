#pragma once

#include "kestrix_gui_core/utils/http_exceptions.h"
#include "kestrix_gui_core/utils/http_request.h"
#include "kestrix_gui_core/utils/http_response.h"

#include <QByteArray>
#include <QMap>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

// Every HTTP exchange of the application goes through these routines, which bound it three ways: the time until
// the response head arrives, the time the body may take in total and between two chunks, and the number of body
// bytes. A peer that stalls, trickles or sends too much cannot hold a request open or fill the memory: on any
// limit the request is aborted, which closes its connection.
//
// Failures: std::invalid_argument for limits not above zero (nothing is sent), HttpResponseLimitException,
// HttpTimeoutException, and HttpTransportException for the client's own errors. HTTP error statuses are not
// failures.

namespace kestrix {

// Sends a fully built request through the caller's client and returns the buffered response.
QCoro::Task<HttpResponse> sendHttpRequestWithLimit(QNetworkAccessManager &client, HttpRequest request,
                                                   std::chrono::microseconds idleTimeout,
                                                   std::chrono::microseconds bodyTimeout,
                                                   std::chrono::microseconds headerTimeout, qint64 byteLimit);

// A GET of the URL with an empty body and the given extra headers, through sendHttpRequestWithLimit.
QCoro::Task<HttpResponse> getHttpResponseWithLimit(QNetworkAccessManager &client, QUrl uri,
                                                   std::chrono::microseconds idleTimeout,
                                                   std::chrono::microseconds bodyTimeout,
                                                   std::chrono::microseconds headerTimeout, qint64 byteLimit,
                                                   QMap<QByteArray, QByteArray> headers = {});

// For callers that send their own request (multipart uploads, for example): waits for the response head of a
// reply, at most headerTimeout. A reply that finishes with a client error fails with HttpTransportException.
// The reply is aborted on every failure.
QCoro::Task<void> waitForHttpResponseHead(QNetworkReply *response, std::chrono::microseconds headerTimeout);

// Reads the body of a reply whose head has arrived into a buffered response that carries the caller's request.
// The reply stays the caller's to delete; it is aborted on every failure.
QCoro::Task<HttpResponse> readHttpStreamedResponseWithLimit(QNetworkReply *response,
                                                            std::chrono::microseconds idleTimeout,
                                                            std::chrono::microseconds bodyTimeout, qint64 byteLimit,
                                                            HttpRequest request);

// For bodies that go to disk rather than memory: hands every piece of a reply's body (head already arrived) to
// `consume` as it arrives, waiting at most idleTimeout for each; the body's size is the caller's to bound.
// `consume` may throw to stop the transfer. The reply stays the caller's to delete; it is aborted on every failure.
QCoro::Task<void> forEachHttpBodyChunk(QNetworkReply *response, std::chrono::microseconds idleTimeout,
                                       std::function<void(const QByteArray &)> consume);

} // namespace kestrix
