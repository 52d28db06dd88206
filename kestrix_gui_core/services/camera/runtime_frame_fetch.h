#pragma once

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>

class QNetworkAccessManager;

namespace kestrix {

// The limits of one frame request to a camera runtime on the arm.
struct RuntimeFrameLimits {
    std::chrono::milliseconds headerTimeout{8000};
    std::chrono::milliseconds chunkTimeout{8000};
    std::chrono::milliseconds bodyTimeout{8000};
    qint64 frameByteLimit = 33'554'432;
    // Of a reply other than 200 only this much is read: enough for any message, never a size failure.
    qint64 errorBodyLimit = 65'536;
};

// What a frame path answered: the status and, for 200, the frame; otherwise the start of the error body.
struct RuntimeFrameReply {
    int statusCode = 0;
    QByteArray body;
};

// The runtime answered 200 with a multipart/x-mixed-replace stream from which no frame could be read (no
// boundary parameter, or the stream ended before its first part was complete).
class MjpegStreamException : public FormatException {
public:
    using FormatException::FormatException;
};

// One GET of a runtime's frame path with "Cache-Control: no-cache", shared by the camera runtime clients. An
// image reply is returned byte for byte; a runtime that answers with an MJPEG stream gets its first complete
// part returned and the request closed. Failures: HttpTimeoutException, HttpResponseLimitException (frame over
// its limit), HttpTransportException, MjpegStreamException.
QCoro::Task<RuntimeFrameReply> fetchRuntimeFrame(QNetworkAccessManager &client, QUrl uri,
                                                 RuntimeFrameLimits limits = {});

} // namespace kestrix
