/*
 * Converts a plug-in's launch settings between JSON and a typed entry. Reading hands the same JSON
 * object to one reader per field; the first broken rule throws FormatException, so the caller gets
 * a fully checked entry or none. Absent optional members become an empty list, an empty map or
 * nullopt. Writing picks the variant types that the shared readers test for, so that a written
 * entry can be read back.
 */
#include "kestrix_gui_core/models/plugins/workstation_plugin_entry.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_values.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

namespace {

using namespace plugin_values;

constexpr int kMinStartupTimeoutSeconds = 1;
constexpr int kMaxStartupTimeoutSeconds = 300;

bool isLoopbackHealthAddress(const QUrl &url)
{
    const QString scheme = url.scheme();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    const QString host = url.host().toLower();
    const bool loopback =
        host == QLatin1String("127.0.0.1") || host == QLatin1String("localhost") || host == QLatin1String("::1");
    // An address without a port takes 80 or 443 and passes; an explicit port 0 fails the
    // comparison.
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && loopback &&
           url.port(defaultPort) > 0;
}

QUrl readHealthUrl(const OrderedVariantMap &json)
{
    const QString text = requireString(json, QStringLiteral("healthUrl"), QStringLiteral("entry.healthUrl"));
    const QUrl url(text, QUrl::StrictMode);
    if (!isLoopbackHealthAddress(url)) {
        throw FormatException(QStringLiteral("healthUrl 无效: ") + text);
    }
    return url;
}

QStringList readArgs(const OrderedVariantMap &json)
{
    const QString key = QStringLiteral("args");
    if (isMissing(json, key)) {
        return {};
    }
    const QVariant value = json.value(key);
    if (!isList(value)) {
        throw FormatException(QStringLiteral("entry.args 格式错误"));
    }
    QStringList args;
    // A non-text element is turned into an empty string so that it fails the same test as a blank
    // one. One bad element rejects the whole list instead of being dropped, which would shift the
    // arguments after it.
    for (const QVariant &element : value.toList()) {
        const QString text = isText(element) ? element.toString().trimmed() : QString();
        if (text.isEmpty()) {
            throw FormatException(QStringLiteral("entry.args 只能包含非空字符串"));
        }
        args.append(text);
    }
    return args;
}

OrderedMap<QString, QString> readEnvironment(const OrderedVariantMap &json)
{
    const QString key = QStringLiteral("environment");
    if (isMissing(json, key)) {
        return {};
    }
    const QVariant value = json.value(key);
    if (!isObject(value)) {
        throw FormatException(QStringLiteral("entry.environment 格式错误"));
    }
    OrderedMap<QString, QString> environment;
    for (const auto &[name, member] : value.value<OrderedVariantMap>()) {
        const QString trimmedName = name.trimmed();
        // The name is checked and stored trimmed, but the value is stored as written, so empty
        // values and outer spaces survive.
        if (!environmentKeyPattern().match(trimmedName).hasMatch() || !isText(member)) {
            throw FormatException(QStringLiteral("entry.environment 包含无效键值"));
        }
        environment.insert(trimmedName, member.toString());
    }
    return environment;
}

std::optional<int> readStartupTimeout(const OrderedVariantMap &json)
{
    const QString key = QStringLiteral("startupTimeoutSeconds");
    if (isMissing(json, key)) {
        return std::nullopt;
    }
    const std::optional<qint64> seconds = integerOrIntegerText(json.value(key));
    // The range is tested on the 64-bit value before the cast, so a huge number is refused rather
    // than cut down to an int. Both 1 and 300 pass; 0, 301 and unreadable values throw.
    if (!seconds || *seconds < kMinStartupTimeoutSeconds || *seconds > kMaxStartupTimeoutSeconds) {
        throw FormatException(QStringLiteral("startupTimeoutSeconds 必须在 1 到 300 之间"));
    }
    return static_cast<int>(*seconds);
}

} // namespace

// The order of the calls decides which error is reported: with no command and a bad healthUrl, the
// command is named. A workingDirectory of the wrong type reads as unset, whereas args or
// environment of the wrong type throws.
WorkstationPluginEntry WorkstationPluginEntry::fromJson(const OrderedVariantMap &json)
{
    WorkstationPluginEntry entry;
    entry.command = requireString(json, QStringLiteral("command"), QStringLiteral("entry.command"));
    entry.healthUrl = readHealthUrl(json);
    entry.args = readArgs(json);
    entry.environment = readEnvironment(json);
    entry.startupTimeoutSeconds = readStartupTimeout(json);
    entry.workingDirectory = optionalString(json, QStringLiteral("workingDirectory"));
    return entry;
}

OrderedVariantMap WorkstationPluginEntry::toJson() const
{
    // The arguments are copied into a QVariantList because isList accepts that type alone; a
    // QStringList variant would be refused on reading. An empty list is still written.
    OrderedVariantMap json{
        {QStringLiteral("command"), command},
        {QStringLiteral("args"), QVariant(QVariantList(args.cbegin(), args.cend()))},
        {QStringLiteral("healthUrl"), healthUrl.toString()},
    };
    if (workingDirectory) {
        json.insert(QStringLiteral("workingDirectory"), *workingDirectory);
    }
    if (!environment.isEmpty()) {
        OrderedVariantMap values;
        for (const auto &[name, value] : environment) {
            values.insert(name, value);
        }
        // The values are wrapped as an OrderedVariantMap, the exact type isObject tests for.
        json.insert(QStringLiteral("environment"), QVariant::fromValue(values));
    }
    if (startupTimeoutSeconds) {
        // Widened to qint64 because integerOrIntegerText takes numbers only as LongLong; a plain
        // int variant would make readStartupTimeout throw.
        json.insert(QStringLiteral("startupTimeoutSeconds"), static_cast<qint64>(*startupTimeoutSeconds));
    }
    return json;
}

} // namespace kestrix
