#include "kestrix_gui_core/utils/gui_diagnostics_redaction.h"

#include "kestrix_gui_core/utils/ordered_variant_map.h"
#include "kestrix_gui_core/utils/secret_candidate_filter.h"

#include <QAssociativeIterable>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QSequentialIterable>

#include <cmath>

namespace kestrix {

namespace {

// The expressions follow ECMAScript rules: "\w" and "\b" are ASCII-only (PCRE's default without Unicode
// properties), but "\s" covers every Unicode space and line terminator, which PCRE's "\s" does not. These two
// fragments stand in for "\s" and for "\s" inside a character class.
const QString kSpaceChars = QStringLiteral(
    "\\t\\n\\x{0b}\\f\\r \\x{a0}\\x{1680}\\x{2000}-\\x{200a}\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}\\x{feff}");
const QString kSpace = QStringLiteral("[") + kSpaceChars + QStringLiteral("]");

QRegularExpression compiled(const QString &pattern, QRegularExpression::PatternOptions options = {})
{
    QRegularExpression expression(pattern, options);
    expression.optimize();
    return expression;
}

} // namespace

const QRegularExpression &GuiDiagnosticsRedaction::_privateKey()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral("-----BEGIN [A-Z ]*PRIVATE KEY-----[\\s\\S]*?-----END [A-Z ]*PRIVATE KEY-----"));
    return expression;
}

const QRegularExpression &GuiDiagnosticsRedaction::_urlCredentials()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral("(?<!\\w)(\\w+://)[^%1/@]+:[^%1/@]+@").arg(kSpaceChars));
    return expression;
}

const QRegularExpression &GuiDiagnosticsRedaction::_authorization()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral("\\b(Bearer|Basic)%1+[A-Za-z0-9+/_.=~%-]+").arg(kSpace),
                 QRegularExpression::CaseInsensitiveOption);
    return expression;
}

const QRegularExpression &GuiDiagnosticsRedaction::_assignment()
{
    static const QRegularExpression expression = compiled(
        QStringLiteral("(?<![\\w.-])((?:[\\w.-]*(?:secret|password|passwd|sshpass|token|authorization|credential"
                       "|api[_-]?key|private[_-]?key)[\\w.-]*)[\"']?%1*[:=]%1*)"
                       "(?:\"(?:\\\\.|[^\"\\\\])*\"|'(?:\\\\.|[^'\\\\])*'|[^%2,;&}\\]]+)")
            .arg(kSpace, kSpaceChars),
        QRegularExpression::CaseInsensitiveOption);
    return expression;
}

const QRegularExpression &GuiDiagnosticsRedaction::_sensitiveKey()
{
    static const QRegularExpression expression =
        compiled(QStringLiteral("secret|password|passwd|sshpass|authorization|credential|access[_-]?token"
                                "|refresh[_-]?token|api[_-]?key|private[_-]?key|resume[_-]?token"),
                 QRegularExpression::CaseInsensitiveOption);
    return expression;
}

QString GuiDiagnosticsRedaction::text(const QString &value)
{
    if (!mightHoldSecret(value)) {
        return value;
    }
    QString masked = value;
    masked.replace(_privateKey(), redactedText());
    masked.replace(_urlCredentials(), QStringLiteral("\\1") + redactedText() + QStringLiteral("@"));
    masked.replace(_authorization(), QStringLiteral("\\1 ") + redactedText());
    masked.replace(_assignment(), QStringLiteral("\\1") + redactedText());
    return masked;
}

QVariant GuiDiagnosticsRedaction::redact(const QVariant &value, int depth)
{
    if (depth > kMaxDepth) {
        return maxDepthText();
    }
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return value;
    case QMetaType::Double:
    case QMetaType::Float:
        return _redactFloatingPoint(value);
    case QMetaType::QString:
        return text(value.toString());
    case QMetaType::QByteArray:
        // Byte arrays carry UTF-8 text here (frames, replies), not lists of numbers.
        return text(QString::fromUtf8(value.toByteArray()));
    case QMetaType::QJsonValue:
        return redact(value.toJsonValue().toVariant(), depth);
    case QMetaType::QJsonObject:
        return redact(value.toJsonObject().toVariantMap(), depth);
    case QMetaType::QJsonArray:
        return redact(value.toJsonArray().toVariantList(), depth);
    case QMetaType::QJsonDocument:
        return redact(value.toJsonDocument().toVariant(), depth);
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<OrderedVariantMap>()) {
        return _redactOrderedMap(value.value<OrderedVariantMap>(), depth);
    }
    if (value.canConvert<QAssociativeIterable>()) {
        return _redactMap(value, depth);
    }
    if (value.canConvert<QSequentialIterable>()) {
        return _redactList(value, depth);
    }
    return text(value.canConvert<QString>() ? value.toString() : QString::fromLatin1(value.typeName()));
}

QJsonValue GuiDiagnosticsRedaction::redactJson(const QJsonValue &value, int depth)
{
    if (depth > kMaxDepth) {
        return maxDepthText();
    }
    switch (value.type()) {
    case QJsonValue::String:
        return text(value.toString());
    case QJsonValue::Array: {
        QJsonArray masked;
        for (const QJsonValue &element : value.toArray()) {
            masked.append(redactJson(element, depth + 1));
        }
        return masked;
    }
    case QJsonValue::Object: {
        // Later members win when two keys mask to the same text, as in `redact`.
        QJsonObject masked;
        const QJsonObject object = value.toObject();
        for (auto member = object.begin(); member != object.end(); ++member) {
            const QString key = member.key();
            masked.insert(text(key),
                          _isSensitiveKey(key) ? QJsonValue(redactedText()) : redactJson(member.value(), depth + 1));
        }
        return masked;
    }
    default:
        // Numbers read from JSON are finite; null and booleans pass as they are.
        return value;
    }
}

bool GuiDiagnosticsRedaction::_isSensitiveKey(const QString &key)
{
    if (!mightHoldSecret(key)) {
        return false;
    }
    return _sensitiveKey().match(key).hasMatch() || key.toLower().contains(QStringLiteral("token"));
}

QVariant GuiDiagnosticsRedaction::_redactMap(const QVariant &value, int depth)
{
    // Later entries win when two keys mask to the same text, as the insertion into the map does.
    QVariantMap masked;
    const auto entries = value.value<QAssociativeIterable>();
    for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
        const QString key = entry.key().toString();
        masked.insert(text(key), _isSensitiveKey(key) ? QVariant(redactedText()) : redact(entry.value(), depth + 1));
    }
    return masked;
}

QVariant GuiDiagnosticsRedaction::_redactOrderedMap(const OrderedVariantMap &value, int depth)
{
    // Keys keep their order; a key that masks to an earlier one keeps that place and takes the later value.
    OrderedVariantMap masked;
    for (const auto &[key, element] : value.entries()) {
        masked.insert(text(key), _isSensitiveKey(key) ? QVariant(redactedText()) : redact(element, depth + 1));
    }
    return QVariant::fromValue(masked);
}

QVariant GuiDiagnosticsRedaction::_redactList(const QVariant &value, int depth)
{
    QVariantList masked;
    for (const QVariant &element : value.value<QSequentialIterable>()) {
        masked.append(redact(element, depth + 1));
    }
    return masked;
}

QVariant GuiDiagnosticsRedaction::_redactFloatingPoint(const QVariant &value)
{
    // JSON has no spelling for these, so they travel as their usual texts.
    const double number = value.toDouble();
    if (std::isnan(number)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(number)) {
        return number > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    return value;
}

} // namespace kestrix
