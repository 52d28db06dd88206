/*
 * Turns a QVariant into text by its stored type, with containers and JSON values handled
 * recursively. valueText() is the entry point: it sends reals to realText(), lists to listText()
 * and maps to mapText(), and the last two call it again for their items. Types without a case of
 * their own end in otherText().
 */
#include "kestrix_gui_core/utils/value_text.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

#include <charconv>
#include <cmath>

namespace kestrix {

namespace {

QString realText(double value)
{
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    char buffer[64];
    // Without a format, to_chars writes the shortest text that reads back as the same double: 5.0
    // gives "5" and gets ".0" below, while 100000.0 gives "1e+05" and stays as it is.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, static_cast<qsizetype>(result.ptr - buffer));
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString listText(const QVariantList &items)
{
    QStringList parts;
    parts.reserve(items.size());
    for (const QVariant &item : items) {
        parts.append(valueText(item));
    }
    return QLatin1Char('[') + parts.join(QStringLiteral(", ")) + QLatin1Char(']');
}

// One body serves QVariantMap, which yields its keys in sorted order, and QVariantHash, whose
// order is unspecified. Keys and texts are written without quotes or escapes.
template <typename Map> QString mapText(const Map &map)
{
    QStringList parts;
    parts.reserve(map.size());
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        parts.append(it.key() + QStringLiteral(": ") + valueText(it.value()));
    }
    return QLatin1Char('{') + parts.join(QStringLiteral(", ")) + QLatin1Char('}');
}

QString otherText(const QVariant &value)
{
    if (value.canConvert<QString>()) {
        return value.toString();
    }
    return QStringLiteral("Instance of '%1'").arg(QString::fromLatin1(value.typeName()));
}

} // namespace

QString valueText(const QVariant &value)
{
    // In Qt 6 this catches an empty variant or a null pointer, but not a null QString inside the
    // variant, which comes out as empty text.
    if (!value.isValid() || value.isNull()) {
        return QStringLiteral("null");
    }
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
        return QString::number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // Unsigned types keep their own path because the top half of the 64-bit range, such as
        // 18446744073709551615, does not fit a signed qlonglong.
        return QString::number(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        // A float is widened first, so 0.1f shows its double digits: 0.10000000149011612.
        return realText(value.toDouble());
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return listText(value.toList());
    case QMetaType::QVariantMap:
        return mapText(value.toMap());
    case QMetaType::QVariantHash:
        return mapText(value.toHash());
    case QMetaType::QJsonValue:
        // toVariant() unwraps to a plain type, so the recursion ends; JSON null becomes a null
        // pointer variant and is then written as "null".
        return valueText(value.toJsonValue().toVariant());
    case QMetaType::QJsonObject:
        return mapText(value.toJsonObject().toVariantMap());
    case QMetaType::QJsonArray:
        return listText(value.toJsonArray().toVariantList());
    case QMetaType::QJsonDocument:
        return valueText(value.toJsonDocument().toVariant());
    case QMetaType::QByteArray:
        return QString::fromUtf8(value.toByteArray());
    case QMetaType::QDateTime:
        return value.toDateTime().toString(Qt::ISODateWithMs);
    default:
        return otherText(value);
    }
}

} // namespace kestrix
