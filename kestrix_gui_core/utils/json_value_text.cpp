/*
 * Gives JSON values a readable text in which integers and reals look different, and reads numbers
 * back from strict decimal text. jsonValueText asks isJsonInteger how a number is held and writes
 * plain digits or goes through doubleText, whose words for NaN and the infinities are ones
 * parseNumberText accepts. numberFromValueText takes JSON numbers directly and sends only strings
 * through the parser.
 */
#include "kestrix_gui_core/utils/json_value_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QVariant>

#include <charconv>
#include <cmath>
#include <limits>

namespace kestrix {

namespace {

QString doubleText(double value)
{
    if (std::isnan(value)) {
        return QStringLiteral("NaN");
    }
    if (std::isinf(value)) {
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    }
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // A bare digit run would look like an integer, so 5.0 printed as "5" becomes "5.0". A text
    // with a point or an exponent already reads as a real.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

} // namespace

QString jsonValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // The integer branch avoids a detour through double, which would round large 64-bit
        // values.
        return isJsonInteger(value) ? QString::number(value.toInteger()) : doubleText(value.toDouble());
    case QJsonValue::String:
        // Strings come without quotes, so the string "null" and a JSON null give the same text.
        return value.toString();
    case QJsonValue::Array:
        // Numbers inside lists and objects follow Qt's compact writer rather than doubleText, so a
        // NaN in a list reads null, not NaN.
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    return QString();
}

// Tells how a number is held by the type toVariant chooses, a 64-bit integer or a double. Values
// that are not numbers are refused first.
bool isJsonInteger(const QJsonValue &value)
{
    // Qt keeps whole numbers of a parsed document as 64-bit integers; doubles built in code with a
    // whole value are held the same way, so "2" and "2.0" are not told apart.
    return value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong;
}

std::optional<double> parseNumberText(const QString &text)
{
    static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
    const QString trimmed = text.trimmed();
    if (trimmed == QStringLiteral("NaN")) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    if (trimmed == QStringLiteral("Infinity") || trimmed == QStringLiteral("+Infinity")) {
        return std::numeric_limits<double>::infinity();
    }
    if (trimmed == QStringLiteral("-Infinity")) {
        return -std::numeric_limits<double>::infinity();
    }
    // The whole trimmed text must match, so "12 mm" or "1,5" gives none rather than its leading
    // number.
    if (!decimal.match(trimmed).hasMatch()) {
        return std::nullopt;
    }
    const QByteArray latin = trimmed.toLatin1();
    const char *begin = latin.constData();
    const char *end = begin + latin.size();
    // The sign is remembered separately because the conversion starts after it; "-0" thus still
    // gives negative zero.
    const bool negative = *begin == '-';
    if (*begin == '+' || *begin == '-') {
        ++begin;
    }
    double result = 0.0;
    const auto [ptr, error] = std::from_chars(begin, end, result);
    if (ptr != end) {
        return std::nullopt;
    }
    if (error == std::errc::result_out_of_range) {
        // Either far too large (an infinity) or far too small (zero): tell them apart by the exponent.
        const int exponentAt = latin.indexOf('e') >= 0 ? latin.indexOf('e') : latin.indexOf('E');
        // Looks at the character after the exponent letter: the minus in "1e-400" selects 0, while
        // "1e400" becomes an infinity, made negative below if the text had a minus.
        const bool tiny = exponentAt >= 0 && latin.at(exponentAt + 1) == '-';
        result = tiny ? 0.0 : std::numeric_limits<double>::infinity();
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    return negative ? -result : result;
}

std::optional<qint64> parseIntegerText(const QString &text)
{
    static const QRegularExpression integer(QStringLiteral(R"(^[+-]?\d+$)"));
    const QString trimmed = text.trimmed();
    if (!integer.match(trimmed).hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const qint64 value = trimmed.toLongLong(&ok);
    // Digits beyond the 64-bit range pass the pattern but fail the conversion, and give none
    // rather than a clamped value.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> numberFromValueText(const QJsonValue &value)
{
    if (value.isDouble()) {
        // Returned without a finiteness check, so a NaN or infinity held by the value passes
        // through.
        return value.toDouble();
    }
    if (value.isString()) {
        return parseNumberText(value.toString());
    }
    // Booleans, null, lists and objects have no number form here.
    return std::nullopt;
}

} // namespace kestrix
