// The header half of PlyPointCloudLoader: finding "end_header" and reading the element and property lines.
#include "kestrix_gui_core/services/grasp/ply_point_cloud_loader.h"

#include "kestrix_gui_core/services/grasp/ply_point_cloud_messages.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <optional>

namespace kestrix {

namespace {

using namespace ply_messages;

// Only these two endings close the header. A lone carriage return after "end_header" does not,
// although splitLines accepts one between lines.
constexpr QByteArrayView kLineFeedTerminator("end_header\n");
constexpr QByteArrayView kCarriageReturnTerminator("end_header\r\n");

// Space and the codes 9 to 13, whatever the locale.
bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Narrows the view from both ends without copying; text made only of blanks comes back empty.
QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && isBlank(text.front())) {
        text = text.sliced(1);
    }
    while (!text.isEmpty() && isBlank(text.back())) {
        text.chop(1);
    }
    return text;
}

// The header's lines, broken at a line feed, a carriage return and line feed, or a lone carriage return.
QList<QByteArrayView> splitLines(QByteArrayView text)
{
    QList<QByteArrayView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') {
            continue;
        }
        lines.append(text.sliced(start, i - start));
        // Counts the pair as one break; otherwise every such line would be followed by an empty
        // one.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        }
        start = i + 1;
    }
    // Text after the last break is still a line, while a final break adds no empty one: "a\r\nb"
    // and "a\r\nb\n" both give "a" and "b".
    if (start < text.size()) {
        lines.append(text.sliced(start));
    }
    return lines;
}

// Tokens of a trimmed line, separated by runs of white space.
QList<QByteArrayView> splitTokens(QByteArrayView line)
{
    QList<QByteArrayView> tokens;
    qsizetype i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) {
            ++i;
        }
        const qsizetype start = i;
        while (i < line.size() && !isBlank(line[i])) {
            ++i;
        }
        // The token is empty only when blanks ran to the end of the line.
        if (i > start) {
            tokens.append(line.sliced(start, i - start));
        }
    }
    return tokens;
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Larger than either base, so parseCount refuses a foreign character by the same test that
    // refuses 'a' in a decimal number.
    return 99;
}

// A decimal integer with an optional sign, or a hexadecimal one after "0x"; nothing when it is anything else
// or does not fit 64 bits.
std::optional<qint64> parseCount(QByteArrayView token)
{
    bool negative = false;
    if (!token.isEmpty() && (token.front() == '+' || token.front() == '-')) {
        negative = token.front() == '-';
        token = token.sliced(1);
    }
    int base = 10;
    // The size test asks for something after the prefix: "0x10" gives 16, while "0x" alone stays
    // decimal and is refused at the 'x'.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        base = 16;
        token = token.sliced(2);
    }
    if (token.isEmpty()) {
        return std::nullopt;
    }
    quint64 magnitude = 0;
    // 2^63, one more than the largest qint64, because that is the magnitude of the smallest one.
    constexpr quint64 limit = quint64(std::numeric_limits<qint64>::max()) + 1;
    for (const char c : token) {
        const int digit = digitValue(c);
        // Dividing the limit keeps the next multiplication from passing it or wrapping. In
        // decimal, 922337203685477580 may still take an 8, which reaches 2^63 exactly, but not a
        // 9.
        if (digit >= base || magnitude > (limit - quint64(digit)) / quint64(base)) {
            return std::nullopt;
        }
        magnitude = magnitude * quint64(base) + quint64(digit);
    }
    // The loop lets 2^63 through for the negative case; without a minus sign it does not fit.
    if (!negative && magnitude == limit) {
        return std::nullopt;
    }
    // Negated while still unsigned, since 2^63 has no positive qint64: 0 - 2^63 wraps to 2^63,
    // which converts to the smallest qint64.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

// Latin-1 gives one character per byte; checkAscii has already run by the time a token gets here.
QString textOf(QByteArrayView token)
{
    return QString::fromLatin1(token);
}

