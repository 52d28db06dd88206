/*
 * Appends compact JSON to a QString the caller owns, so nested values all go into one buffer.
 * appendValue picks the writer by type, and the array and object writers call it again for their
 * contents, so the recursion is as deep as the nesting. Strings are scanned for units that need an
 * escape and copied in one piece when there are none. The builder uses these writers for an object
 * in call order: member opens a key, one value follows, and finish closes the object and comes
 * last.
 */
#include "kestrix_gui_core/utils/json_text_writer.h"

#include <QByteArray>
#include <QCborValue>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace kestrix::JsonTextWriter {

namespace {

constexpr char16_t kHexDigits[] = u"0123456789abcdef";

bool needsEscape(char16_t unit)
{
    // Surrogates count here even though a proper pair is written unchanged: stopping at them lets
    // appendString look at the following unit. A string with such a pair is therefore not plain to
    // isPlainText.
    return unit < 0x20 || unit == u'"' || unit == u'\\' || QChar::isSurrogate(unit);
}

void appendUnicodeEscape(QString &text, char16_t unit)
{
    const char16_t escape[] = {u'\\',
                               u'u',
                               kHexDigits[(unit >> 12) & 0xf],
                               kHexDigits[(unit >> 8) & 0xf],
                               kHexDigits[(unit >> 4) & 0xf],
                               kHexDigits[unit & 0xf]};
    text.append(reinterpret_cast<const QChar *>(escape), 6);
}

// Room for `count` more units at the end of the text, to be written through the pointer returned.
char16_t *extend(QString &text, qsizetype count)
{
    // The old length is kept as an offset, and data() is asked for only after the resize, which
    // may move the buffer. The pointer holds until the text changes again.
    const qsizetype start = text.size();
    text.resize(start + count);
    return reinterpret_cast<char16_t *>(text.data()) + start;
}

qsizetype plainPrefixLength(const char16_t *units, qsizetype size)
{
    qsizetype plain = 0;
    while (plain < size && !needsEscape(units[plain])) {
        ++plain;
    }
    return plain;
}

void appendControlEscape(QString &text, char16_t unit)
{
    switch (unit) {
    case u'"':
        text.append(QLatin1StringView("\\\""));
        return;
    case u'\\':
        text.append(QLatin1StringView("\\\\"));
        return;
    case u'\b':
        text.append(QLatin1StringView("\\b"));
        return;
    case u'\f':
        text.append(QLatin1StringView("\\f"));
        return;
    case u'\n':
        text.append(QLatin1StringView("\\n"));
        return;
    case u'\r':
        text.append(QLatin1StringView("\\r"));
        return;
    case u'\t':
        text.append(QLatin1StringView("\\t"));
        return;
    default:
        appendUnicodeEscape(text, unit);
        return;
    }
}

void appendDouble(QString &text, double number)
{
    // JSON cannot spell these; Qt writes null for them.
    if (!std::isfinite(number)) {
        text.append(QLatin1StringView("null"));
        return;
    }
    // Writes the fewest digits that read back as the same double, so 0.1 stays "0.1".
    text.append(QLatin1StringView(QByteArray::number(number, 'g', QLocale::FloatingPointShortest)));
}

void appendNumber(QString &text, const QJsonValue &value)
{
    // A QJsonValue keeps an integral number as an integer and Qt writes the two kinds differently
    // (negative zero, for one); its CBOR form tells which one it holds.
    const QCborValue number = QCborValue::fromJsonValue(value);
    // Integers skip the conversion to double, which would lose digits above 2^53: 9007199254740993
    // is written exactly.
    if (number.isInteger()) {
        appendInteger(text, number.toInteger());
    } else {
        appendDouble(text, number.toDouble());
    }
}

} // namespace

bool isPlainText(QStringView string)
{
    return plainPrefixLength(string.utf16(), string.size()) == string.size();
}

char16_t *extendText(QString &text, qsizetype count)
{
    return extend(text, count);
}

