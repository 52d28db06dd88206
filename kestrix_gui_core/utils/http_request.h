#pragma once

#include <QByteArray>
#include <QNetworkRequest>
#include <QUrl>

namespace kestrix {

// A fully built HTTP request with its whole body: what the size-limited HTTP routines send, and what they hand
// back inside the response. The network request carries the URL, the headers, the redirect policy and any TLS
// configuration. A plain value owned by its caller.
struct HttpRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QNetworkRequest networkRequest;
    QByteArray body;

    QUrl url() const { return networkRequest.url(); }
};

} // namespace kestrix
