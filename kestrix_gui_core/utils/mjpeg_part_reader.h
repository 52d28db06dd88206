#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace kestrix {

// Reads the first complete part of a multipart/x-mixed-replace stream (the MJPEG streams that camera
// runtimes on the arm may serve on their frame paths), fed piece by piece as the body arrives. Real runtimes
// bend the format, so the reader accepts: a stream that starts with the first part's headers (no opening
// boundary), a boundary parameter that already starts with "--" (written as is, or with "--" before it),
// parts without Content-Length (ended by the next boundary line) and blank lines between boundary, headers and
// body. Line ends around a picture are never part of it (a JPEG starts with FF D8 and ends with FF D9). Parts with
// an empty body are passed over. A plain value owned by one reader of one reply.
//
// Failures: HttpResponseLimitException when a part (or the bytes before it) would exceed the byte limit.
class MjpegPartReader {
public:
    static constexpr qint64 kDefaultByteLimit = 33'554'432;

    // Whether a Content-Type value names a multipart/x-mixed-replace body (any case, parameters ignored).
    static bool isMultipartReplace(QByteArrayView contentType);
    // The "boundary" parameter of such a value, unquoted; none when absent or empty.
    static std::optional<QByteArray> boundaryOf(QByteArrayView contentType);

    explicit MjpegPartReader(QByteArray boundary, qint64 byteLimit = kDefaultByteLimit);

    // Takes the next piece of the body; true once the first part is complete (later pieces are ignored).
    bool feed(QByteArrayView bytes);
    bool hasPart() const { return _part.has_value(); }
    // The body of the first complete part; none until it is complete.
    const std::optional<QByteArray> &part() const { return _part; }

private:
    enum class Stage { Preamble, Headers, Body, Done };

    void _advance();
    // The next whole line from the read position, without its line end; none until its "\n" has arrived.
    std::optional<QByteArrayView> _nextLine();
    bool _isDelimiterLine(QByteArrayView line) const;
    void _readPreambleLine(QByteArrayView line);
    void _readHeaderLine(QByteArrayView line, qsizetype lineStart);
    void _enterBody(qsizetype bodyStart);
    void _readBody();
    void _collectBody(QByteArrayView bytes);
    void _completePart(QByteArray body);
    void _startNextPart();

    QList<QByteArray> _delimiters;
    qint64 _byteLimit;
    QByteArray _data;
    qsizetype _position = 0;
    Stage _stage = Stage::Preamble;
    bool _sawHeader = false;
    std::optional<qint64> _contentLength;
    qsizetype _bodyStart = 0;
    bool _bodyFound = false;
    // The body of a part with a Content-Length, once its first byte has arrived.
    bool _collectingBody = false;
    QByteArray _body;
    qsizetype _searchFrom = 0;
    std::optional<QByteArray> _part;
};

} // namespace kestrix
