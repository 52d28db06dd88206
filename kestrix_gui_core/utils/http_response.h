#pragma once

#include "kestrix_gui_core/utils/http_request.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

namespace kestrix {

// A buffered HTTP response as returned by the size-limited HTTP routines. Status codes and body formats are the
// caller's business: a 404 arrives here like a 200. A plain value owned by its caller.
struct HttpResponse {
    QByteArray body;
    int statusCode = 0;
    // Header names in lower case; a header sent more than once has its values joined by ", ".
    QMap<QByteArray, QByteArray> headers;
    bool isRedirect = false;
    bool persistentConnection = true;
    QString reasonPhrase;
    // The request as the caller built it.
    HttpRequest request;

    // The value of a header, whatever the case of its name; empty when absent.
    QByteArray header(QByteArrayView name) const;
};

} // namespace kestrix
