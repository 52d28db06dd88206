/*
 * Recovers the key order of an object held directly by a top-level JSON object, in one forward
 * walk over the UTF-8 text. Values of other members are skipped without being parsed; once the
 * wanted key and its colon are read, the same cursor stands at the value and is handed on to
 * collect the keys. A break in the form ends the walk, giving an empty list at the top level and
 * the keys gathered so far inside the object.
 */
#include "kestrix_gui_core/utils/json_key_order.h"

#include <optional>

namespace kestrix {

namespace {

// A forgiving cursor over JSON text: every step stops at the end of the text instead of failing.
class JsonCursor {
public:
    explicit JsonCursor(QByteArrayView text) : _text(text) {}

    // Tests with >= because a backslash as the last byte moves the position one past the end.
    bool atEnd() const { return _position >= _text.size(); }
    // The '\0' given at the end equals none of the characters the callers look for, so their
    // comparisons fail there without a separate check.
    char peek() const { return atEnd() ? '\0' : _text[_position]; }

    void skipBlanks()
    {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
            ++_position;
        }
    }

    // Moves past the character only on a match, so a failed call doubles as a test, as with the
    // "}" tried right after "{" for an empty object.
    bool consume(char expected)
    {
        skipBlanks();
        if (peek() != expected) {
            return false;
        }
        ++_position;
        return true;
    }

    std::optional<QString> readString()
    {
        skipBlanks();
        if (peek() != '"') {
            return std::nullopt;
        }
        const qsizetype start = _position;
        skipString();
        // Takes the bytes between the quotes: for "ab" starting at 0 the position ends at 4, so
        // the length is 4 - 0 - 2 = 2. A lone quote at the end would give -1, which sliced does
        // not accept, hence the lower bound.
        return decodeLiteral(_text.sliced(start + 1, std::max<qsizetype>(0, _position - start - 2)));
    }

    void skipValue()
    {
        skipBlanks();
        const char first = peek();
        if (first == '"') {
            skipString();
            return;
        }
        if (first == '{' || first == '[') {
            skipContainer();
            return;
        }
        // Numbers and literals run up to the next separator or closing bracket, which stays unread
        // for the caller's consume.
        while (!atEnd() && peek() != ',' && peek() != '}' && peek() != ']') {
            ++_position;
        }
    }

private:
    void skipString()
    {
        ++_position;
        while (!atEnd()) {
            const char c = _text[_position++];
            // Steps over the escaped character too, so that \" does not end the string.
            if (c == '\\') {
                ++_position;
            } else if (c == '"') {
                return;
            }
        }
    }

    void skipContainer()
    {
        // One depth serves both bracket kinds: {"a":[1]} goes 1, 2, 1, 0. Strings are skipped
        // whole, so brackets inside them do not count.
        int depth = 0;
        while (!atEnd()) {
            const char c = peek();
            if (c == '"') {
                skipString();
                continue;
            }
            ++_position;
            if (c == '{' || c == '[') {
                ++depth;
            } else if ((c == '}' || c == ']') && --depth == 0) {
                return;
            }
        }
    }

    static QString decodeLiteral(QByteArrayView raw)
    {
        const QString text = QString::fromUtf8(raw);
        if (!text.contains(QLatin1Char('\\'))) {
            return text;
        }
        QString decoded;
        decoded.reserve(text.size());
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i];
            if (c != QLatin1Char('\\') || i + 1 >= text.size()) {
                decoded.append(c);
                continue;
            }
            const QChar escape = text[++i];
            switch (escape.unicode()) {
            case 'b':
                decoded.append(QChar(0x08));
                break;
            case 'f':
                decoded.append(QChar(0x0C));
                break;
            case 'n':
                decoded.append(QChar(0x0A));
                break;
            case 'r':
                decoded.append(QChar(0x0D));
                break;
            case 't':
                decoded.append(QChar(0x09));
                break;
            case 'u':
                // Each escape yields one UTF-16 unit, so a surrogate pair spelled as two escapes
                // is joined simply by appending both. The index then passes the four hex digits.
                decoded.append(QChar(static_cast<char16_t>(text.mid(i + 1, 4).toUShort(nullptr, 16))));
                i += 4;
                break;
            default:
                // Covers the escaped quote, backslash and slash, which stand for themselves.
                decoded.append(escape);
                break;
            }
        }
        return decoded;
    }

    QByteArrayView _text;
    qsizetype _position = 0;
};

QStringList objectKeys(JsonCursor &cursor)
{
    QStringList keys;
    if (!cursor.consume('{') || cursor.consume('}')) {
        return keys;
    }
    do {
        const std::optional<QString> key = cursor.readString();
        if (!key || !cursor.consume(':')) {
            return keys;
        }
        // A key that occurs twice is listed twice.
        keys.append(*key);
        cursor.skipValue();
    } while (cursor.consume(','));
    return keys;
}

} // namespace

QStringList jsonMemberObjectKeyOrder(QByteArrayView json, const QString &member)
{
    JsonCursor cursor(json);
    if (!cursor.consume('{') || cursor.consume('}')) {
        return {};
    }
    do {
        const std::optional<QString> key = cursor.readString();
        if (!key || !cursor.consume(':')) {
            return {};
        }
        // Compares the decoded key, so an escaped spelling matches as well. The first member of
        // that name decides; a later duplicate is not reached.
        if (*key == member) {
            return objectKeys(cursor);
        }
        cursor.skipValue();
    } while (cursor.consume(','));
    return {};
}

} // namespace kestrix