void checkAscii(QByteArrayView header)
{
    // Plain char may be signed, so a byte from 0x80 up has to be compared as unsigned. The
    // reported position counts from 0 at the first byte.
    const auto found = std::find_if(header.begin(), header.end(), [](char c) { return uchar(c) > 0x7F; });
    if (found != header.end()) {
        headerNotAscii.raise(QString::number(found - header.begin()));
    }
}

qsizetype findHeaderLength(QByteArrayView bytes)
{
    const qsizetype lineFeed = PlyPointCloudLoader::_indexOf(bytes, kLineFeedTerminator);
    const qsizetype carriageReturn = PlyPointCloudLoader::_indexOf(bytes, kCarriageReturnTerminator);
    qsizetype length = -1;
    // The earlier ending wins, because the binary data after the header may contain the other one
    // by chance. For "ply\nend_header\r\n" the match is at 4 and the length is 4 + 12 = 16.
    if (carriageReturn >= 0 && (lineFeed < 0 || carriageReturn < lineFeed)) {
        length = carriageReturn + kCarriageReturnTerminator.size();
    } else if (lineFeed >= 0) {
        length = lineFeed + kLineFeedTerminator.size();
    }
    // A length of -1 means no ending at all or one that ends past the header limit.
    if (length < 0 || length > PlyPointCloudLoader::kMaxHeaderBytes) {
        headerIncomplete.raise();
    }
    return length;
}

void readFormatLine(const QList<QByteArrayView> &tokens, ParsedPlyHeader &header)
{
    if (tokens.size() != 3 || tokens[2] != "1.0") {
        invalidFormatLine.raise();
    }
    // Any encoding name is kept here; fromBytes decides whether it can be read. A later format
    // line replaces an earlier one.
    header.format = textOf(tokens[1]);
}

void readElementLine(const QList<QByteArrayView> &tokens, ParsedPlyHeader &header)
{
    if (tokens.size() != 3) {
        invalidElementLine.raise();
    }
    const std::optional<qint64> count = parseCount(tokens[2]);
    if (!count || *count < 0) {
        invalidElementCount.raise();
    }
    // The upper bound also limits what the vertex reader allocates. Other elements may have a
    // count of 0 or more than 5,000,000.
    if (tokens[1] == "vertex" && (*count < 1 || *count > PlyPointCloudLoader::kMaxVertexCount)) {
        vertexCountOutOfRange.raise();
    }
    header.elements.append(PlyElement{textOf(tokens[1]), *count, {}});
}

// A property belongs to the element line last read, so the order of the header lines decides where
// it goes.
void readPropertyLine(const QList<QByteArrayView> &tokens, ParsedPlyHeader &header)
{
    if (header.elements.isEmpty()) {
        propertyBeforeElement.raise();
    }
    // Tested before the token count: a list property has five tokens and would otherwise be
    // refused as malformed instead of unsupported. This holds for every element, not only
    // "vertex".
    if (tokens.size() >= 2 && tokens[1] == "list") {
        listProperty.raise();
    }
    if (tokens.size() != 3) {
        invalidPropertyLine.raise();
    }
    PlyElement &element = header.elements.last();
    if (element.properties.size() >= PlyPointCloudLoader::kMaxPropertiesPerElement) {
        tooManyProperties.raise();
    }
    const QString type = textOf(tokens[1]);
    // Called only to refuse an unknown type; the width is looked up again when the record layout
    // is built.
    PlyPointCloudLoader::_propertyByteSize(type);
    element.properties.append(PlyProperty{textOf(tokens[2]), type});
}

qsizetype countNamed(const PlyElement &element, QStringView name)
{
    return std::count_if(element.properties.begin(), element.properties.end(),
                         [name](const PlyProperty &property) { return property.name == name; });
}