void appendInteger(QString &text, qint64 number)
{
    // Digits are produced from the magnitude as an unsigned value, which also holds the smallest qint64.
    char16_t digits[21];
    // Filled from the back, since the division yields the last digit first. A qint64 needs at most
    // 19 digits and a sign, so 21 units suffice.
    qsizetype start = sizeof(digits) / sizeof(digits[0]);
    // Unsigned subtraction wraps to the magnitude: -5 becomes 5. Negating the smallest qint64 as a
    // signed value would overflow.
    quint64 magnitude = number < 0 ? 0 - static_cast<quint64>(number) : static_cast<quint64>(number);
    // The body runs at least once so that 0 gives one digit.
    do {
        digits[--start] = static_cast<char16_t>(u'0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (number < 0) {
        digits[--start] = u'-';
    }
    text.append(reinterpret_cast<const QChar *>(digits + start), qsizetype(sizeof(digits) / sizeof(digits[0])) - start);
}

void appendString(QString &text, QStringView string)
{
    const char16_t *units = string.utf16();
    const qsizetype size = string.size();
    const qsizetype plain = plainPrefixLength(units, size);
    if (plain == size) {
        // Most wire texts (keys, identifiers, numbers as text) need no escape: one copy between the quotes.
        char16_t *out = extend(text, size + 2);
        out[0] = u'"';
        std::copy_n(units, size, out + 1);
        out[size + 1] = u'"';
        return;
    }
    text.append(QLatin1Char('"'));
    // Marks the first unit not yet copied. It starts at 0 although the scan starts at the first
    // suspect unit, so the clean prefix goes out with the first run. For a"b the scan starts at 1,
    // copies a, writes the escape, sets the mark to 2 and leaves b for the copy after the loop.
    qsizetype runStart = 0;
    for (qsizetype index = plain; index < size; ++index) {
        const char16_t unit = units[index];
        if (!needsEscape(unit)) {
            continue;
        }
        if (QChar::isHighSurrogate(unit) && index + 1 < size && QChar::isLowSurrogate(units[index + 1])) {
            // A whole pair is one character outside the basic plane, written as it is.
            ++index;
            continue;
        }
        // The pending run has to be copied before the escape to keep the order; it is empty when
        // two escapes are adjacent.
        text.append(reinterpret_cast<const QChar *>(units + runStart), index - runStart);
        if (QChar::isSurrogate(unit)) {
            // A lone half of a pair has no UTF-8 form; Qt spells it as an escape.
            appendUnicodeEscape(text, unit);
        } else {
            appendControlEscape(text, unit);
        }
        runStart = index + 1;
    }
    text.append(reinterpret_cast<const QChar *>(units + runStart), size - runStart);
    text.append(QLatin1Char('"'));
}

void appendValue(QString &text, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        text.append(value.toBool() ? QLatin1StringView("true") : QLatin1StringView("false"));
        return;
    case QJsonValue::Double:
        appendNumber(text, value);
        return;
    case QJsonValue::String:
        appendString(text, value.toString());
        return;
    case QJsonValue::Array:
        appendArray(text, value.toArray());
        return;
    case QJsonValue::Object:
        appendObject(text, value.toObject());
        return;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        break;
    }
    // Undefined also ends here, so a key or comma already written is still followed by a value.
    text.append(QLatin1StringView("null"));
}

void appendObject(QString &text, const QJsonObject &object)
{
    text.append(QLatin1Char('{'));
    bool first = true;
    // QJsonObject iterates in sorted key order; JsonObjectTextBuilder is the way to keep another
    // order.
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        if (!first) {
            text.append(QLatin1Char(','));
        }
        first = false;
        appendString(text, member.key());
        text.append(QLatin1Char(':'));
        appendValue(text, member.value());
    }
    text.append(QLatin1Char('}'));
}

void appendObjectWithout(QString &text, const QJsonObject &object, std::initializer_list<QLatin1StringView> skipped)
{
    text.append(QLatin1Char('{'));
    bool first = true;
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        const QString key = member.key();
        // Only members of this object are compared; nested objects go through appendValue and keep
        // members of the same name.
        if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) {
            continue;
        }
        if (!first) {
            text.append(QLatin1Char(','));
        }
        // Cleared only once a member is really written. Dropping "a" from {"a":1,"b":2} therefore
        // gives {"b":2} without a leading comma.
        first = false;
        appendString(text, key);
        text.append(QLatin1Char(':'));
        appendValue(text, member.value());
    }
    text.append(QLatin1Char('}'));
}

void appendArray(QString &text, const QJsonArray &array)
{
    text.append(QLatin1Char('['));
    bool first = true;
    for (const QJsonValue &element : array) {
        if (!first) {
            text.append(QLatin1Char(','));
        }
        first = false;
        appendValue(text, element);
    }
    text.append(QLatin1Char(']'));
}

QString objectText(const QJsonObject &object)
{
    QString text;
    appendObject(text, object);
    return text;
}

} // namespace kestrix::JsonTextWriter

namespace kestrix {

JsonObjectTextBuilder::JsonObjectTextBuilder(qsizetype capacity)
{
    _text.reserve(capacity);
    // The brace is written at once, and member relies on it: a length of 1 means that no member
    // has been started.
    _text.append(QLatin1Char('{'));
}

// Exactly one value must be appended to the returned text before the next call, because the comma
// is decided by length alone and a missing value goes unnoticed. Repeated keys are not detected.
QString &JsonObjectTextBuilder::member(QStringView key)
{
    const bool first = _text.size() == 1;
    const qsizetype size = key.size();
    if (JsonTextWriter::isPlainText(key)) {
        // The separator, the quoted key and the colon in one step: members are written many times a second.
        char16_t *out = JsonTextWriter::extendText(_text, size + (first ? 3 : 4));
        // The room taken is the key plus two quotes and a colon, and one more for the comma. A
        // first key "id" takes 2 + 3 = 5 units, and the writes below must fill exactly that many.
        if (!first) {
            *out++ = u',';
        }
        *out++ = u'"';
        out = std::copy_n(key.utf16(), size, out);
        *out++ = u'"';
        *out = u':';
        return _text;
    }
    if (!first) {
        _text.append(QLatin1Char(','));
    }
    JsonTextWriter::appendString(_text, key);
    _text.append(QLatin1Char(':'));
    return _text;
}

JsonObjectTextBuilder &JsonObjectTextBuilder::add(QStringView key, QStringView string)
{
    // The member call runs before appendString, so the key and colon are in place when the value
    // is written.
    JsonTextWriter::appendString(member(key), string);
    return *this;
}

JsonObjectTextBuilder &JsonObjectTextBuilder::add(QStringView key, qint64 number)
{
    JsonTextWriter::appendInteger(member(key), number);
    return *this;
}

JsonObjectTextBuilder &JsonObjectTextBuilder::addValue(QStringView key, const QJsonValue &value)
{
    JsonTextWriter::appendValue(member(key), value);
    return *this;
}

QString JsonObjectTextBuilder::finish()
{
    _text.append(QLatin1Char('}'));
    // Moves the buffer out, opening brace included, so the builder must not be used afterwards.
    return std::move(_text);
}

} // namespace kestrix
