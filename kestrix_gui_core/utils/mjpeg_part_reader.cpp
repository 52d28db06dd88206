/*
 * Extracts the first non-empty part from a multipart stream that arrives in pieces of any size.
 * Bytes gather in _data, where whole lines drive the preamble and header stages; when input runs
 * short, the methods return and the next feed resumes from the stored offsets. A body with an
 * announced length moves to its own buffer and later pieces go straight there, while one without
 * is cut at the next boundary line. An empty part sends the stage back to the preamble, and the
 * first non-empty one ends in Done.
 */
#include "kestrix_gui_core/utils/mjpeg_part_reader.h"

#include "kestrix_gui_core/utils/http_exceptions.h"

#include <algorithm>
#include <utility>

namespace kestrix {

namespace {

QByteArrayView withoutLineEnd(QByteArrayView line)
{
    while (!line.isEmpty() && (line.back() == '\r' || line.back() == '\n')) {
        line.chop(1);
    }
    return line;
}

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

bool isBlank(QByteArrayView line)
{
    return line.trimmed().isEmpty();
}

// Bytes from 0x80 up fail whether char is signed (negative, so not above 32) or unsigned (not
// below 127), which keeps the FF D8 of a JPEG from passing as a name.
bool isTokenCharacter(char c)
{
    return c > 32 && c < 127 && c != ':';
}

// "Name: value" with a token for a name; a JPEG body never starts like that.
bool isHeaderLine(QByteArrayView line)
{
    const qsizetype colon = line.indexOf(':');
    if (colon < 1) {
        return false;
    }
    const QByteArrayView name = line.first(colon);
    return std::all_of(name.begin(), name.end(), isTokenCharacter);
}

// An unreadable or negative length counts as none, so the part is then ended by its boundary.
std::optional<qint64> parseLength(QByteArrayView text)
{
    bool parsed = false;
    const qint64 length = text.trimmed().toLongLong(&parsed);
    if (!parsed || length < 0) {
        return std::nullopt;
    }
    return length;
}

} // namespace

bool MjpegPartReader::isMultipartReplace(QByteArrayView contentType)
{
    const qsizetype semicolon = contentType.indexOf(';');
    const QByteArrayView type = (semicolon < 0 ? contentType : contentType.first(semicolon)).trimmed();
    return type.compare("multipart/x-mixed-replace", Qt::CaseInsensitive) == 0;
}

std::optional<QByteArray> MjpegPartReader::boundaryOf(QByteArrayView contentType)
{
    const QList<QByteArray> pieces = contentType.toByteArray().split(';');
    // Piece 0 is the media type itself, so the parameters start at 1.
    for (qsizetype index = 1; index < pieces.size(); ++index) {
        const QByteArray parameter = pieces.at(index).trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "boundary") {
            continue;
        }
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.mid(1, value.size() - 2);
        }
        if (value.isEmpty()) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

MjpegPartReader::MjpegPartReader(QByteArray boundary, qint64 byteLimit) : _byteLimit(byteLimit)
{
    // A boundary of frame matches only --frame; a boundary of --frame matches both ----frame and
    // --frame.
    _delimiters.append("--" + boundary);
    if (boundary.startsWith("--")) {
        _delimiters.append(boundary);
    }
}

bool MjpegPartReader::feed(QByteArrayView bytes)
{
    if (_stage == Stage::Done || bytes.isEmpty()) {
        return hasPart();
    }
    // These pieces skip the buffer check below, because _readHeaderLine has already held the
    // announced length to the limit.
    if (_collectingBody) {
        _collectBody(bytes);
        return hasPart();
    }
    // Checked before the append. The count includes lines already read, since _data is not trimmed
    // as _position moves on.
    if (_data.size() + bytes.size() > _byteLimit) {
        throw HttpResponseLimitException(_byteLimit);
    }
    _data.append(bytes);
    _advance();
    return hasPart();
}

void MjpegPartReader::_advance()
{
    while (_stage == Stage::Preamble || _stage == Stage::Headers) {
        const qsizetype lineStart = _position;
        const std::optional<QByteArrayView> line = _nextLine();
        // An incomplete line leaves _position unmoved, so the next feed reads it again from its
        // start.
        if (!line) {
            return;
        }
        if (_stage == Stage::Preamble) {
            _readPreambleLine(*line);
        } else {
            _readHeaderLine(*line, lineStart);
        }
    }
    if (_stage == Stage::Body) {
        _readBody();
    }
}

std::optional<QByteArrayView> MjpegPartReader::_nextLine()
{
    const qsizetype end = _data.indexOf('\n', _position);
    if (end < 0) {
        return std::nullopt;
    }
    // The view points into _data and holds only until _data next changes.
    const QByteArrayView line = QByteArrayView(_data).sliced(_position, end - _position);
    _position = end + 1;
    return withoutLineEnd(line);
}

bool MjpegPartReader::_isDelimiterLine(QByteArrayView line) const
{
    const QByteArrayView trimmed = line.trimmed();
    return std::any_of(_delimiters.begin(), _delimiters.end(), [trimmed](const QByteArray &delimiter) {
        // The closing form with a trailing "--" counts like any other boundary, so reading goes on
        // after it.
        return trimmed == delimiter || trimmed == delimiter + "--";
    });
}

void MjpegPartReader::_readPreambleLine(QByteArrayView line)
{
    if (_isDelimiterLine(line)) {
        _stage = Stage::Headers;
    } else if (isHeaderLine(line)) {
        // The runtime left out the opening boundary: this line already belongs to the first part.
        _stage = Stage::Headers;
        // The line has passed isHeaderLine and is no delimiter, so the offset given here goes
        // unused.
        _readHeaderLine(line, _position);
    }
}

void MjpegPartReader::_readHeaderLine(QByteArrayView line, qsizetype lineStart)
{
    if (isBlank(line)) {
        // Blank lines before the first header are skipped; only one after a header opens the body.
        if (_sawHeader) {
            _enterBody(_position);
        }
        return;
    }
    if (_isDelimiterLine(line)) {
        return;
    }
    if (!isHeaderLine(line)) {
        // A part without headers: its body starts on this line.
        _enterBody(lineStart);
        return;
    }
    _sawHeader = true;
    const qsizetype colon = line.indexOf(':');
    if (line.first(colon).trimmed().compare("content-length", Qt::CaseInsensitive) == 0) {
        _contentLength = parseLength(line.sliced(colon + 1));
        // Refused on the announcement, before _readBody reserves that many bytes.
        if (_contentLength && *_contentLength > _byteLimit) {
            throw HttpResponseLimitException(_byteLimit);
        }
    }
}

void MjpegPartReader::_readBody()
{
    if (!_bodyFound) {
        // Blank lines a runtime leaves between the headers and the picture: a JPEG never starts with a line end.
        while (_bodyStart < _data.size() && isLineEnd(_data.at(_bodyStart))) {
            ++_bodyStart;
        }
        // Only line ends so far: _bodyFound stays false, so the skipping resumes at _bodyStart
        // with the next piece.
        if (_bodyStart == _data.size()) {
            return;
        }
        _bodyFound = true;
    }
    if (_contentLength && *_contentLength > 0) {
        // A picture of announced size is gathered in its own buffer, so that its bytes are copied once.
        _body.reserve(*_contentLength);
        _collectingBody = true;
        // headed keeps the old buffer alive while its tail is copied. _position no longer matches
        // the emptied _data, but a body of positive length ends in Done, where no further line is
        // read.
        const QByteArray headed = std::exchange(_data, QByteArray());
        _collectBody(QByteArrayView(headed).sliced(_bodyStart));
        return;
    }
    if (_contentLength) {
        _position = _bodyStart;
        _completePart(QByteArray());
        return;
    }
    // Without a length the part ends at the line break before the next boundary line.
    qsizetype longest = 0;
    qsizetype found = -1;
    for (const QByteArray &delimiter : std::as_const(_delimiters)) {
        longest = std::max(longest, delimiter.size() + 1);
        const qsizetype at = _data.indexOf("\n" + delimiter, _searchFrom);
        // The earliest match among the delimiters wins, whatever their order in the list.
        if (at >= 0 && (found < 0 || at < found)) {
            found = at;
        }
    }
    if (found < 0) {
        // Steps back far enough to catch a delimiter split between two pieces: for --frame longest
        // is 8, so the last 8 bytes are searched again. The max keeps the start from moving
        // backwards or below zero.
        _searchFrom = std::max(_searchFrom, _data.size() - longest);
        return;
    }
    // Nor does it end with one: blank lines before the boundary belong to no picture.
    qsizetype end = std::max(found, _bodyStart);
    // The line feed at found is already excluded; this drops the carriage return before it and any
    // further line ends, down to an empty body at _bodyStart.
    while (end > _bodyStart && isLineEnd(_data.at(end - 1))) {
        --end;
    }
    // Points at the boundary line itself, so that after an empty part the preamble stage reads it
    // as the opening of the next one.
    _position = found + 1;
    _completePart(_data.mid(_bodyStart, end - _bodyStart));
}

// Needs _contentLength to be set. Bytes beyond it are dropped: with 10 announced and 8 held, a
// piece of 5 adds only 2.
void MjpegPartReader::_collectBody(QByteArrayView bytes)
{
    const qsizetype missing = *_contentLength - _body.size();
    _body.append(bytes.first(std::min(missing, bytes.size())));
    if (_body.size() == *_contentLength) {
        _collectingBody = false;
        _completePart(std::exchange(_body, QByteArray()));
    }
}

void MjpegPartReader::_enterBody(qsizetype bodyStart)
{
    _stage = Stage::Body;
    _bodyStart = bodyStart;
    _bodyFound = false;
    // From the line break before the body, so that a boundary right after the headers ends an empty part.
    _searchFrom = std::max<qsizetype>(0, bodyStart - 1);
}

// An empty body calls back into _advance, so one feed can pass over several empty parts. Callers
// must therefore set _position beforehand and leave the state alone afterwards.
void MjpegPartReader::_completePart(QByteArray body)
{
    if (body.isEmpty()) {
        _startNextPart();
        _advance();
        return;
    }
    _part = std::move(body);
    _stage = Stage::Done;
    _data.clear();
}

void MjpegPartReader::_startNextPart()
{
    _stage = Stage::Preamble;
    _sawHeader = false;
    // A length left over from the empty part would otherwise govern a next part that announces
    // none. The body offsets are reset later, in _enterBody.
    _contentLength.reset();
}

} // namespace kestrix