// Runs after the last line, since only then is it known that something is missing.
void checkHeaderComplete(ParsedPlyHeader &header)
{
    if (header.format.isEmpty()) {
        missingFormat.raise();
    }
    // Finds the element at any place in the header; PlyVertexRecords::read is what insists on it
    // being the first.
    const auto vertex = std::find_if(header.elements.begin(), header.elements.end(),
                                     [](const PlyElement &element) { return element.name == u"vertex"; });
    if (vertex == header.elements.end()) {
        missingVertexElement.raise();
    }
    // A repeated coordinate is refused like a missing one, as either leaves no single offset to
    // read from.
    if (countNamed(*vertex, u"x") != 1 || countNamed(*vertex, u"y") != 1 || countNamed(*vertex, u"z") != 1) {
        coordinatesNotUnique.raise();
    }
    // All three channels are needed: with only red and green the cloud counts as having no
    // colours. Their types are not looked at here.
    header.hasColors =
        countNamed(*vertex, u"red") > 0 && countNamed(*vertex, u"green") > 0 && countNamed(*vertex, u"blue") > 0;
}

} // namespace

qsizetype PlyPointCloudLoader::_indexOf(QByteArrayView bytes, QByteArrayView pattern)
{
    if (pattern.isEmpty() || bytes.size() < pattern.size()) {
        return -1;
    }
    // A match has to end within the header limit, so the search never looks past it.
    return bytes.first(std::min(bytes.size(), kMaxHeaderBytes)).indexOf(pattern);
}

int PlyPointCloudLoader::_propertyByteSize(const QString &type)
{
    // Built on the first call and only read afterwards, so parses on several threads can share it.
    // Names match exactly, including case.
    static const QHash<QString, int> widths{
        {QStringLiteral("double"), 8},  {QStringLiteral("float64"), 8}, {QStringLiteral("float"), 4},
        {QStringLiteral("float32"), 4}, {QStringLiteral("int"), 4},     {QStringLiteral("int32"), 4},
        {QStringLiteral("uint"), 4},    {QStringLiteral("uint32"), 4},  {QStringLiteral("short"), 2},
        {QStringLiteral("int16"), 2},   {QStringLiteral("ushort"), 2},  {QStringLiteral("uint16"), 2},
        {QStringLiteral("char"), 1},    {QStringLiteral("int8"), 1},    {QStringLiteral("uchar"), 1},
        {QStringLiteral("uint8"), 1},
    };
    const auto width = widths.constFind(type);
    if (width == widths.constEnd()) {
        unsupportedPropertyType.raise(type);
    }
    return *width;
}

ParsedPlyHeader PlyPointCloudLoader::_parseHeader(QByteArrayView bytes)
{
    ParsedPlyHeader header;
    header.headerLength = findHeaderLength(bytes);
    const QByteArrayView text = bytes.first(header.headerLength);
    // Has to come before the lines are read, because the steps below turn bytes into text one
    // character each.
    checkAscii(text);
    const QList<QByteArrayView> lines = splitLines(text);
    if (lines.isEmpty() || trimmed(lines.front()) != "ply") {
        missingPlyMagic.raise();
    }
    for (const QByteArrayView line : lines) {
        const QByteArrayView content = trimmed(line);
        // Skipping empty lines also guarantees a first token below: a trimmed line that is not
        // empty has at least one.
        if (content.isEmpty() || content == "ply" || content == "end_header") {
            continue;
        }
        const QList<QByteArrayView> tokens = splitTokens(content);
        // A line with any other first word, such as "comment" or "obj_info", matches no branch and
        // is ignored.
        if (tokens.front() == "format") {
            readFormatLine(tokens, header);
        } else if (tokens.front() == "element") {
            readElementLine(tokens, header);
        } else if (tokens.front() == "property") {
            readPropertyLine(tokens, header);
        }
    }
    checkHeaderComplete(header);
    return header;
}

} // namespace kestrix
