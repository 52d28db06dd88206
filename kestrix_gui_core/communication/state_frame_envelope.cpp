/*
 * Reads a "state_frame" envelope in one forward pass over its UTF-16 text, without building a JSON
 * object. `scan` drives a cursor that takes punctuation and unescapes each string to UTF-8; the
 * "frame" value stays as bytes, while the other keys and values become texts in `members`. The
 * first thing outside the plain shape ends the scan with no result, so a partly filled envelope
 * never reaches the caller. The type is checked last, since members may come in any order.
 */
#include "kestrix_gui_core/communication/state_frame_envelope.h"

#include <QChar>

namespace kestrix {

namespace {

constexpr QLatin1StringView kFrameKey("frame");

bool isJsonSpace(char16_t unit)
{
    return unit == u' ' || unit == u'\t' || unit == u'\n' || unit == u'\r';
}

int hexDigit(char16_t unit)
{
    if (unit >= u'0' && unit <= u'9') {
        return unit - u'0';
    }
    if (unit >= u'a' && unit <= u'f') {
        return unit - u'a' + 10;
    }
    if (unit >= u'A' && unit <= u'F') {
        return unit - u'A' + 10;
    }
    return -1;
}

// Reads the envelope's tokens. Every refusal only means "not the plain shape": the caller then leaves the
// text to the JSON parser, which decides whether it is JSON at all.
class EnvelopeReader {
public:
    // Holds bare pointers into the text, so the text must outlive the reader.
    explicit EnvelopeReader(QStringView text) : _at(text.utf16()), _end(text.utf16() + text.size()) {}

    void skipSpace()
    {
        while (_at < _end && isJsonSpace(*_at)) {
            ++_at;
        }
    }

    // Moves on only when the unit matches, so a failed take leaves the cursor in place and the
    // caller can try another unit, as `scan` does with "," and then "}".
    bool take(char16_t unit)
    {
        if (_at < _end && *_at == unit) {
            ++_at;
            return true;
        }
        return false;
    }

    bool atEnd() const { return _at == _end; }

    // A string token, unescaped into UTF-8. Refuses control characters, lone surrogates, noncharacters
    // and escapes other than JSON's own: the parser is the judge of those.
    bool readString(QByteArray &utf8)
    {
        if (!take(u'"')) {
            return false;
        }
        // Every code unit takes at most three bytes, and an escape at most as many bytes as units.
        utf8.resize(3 * (_end - _at));
        // Writes go through a raw pointer with no bounds check, relying on the size reserved
        // above; the closing quote cuts the array to the bytes written. After a refusal the array
        // still has its reserved size and unfinished content, so it must not be used.
        char *out = utf8.data();
        while (_at < _end) {
            const char16_t unit = *_at++;
            // Unescaped ASCII is copied directly, which spares most characters the decode and
            // encode steps below.
            if (unit >= 0x20 && unit < 0x80 && unit != u'"' && unit != u'\\') {
                *out++ = char(unit);
                continue;
            }
            if (unit == u'"') {
                utf8.truncate(out - utf8.constData());
                return true;
            }
            char32_t code = 0;
            if (unit == u'\\') {
                if (!_readEscape(code)) {
                    return false;
                }
            } else if (!_readCharacter(unit, code)) {
                return false;
            }
            out = _putUtf8(code, out);
        }
        // The text ended before the closing quote.
        return false;
    }

private:
    bool _readEscape(char32_t &code)
    {
        if (_at == _end) {
            return false;
        }
        switch (*_at++) {
        case u'"':
            code = u'"';
            return true;
        case u'\\':
            code = u'\\';
            return true;
        case u'/':
            code = u'/';
            return true;
        case u'b':
            code = u'\b';
            return true;
        case u'f':
            code = u'\f';
            return true;
        case u'n':
            code = u'\n';
            return true;
        case u'r':
            code = u'\r';
            return true;
        case u't':
            code = u'\t';
            return true;
        case u'u':
            return _readHexUnit(code);
        default:
            return false;
        }
    }

