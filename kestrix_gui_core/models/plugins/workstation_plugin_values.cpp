/*
 * Supplies the type tests, text readers and patterns on which the plug-in parsers build. Lookups
 * treat a value of the wrong kind as absent, and the required reader turns that absence into an
 * exception. Type tests compare exact variant type ids, so code that builds JSON maps must store
 * those same types. The patterns are static locals, built on first use and then shared by
 * reference.
 */
#include "kestrix_gui_core/models/plugins/workstation_plugin_values.h"

#include "kestrix_gui_core/utils/iso_date_time.h"
#include "kestrix_gui_core/utils/json_value_helpers.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix::plugin_values {

namespace {

// Character classes are spelled out: \d would also take digits of other scripts.
const QRegularExpression &semanticVersionPattern()
{
    // Groups 1 to 3 hold the three numbers and are read by isSemanticVersion, so a new group must
    // not be put before them. "1.2.3-rc.1+5" matches with 1, 2 and 3.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^([0-9]+)\.([0-9]+)\.([0-9]+)(-[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?(\+[0-9A-Za-z-]+(\.[0-9A-Za-z-]+)*)?$)"));
    return pattern;
}

// The pattern limits the characters but not the length. 18446744073709551615 still fits; one more
// overflows and leaves ok false.
bool fitsSixtyFourBits(const QString &digits)
{
    bool ok = false;
    digits.toULongLong(&ok, 10);
    return ok;
}

} // namespace

const QRegularExpression &pluginIdPattern()
{
    // One leading letter or digit plus up to 63 more characters gives 1 to 64. An id cannot start
    // with a dot, so "." and ".." are refused.
    static const QRegularExpression pattern(QStringLiteral("^[a-z0-9][a-z0-9._-]{0,63}$"));
    return pattern;
}

const QRegularExpression &sha256Pattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-fA-F]{64}$"));
    return pattern;
}

const QRegularExpression &environmentKeyPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern;
}

bool isPluginId(const QString &text)
{
    return pluginIdPattern().match(text).hasMatch();
}

bool isSemanticVersion(const QString &text)
{
    const QRegularExpressionMatch match = semanticVersionPattern().match(text);
    return match.hasMatch() && fitsSixtyFourBits(match.captured(1)) && fitsSixtyFourBits(match.captured(2)) &&
           fitsSixtyFourBits(match.captured(3));
}

bool isObject(const QVariant &value)
{
    // The ids must be equal, so a QVariantMap does not count as an object even though it also
    // holds keys and values.
    return value.typeId() == qMetaTypeId<OrderedVariantMap>();
}

bool isList(const QVariant &value)
{
    return value.typeId() == QMetaType::QVariantList;
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

bool isMissing(const OrderedVariantMap &json, const QString &key)
{
    // find gives a null pointer for an absent key, and JSON null is an invalid variant; both end
    // up here as missing.
    const QVariant *value = json.find(key);
    return !value || !value->isValid();
}

// Absent, non-text and blank values all give nullopt, so callers that must tell a wrong type from
// a missing value have to test it themselves.
std::optional<QString> optionalString(const OrderedVariantMap &json, const QString &key)
{
    const QVariant *value = json.find(key);
    if (!value || !isText(*value)) {
        return std::nullopt;
    }
    const QString text = value->toString().trimmed();
    return text.isEmpty() ? std::nullopt : std::optional(text);
}

// key is what is looked up and keyName is what the message shows, so a nested "command" can be
// reported as "entry.command".
QString requireString(const OrderedVariantMap &json, const QString &key, const QString &keyName)
{
    if (std::optional<QString> text = optionalString(json, key)) {
        return *text;
    }
    throw FormatException(keyName + QStringLiteral(" 缺失"));
}

std::optional<qint64> parseDateTime(const OrderedVariantMap &json, const QString &key)
{
    const std::optional<QString> text = optionalString(json, key);
    return text ? parseIsoDateTime(*text) : std::nullopt;
}

// A number is taken from a LongLong variant alone; an int or double variant gives nullopt, even
// when its value is whole.
std::optional<qint64> integerOrIntegerText(const QVariant &value)
{
    if (value.typeId() == QMetaType::LongLong) {
        return value.toLongLong();
    }
    if (isText(value)) {
        return parseIntegerText(value.toString());
    }
    return std::nullopt;
}

void throwTypeError(const QString &key)
{
    throw FormatException(key + QStringLiteral(" 类型错误"));
}

} // namespace kestrix::plugin_values
