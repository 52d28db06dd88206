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
    text.append(QLatin1StringView(QByteArray::number(number, 'g', QLocale::FloatingPointShortest)));
}

void appendNumber(QString &text, const QJsonValue &value)
{
    // A QJsonValue keeps an integral number as an integer and Qt writes the two kinds differently
    // (negative zero, for one); its CBOR form tells which one it holds.
    const QCborValue number = QCborValue::fromJsonValue(value);
    if (number.isInteger()) {
        appendInteger(text, number.toInteger());
    } else {
        appendDouble(text, number.toDouble());
    }
}

} // namespace

void appendInteger(QString &text, qint64 number)
{
    // Digits are produced from the magnitude as an unsigned value, which also holds the smallest qint64.
    char16_t digits[21];
    qsizetype start = sizeof(digits) / sizeof(digits[0]);
    quint64 magnitude = number < 0 ? 0 - static_cast<quint64>(number) : static_cast<quint64>(number);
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
    text.append(QLatin1Char('"'));
    const char16_t *units = string.utf16();
    const qsizetype size = string.size();
    qsizetype runStart = 0;
    for (qsizetype index = 0; index < size; ++index) {
        const char16_t unit = units[index];
        if (!needsEscape(unit)) {
            continue;
        }
        if (QChar::isHighSurrogate(unit) && index + 1 < size && QChar::isLowSurrogate(units[index + 1])) {
            // A whole pair is one character outside the basic plane, written as it is.
            ++index;
            continue;
        }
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
    text.append(QLatin1StringView("null"));
}

void appendObject(QString &text, const QJsonObject &object)
{
    text.append(QLatin1Char('{'));
    bool first = true;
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
        if (std::find(skipped.begin(), skipped.end(), key) != skipped.end()) {
            continue;
        }
        if (!first) {
            text.append(QLatin1Char(','));
        }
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
    _text.append(QLatin1Char('{'));
}

QString &JsonObjectTextBuilder::member(QStringView key)
{
    if (_text.size() > 1) {
        _text.append(QLatin1Char(','));
    }
    JsonTextWriter::appendString(_text, key);
    _text.append(QLatin1Char(':'));
    return _text;
}

JsonObjectTextBuilder &JsonObjectTextBuilder::add(QStringView key, QStringView string)
{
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
    return std::move(_text);
}

} // namespace kestrix