    // Builds the value digit by digit: for 00e9 it ends as 14 * 16 + 9 = 233, which `_putUtf8`
    // writes as the bytes C3 A9.
    bool _readHexUnit(char32_t &code)
    {
        if (_end - _at < 4) {
            return false;
        }
        code = 0;
        for (int index = 0; index < 4; ++index) {
            const int digit = hexDigit(*_at++);
            if (digit < 0) {
                return false;
            }
            code = code * 16 + char32_t(digit);
        }
        // An escaped surrogate is refused even when its other half follows, so a character escaped
        // as a pair sends the whole text to the parser. Unescaped pairs are joined in
        // `_readCharacter`.
        return !QChar::isSurrogate(code) && !QChar::isNonCharacter(code);
    }

    bool _readCharacter(char16_t unit, char32_t &code)
    {
        if (unit < 0x20) {
            return false;
        }
        if (QChar::isHighSurrogate(unit)) {
            if (_at == _end || !QChar::isLowSurrogate(*_at)) {
                return false;
            }
            // Takes the low half too, so the pair's two units become one code of four UTF-8 bytes,
            // within the six reserved for them.
            code = QChar::surrogateToUcs4(unit, *_at++);
        } else if (QChar::isLowSurrogate(unit)) {
            return false;
        } else {
            code = unit;
        }
        return !QChar::isNonCharacter(code);
    }

    // Writes one to four bytes and returns the position after them; the caller must have left
    // room.
    static char *_putUtf8(char32_t code, char *out)
    {
        if (code < 0x80) {
            *out++ = char(code);
        } else if (code < 0x800) {
            *out++ = char(0xC0 | (code >> 6));
            *out++ = char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *out++ = char(0xE0 | (code >> 12));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        } else {
            *out++ = char(0xF0 | (code >> 18));
            *out++ = char(0x80 | ((code >> 12) & 0x3F));
            *out++ = char(0x80 | ((code >> 6) & 0x3F));
            *out++ = char(0x80 | (code & 0x3F));
        }
        return out;
    }

    const char16_t *_at;
    const char16_t *_end;
};

// "frame" is never stored in `members`, so its presence comes from the flag; an empty frame text
// therefore still counts as read.
bool holdsKey(const StateFrameEnvelope &envelope, bool frameRead, const QString &key)
{
    if (key == kFrameKey) {
        return frameRead;
    }
    for (const auto &[existing, value] : envelope.members) {
        if (existing == key) {
            return true;
        }
    }
    return false;
}

} // namespace

// The pointer refers into `members` and holds only while that list is unchanged; null when the key
// is absent. "frame" is not found here.
const QString *StateFrameEnvelope::member(QStringView key) const
{
    for (const auto &[name, value] : members) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

std::optional<StateFrameEnvelope> StateFrameEnvelope::scan(QStringView text)
{
    EnvelopeReader reader(text);
    // No space is skipped before the brace, so a text with leading whitespace is refused.
    if (!reader.take(u'{')) {
        return std::nullopt;
    }
    StateFrameEnvelope envelope;
    bool frameRead = false;
    QByteArray key;
    QByteArray value;
    do {
        reader.skipSpace();
        // A key is required at the start of each round, which refuses both an empty object and a
        // comma before the closing brace.
        if (!reader.readString(key)) {
            return std::nullopt;
        }
        const QString name = QString::fromUtf8(key);
        // Keys are compared after unescaping, so two spellings of one key count as a repeat. Which
        // value wins is left to the parser.
        if (holdsKey(envelope, frameRead, name)) {
            return std::nullopt;
        }
        reader.skipSpace();
        if (!reader.take(u':')) {
            return std::nullopt;
        }
        reader.skipSpace();
        if (name == kFrameKey) {
            // Unescaped straight into the envelope, so the largest member is not copied through
            // `value`.
            if (!reader.readString(envelope.frame)) {
                return std::nullopt;
            }
            frameRead = true;
        } else {
            if (!reader.readString(value)) {
                return std::nullopt;
            }
            envelope.members.append({name, QString::fromUtf8(value)});
        }
        reader.skipSpace();
    } while (reader.take(u','));
    if (!reader.take(u'}')) {
        return std::nullopt;
    }
    reader.skipSpace();
    const QString *type = envelope.member(u"type");
    // Text after the closing brace, a missing "frame" or another type refuses the envelope even
    // though its members were read.
    if (!reader.atEnd() || !frameRead || !type || *type != u"state_frame") {
        return std::nullopt;
    }
    return envelope;
}

} // namespace kestrix
