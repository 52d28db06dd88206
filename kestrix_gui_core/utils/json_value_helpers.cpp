/*
 * Reads QJsonValue numbers as integers or finite reals, gives values a text form, and parses
 * strict decimal texts, answering none for whatever does not fit. The text parsers check a pattern
 * first and convert afterwards, so partly numeric texts are refused. numberFromValueText joins the
 * two halves: jsonTextForm makes the text and parseNumberText reads it, which lets the number 12
 * and the string "12" give the same result.
 */
#include "kestrix_gui_core/utils/json_value_helpers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <limits>

namespace kestrix {

std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    // A string of digits is refused here; only JSON numbers count.
    if (!value.isDouble()) {
        return std::nullopt;
    }
    // toInteger answers its default for non-whole or out-of-range numbers; two different
    // defaults tell a genuine 0 apart from a refusal.
    const qint64 first = value.toInteger(0);
    if (first != 0) {
        return first;
    }
    // For 2.5 the two calls answer 0 and 1, so the result is none; for a real 0 both answer 0.
    if (value.toInteger(1) == 0) {
        return qint64{0};
    }
    return std::nullopt;
}

std::optional<double> jsonFiniteNumber(const QJsonValue &value)
{
    if (!value.isDouble()) {
        return std::nullopt;
    }
    const double number = value.toDouble();
    // A value built in code can hold NaN or an infinity, although JSON text cannot spell them.
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

QString jsonTextForm(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        return value.toString();
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Double:
        break;
    }
    if (const auto integer = jsonInteger(value)) {
        return QString::number(*integer);
    }
    // Wrapping the number in a list lets Qt's writer choose the shortest exact form.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    // Removes the brackets: "[2.5]" has 5 bytes, and the 3 from index 1 are "2.5".
    return QString::fromUtf8(text.mid(1, text.size() - 2));
}

std::optional<double> parseNumberText(const QString &text)
{
    // At least one digit is required, so "5." and ".5" pass but "." does not. It also keeps out
    // the "inf" and "nan" spellings that from_chars would take.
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
    if (!decimal.match(trimmed).hasMatch()) {
        return std::nullopt;
    }
    const QByteArray latin = trimmed.toLatin1();
    const char *begin = latin.constData();
    const char *end = begin + latin.size();
    const bool negative = *begin == '-';
    // from_chars does not accept a leading plus, so either sign is stepped over and a minus is
    // applied to the result at the end.
    if (*begin == '+' || *begin == '-') {
        ++begin;
    }
    double result = 0.0;
    const auto [ptr, error] = std::from_chars(begin, end, result);
    if (ptr != end) {
        return std::nullopt;
    }
    // from_chars leaves the result untouched in this case, so it must be set here: "1e400" becomes
    // an infinity and "1e-400" becomes 0.
    if (error == std::errc::result_out_of_range) {
        // Either far too large (an infinity) or far too small (zero): tell them apart by the exponent.
        const int exponentAt = latin.indexOf('e') >= 0 ? latin.indexOf('e') : latin.indexOf('E');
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
    // The pattern does not limit the length, so overflow shows only in ok: "9223372036854775808"
    // gives none.
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

std::optional<double> numberFromValueText(const QJsonValue &value)
{
    // Booleans, null, lists and objects turn into texts such as "true" or "[1]", which the number
    // pattern refuses.
    return parseNumberText(jsonTextForm(value));
}

} // namespace kestrix
