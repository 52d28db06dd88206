/*
 * Turns a variant tree into JSON bytes by recursion. The public function starts with an empty
 * buffer, writeValue picks a form from the stored type, and the container writers call it again
 * for their elements. Everything is appended to that one buffer in document order, so each writer
 * must emit exactly one complete value and leave separators to the container around it.
 */
#include "kestrix_gui_core/utils/compact_json_writer.h"

#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QAssociativeIterable>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>
#include <QSequentialIterable>

#include <cmath>

namespace kestrix {

namespace {

void writeValue(QByteArray &out, const QVariant &value);

// Works on UTF-8 bytes instead of characters. That is sound because every byte of a multi-byte
// sequence is 0x80 or higher and so can't be mistaken for a quote, backslash or control character.
void writeString(QByteArray &out, const QString &text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out.append('"');
    const QByteArray utf8 = text.toUtf8();
    for (const char c : utf8) {
        // Where char is signed, bytes from 0x80 up would be negative and would fall into the
        // control-character branch below.
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            if (byte < 0x20) {
                out.append("\\u00");
                out.append(kHex[byte >> 4]);
                out.append(kHex[byte & 0x0f]);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
}

void writeReal(QByteArray &out, double number)
{
    if (!std::isfinite(number)) {
        out.append("null");
        return;
    }
    // Whole numbers lose their fraction, so 2.0 is written as 2. A float arrives here widened to
    // double, so 0.1f comes out as 0.10000000149011612.
    out.append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
}

void writeOrderedMap(QByteArray &out, const OrderedVariantMap &map)
{
    out.append('{');
    bool first = true;
    for (const auto &[key, value] : map.entries()) {
        if (!first) {
            out.append(',');
        }
        first = false;
        writeString(out, key);
        out.append(':');
        writeValue(out, value);
    }
    out.append('}');
}

void writeAssociative(QByteArray &out, const QAssociativeIterable &entries)
{
    out.append('{');
    bool first = true;
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        if (!first) {
            out.append(',');
        }
        first = false;
        // JSON member names must be strings, so other key types are converted: an integer key 7
        // becomes "7".
        writeString(out, entry.key().toString());
        out.append(':');
        writeValue(out, entry.value());
    }
    out.append('}');
}

void writeSequential(QByteArray &out, const QSequentialIterable &elements)
{
    out.append('[');
    bool first = true;
    for (const QVariant &element : elements) {
        if (!first) {
            out.append(',');
        }
        first = false;
        writeValue(out, element);
    }
    out.append(']');
}

void writeValue(QByteArray &out, const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        out.append("null");
        return;
    case QMetaType::Bool:
        out.append(value.toBool() ? "true" : "false");
        return;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        // Staying in 64-bit integers keeps values above 2^53 exact, such as 9007199254740993,
        // which a double can't hold.
        out.append(QByteArray::number(value.toLongLong()));
        return;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // Unsigned types need their own path because the upper half of the 64-bit range doesn't
        // fit a signed integer.
        out.append(QByteArray::number(value.toULongLong()));
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        writeReal(out, value.toDouble());
        return;
    case QMetaType::QString:
        writeString(out, value.toString());
        return;
    case QMetaType::QByteArray:
        // Bytes are read as UTF-8 text, and malformed sequences become replacement characters, so
        // the output stays valid UTF-8.
        writeString(out, QString::fromUtf8(value.toByteArray()));
        return;
    case QMetaType::QJsonValue:
        // Unwraps to a plain variant and dispatches again; a JSON null comes back as the Nullptr
        // case above.
        writeValue(out, value.toJsonValue().toVariant());
        return;
    case QMetaType::QJsonObject:
        out.append(QJsonDocument(value.toJsonObject()).toJson(QJsonDocument::Compact));
        return;
    case QMetaType::QJsonArray:
        out.append(QJsonDocument(value.toJsonArray()).toJson(QJsonDocument::Compact));
        return;
    default:
        break;
    }
    // This type's id is assigned at run time, so it can't be a case label. It is tested before the
    // generic containers so that its entries are written in their own order.
    if (value.metaType() == QMetaType::fromType<OrderedVariantMap>()) {
        writeOrderedMap(out, value.value<OrderedVariantMap>());
    } else if (value.canConvert<QAssociativeIterable>()) {
        writeAssociative(out, value.value<QAssociativeIterable>());
    } else if (value.canConvert<QSequentialIterable>()) {
        // Strings and byte arrays have already returned from the switch, so they are never written
        // as arrays here.
        writeSequential(out, value.value<QSequentialIterable>());
    } else {
        // The last resort is still a JSON string: the value's text if it converts, otherwise the
        // name of its type.
        writeString(out, value.canConvert<QString>() ? value.toString() : QString::fromLatin1(value.typeName()));
    }
}

} // namespace

QByteArray writeCompactJson(const QVariant &value)
{
    QByteArray out;
    writeValue(out, value);
    return out;
}

} // namespace kestrix
