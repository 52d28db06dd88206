/*
 * Reads single values from a JSON object by key. Two converters decide what counts as a number,
 * one for reals and one for integers, and the public readers build on them: the optional ones
 * return none where the required ones throw the text given by the caller. The converters differ on
 * bad text: the real one throws at once, while the integer one reports none. No state is kept
 * between calls.
 */
#include "kestrix_gui_core/models/calibration/calibration_json_rules.h"

#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace kestrix::calibration_json {

namespace {

// The number reader's own error: the runtime wrote a text where a number belongs.
[[noreturn]] void failUnparsableNumber(const QString &text)
{
    throw FormatException(QStringLiteral("Invalid double: ") + text);
}

// "NaN", "Infinity" and out-of-range texts are not numbers the runtime can mean.
std::optional<double> numberOf(const QJsonValue &value)
{
    if (value.isDouble()) {
        // A JSON number that is not finite comes back as none and does not raise the text error
        // below.
        return jsonFiniteNumber(value);
    }
    if (!value.isString()) {
        // Covers a missing key as well, since `QJsonObject::value` then returns an undefined
        // value.
        return std::nullopt;
    }
    const std::optional<double> parsed = parseNumberText(value.toString());
    if (!parsed || !std::isfinite(*parsed)) {
        failUnparsableNumber(value.toString());
    }
    return parsed;
}

// Tries the forms in turn: integer text, whole number, then a real cut toward zero, so 5.9 gives 5
// and -5.9 gives -5. A text such as "5.9" does not reach the cutting step, because texts are left
// to the integer parser alone.
std::optional<qint64> integerOf(const QJsonValue &value)
{
    if (value.isString()) {
        return parseIntegerText(value.toString());
    }
    if (const std::optional<qint64> whole = jsonInteger(value)) {
        return whole;
    }
    const std::optional<double> real = jsonFiniteNumber(value);
    if (!real) {
        return std::nullopt;
    }
    const double truncated = std::trunc(*real);
    // Beyond 2^63 a real has no integer to cut to.
    if (truncated < -9.2233720368547758e18 || truncated >= 9.2233720368547758e18) {
        return std::nullopt;
    }
    // The cast is defined only in range. The lower bound -2^63 fits a `qint64` and is let through,
    // while 2^63 does not fit and was refused above.
    return static_cast<qint64>(truncated);
}

// Either returns a full matrix of `size` rows with `size` numbers each or throws; it does not
// return none. `parseMatrix3x3` depends on that.
std::optional<Matrix> squareMatrix(const QJsonValue &value, qsizetype size, const QString &key)
{
    // One `arg` call replaces both `%1` markers, so size 3 gives "3x3". It binds to the literal
    // only, which leaves the key text untouched.
    const QString shapeText = key + QStringLiteral(" 必须是 %1x%1").arg(size);
    if (!value.isArray() || value.toArray().size() != size) {
        throw FormatException(shapeText);
    }
    Matrix rows;
    for (const QJsonValue &row : value.toArray()) {
        if (!row.isArray() || row.toArray().size() != size) {
            throw FormatException(shapeText);
        }
        QList<double> numbers;
        for (const QJsonValue &element : row.toArray()) {
            const std::optional<double> number = numberOf(element);
            // Reached for elements such as null, a boolean or a nested list. A text that is not a
            // number has already thrown its own error inside `numberOf`.
            if (!number) {
                throw FormatException(key + QStringLiteral(" 数值非法"));
            }
            numbers.append(*number);
        }
        rows.append(numbers);
    }
    return rows;
}

} // namespace

QString requireString(const QJsonObject &json, const QString &key, const QString &missingText)
{
    std::optional<QString> text = optionalString(json, key);
    if (!text) {
        throw FormatException(missingText);
    }
    return *std::move(text);
}

// A missing key, another type and a blank text are all the same to the caller, which is why
// `requireString` has a single message for them.
std::optional<QString> optionalString(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (!value.isString()) {
        return std::nullopt;
    }
    QString text = value.toString().trimmed();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

// Optional refers to the key, not to its content: a text that is not a finite number throws even
// here.
std::optional<double> optionalDouble(const QJsonObject &json, const QString &key)
{
    return numberOf(json.value(key));
}

double requireDouble(const QJsonObject &json, const QString &key, const QString &missingText)
{
    // A malformed text therefore surfaces with the reader's error and not with `missingText`.
    const std::optional<double> number = optionalDouble(json, key);
    if (!number) {
        throw FormatException(missingText);
    }
    return *number;
}

std::optional<qint64> optionalInt(const QJsonObject &json, const QString &key)
{
    return integerOf(json.value(key));
}

// Unlike `requireDouble`, an unreadable text ends in `missingText` here, since the integer
// converter reports it as none.
qint64 requireInt(const QJsonObject &json, const QString &key, const QString &missingText)
{
    const std::optional<qint64> number = optionalInt(json, key);
    if (!number) {
        throw FormatException(missingText);
    }
    return *number;
}

// Missing and unreadable values both give 0, so the caller cannot tell them from a real zero.
qint64 intOrZero(const QJsonObject &json, const QString &key)
{
    return optionalInt(json, key).value_or(0);
}

bool requireBool(const QJsonObject &json, const QString &key, const QString &missingText)
{
    const std::optional<bool> flag = optionalBool(json, key);
    if (!flag) {
        throw FormatException(missingText);
    }
    return *flag;
}

std::optional<bool> optionalBool(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    // No conversion takes place: the number 1 and the text "true" both count as absent.
    return value.isBool() ? std::optional<bool>(value.toBool()) : std::nullopt;
}

QStringList parseStringList(const QJsonObject &json, const QString &key)
{
    QStringList texts;
    // `toArray` gives an empty array for anything that is not a list, so the loop is skipped and
    // no error is raised. Order and duplicates are kept.
    for (const QJsonValue &element : json.value(key).toArray()) {
        const QString text = jsonTextForm(element).trimmed();
        if (!text.isEmpty()) {
            texts.append(text);
        }
    }
    return texts;
}

QList<double> parseDoubleList(const QJsonObject &json, const QString &key)
{
    QList<double> numbers;
    for (const QJsonValue &element : json.value(key).toArray()) {
        // Sorts out other element types first, while a text that is not a number still fails
        // inside `numberOf` with that function's message.
        if (!element.isDouble() && !element.isString()) {
            throw FormatException(QStringLiteral("distCoeffs 格式错误"));
        }
        const std::optional<double> number = numberOf(element);
        if (!number) {
            throw FormatException(QStringLiteral("distCoeffs 格式错误"));
        }
        numbers.append(*number);
    }
    return numbers;
}

std::optional<IsoDateTime> optionalDateTime(const QJsonObject &json, const QString &key)
{
    const std::optional<QString> text = optionalString(json, key);
    // A text that is no date is treated like a missing one and raises no error.
    return text ? readIsoDateTime(*text) : std::nullopt;
}

Matrix parseMatrix3x3(const QJsonObject &json, const QString &key)
{
    // Dereferencing needs no check, because `squareMatrix` throws on every failure. A missing key
    // fails there as a wrong shape.
    return *squareMatrix(json.value(key), 3, key);
}

std::optional<Matrix> optionalMatrix4x4(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    // Only a missing key or null means no matrix; any other value, even an empty list, must have
    // the full shape or it throws.
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    return squareMatrix(value, 4, key);
}

} // namespace kestrix::calibration_json
