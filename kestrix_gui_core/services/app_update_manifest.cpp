/*
 * Turns the decoded JSON object of an update manifest into an AppUpdateManifest and picks the
 * package for a platform and architecture. Platforms come from either of two layouts and end in
 * one list of channels, each with a direct package, variants by architecture, or both. Malformed
 * versions, packages and build numbers throw FormatException and reject the whole manifest, while
 * unusable notes and dates are left out. After the parse, a caller gets a channel from platform()
 * and its package from resolveForArch().
 */
#include "kestrix_gui_core/services/app_update_manifest.h"

#include "kestrix_gui_core/models/ota_version.h"
#include "kestrix_gui_core/utils/arch_key.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QRegularExpression>

namespace kestrix {

namespace {

// A key with a null value counts as absent, so "size": null is treated like a manifest without a
// size.
bool isPresent(const OrderedVariantMap &json, const QString &key)
{
    return json.contains(key) && json.value(key).isValid() && !json.value(key).isNull();
}

bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

// Only the 64-bit integer type counts; a number held as a double, such as 2.0, is not an integer
// here.
bool isInteger(const QVariant &value)
{
    return value.typeId() == QMetaType::LongLong;
}

bool isObject(const QVariant &value)
{
    return value.typeId() == qMetaTypeId<OrderedVariantMap>();
}

// Accepts a number or its decimal text: 2005 and " 2005 " both give 2005. Text such as "12a", text
// beyond the 64-bit range, and values of other types give nothing; the caller decides whether that
// is an error.
std::optional<qint64> integerOf(const QVariant &value)
{
    if (isInteger(value)) {
        return value.toLongLong();
    }
    if (isText(value)) {
        bool ok = false;
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        if (ok) {
            return number;
        }
    }
    return std::nullopt;
}

bool isHttpsWithHost(const QUrl &url)
{
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// "1.4.0+2" → ("1.4.0", 2); a "+" at either end does not split.
std::pair<QString, std::optional<qint64>> splitVersion(const QString &text)
{
    const QString trimmed = text.trimmed();
    const qsizetype plus = trimmed.lastIndexOf(QLatin1Char('+'));
    // Covers no "+" at all (-1), a leading one (0) and a trailing one. The text then stays whole,
    // so "1.4.0+" reaches the version parser with its plus sign.
    if (plus <= 0 || plus == trimmed.size() - 1) {
        return {trimmed, std::nullopt};
    }
    bool ok = false;
    const qint64 build = trimmed.mid(plus + 1).toLongLong(&ok);
    // Once the text is split, the suffix has to be a non-negative number: "1.4.0+x" is an error,
    // not a version without a build number.
    if (!ok || build < 0) {
        throw FormatException(QStringLiteral("更新清单 version 中的 build number 无效"));
    }
    return {trimmed.left(plus), build};
}

std::optional<QString> platformFromArch(const QString &text)
{
    const QString arch = text.trimmed().toLower();
    // The needles are matched as substrings and the first rule that fits wins, so "darwin_arm64"
    // gives "macos" and a bare "x86_64" gives nothing. Shortening "windows" to "win" would catch
    // "darwin" before its own rule is reached.
    const QList<std::pair<QStringList, QString>> rules{
        {{QStringLiteral("windows")}, QStringLiteral("windows")},
        {{QStringLiteral("linux")}, QStringLiteral("linux")},
        {{QStringLiteral("macos"), QStringLiteral("darwin"), QStringLiteral("osx")}, QStringLiteral("macos")},
        {{QStringLiteral("android")}, QStringLiteral("android")},
        {{QStringLiteral("ios")}, QStringLiteral("ios")},
    };
    for (const auto &[needles, platform] : rules) {
        for (const QString &needle : needles) {
            if (arch.contains(needle)) {
                return platform;
            }
        }
    }
    return std::nullopt;
}

// Keeps each key once: a repeated key replaces the channel but stays at its first position, so the
// list keeps the order of first appearance.
void putPlatform(QList<std::pair<QString, PlatformUpdateChannel>> &platforms, const QString &key,
                 PlatformUpdateChannel channel)
{
    for (auto &entry : platforms) {
        if (entry.first == key) {
            entry.second = std::move(channel);
            return;
        }
    }
    platforms.append({key, std::move(channel)});
}

QList<std::pair<QString, PlatformUpdateChannel>> parsePlatforms(const OrderedVariantMap &json)
{
    QList<std::pair<QString, PlatformUpdateChannel>> platforms;
    const QVariant declared = json.value(QStringLiteral("platforms"));
    // A "platforms" object takes precedence and "components" is then not looked at; a missing
    // value or one of another type falls through to the component list.
    if (isObject(declared)) {
        const auto channels = declared.value<OrderedVariantMap>();
        for (const auto &[key, value] : channels) {
            if (!isObject(value)) {
                throw FormatException(QStringLiteral("平台 ") + key + QStringLiteral(" 的更新信息格式错误"));
            }
            putPlatform(platforms, key, PlatformUpdateChannel::fromJson(value.value<OrderedVariantMap>()));
        }
        if (platforms.isEmpty()) {
            throw FormatException(QStringLiteral("更新清单 platforms 不能为空"));
        }
        return platforms;
    }
    const QVariant components = json.value(QStringLiteral("components"));
    if (components.typeId() != QMetaType::QVariantList) {
        throw FormatException(QStringLiteral("更新清单缺少 platforms/components"));
    }
    for (const QVariant &component : components.toList()) {
        if (!isObject(component)) {
            throw FormatException(QStringLiteral("更新组件格式错误"));
        }
        const auto object = component.value<OrderedVariantMap>();
        // The component's own arch wins over the manifest's common one. Since contains() is the
        // test, an arch that is present but null does not fall back to the common one.
        const QVariant arch =
            object.contains(QStringLiteral("arch")) ? object.value(QStringLiteral("arch")) : json.value(QStringLiteral("arch"));
        const auto platform = isText(arch) ? platformFromArch(arch.toString()) : std::nullopt;
        // A component for an unknown platform is skipped before its package is parsed, so a bad
        // link in it does not reject the manifest.
        if (platform) {
            putPlatform(platforms, *platform, PlatformUpdateChannel{PlatformUpdateInfo::fromJson(object), {}});
        }
    }
    if (platforms.isEmpty()) {
        throw FormatException(QStringLiteral("更新清单缺少可识别平台组件"));
    }
    return platforms;
}

// Notes are compared after trimming, so the same text listed in both releaseNotes and changelog
// appears once, at its first place.
void appendNote(QStringList &notes, const QVariant &value)
{
    if (!isText(value)) {
        return;
    }
    const QString note = value.toString().trimmed();
    if (!note.isEmpty() && !notes.contains(note)) {
        notes.append(note);
    }
}

QStringList collectReleaseNotes(const OrderedVariantMap &json)
{
    QStringList notes;
    const QVariant listed = json.value(QStringLiteral("releaseNotes"));
    if (listed.typeId() == QMetaType::QVariantList) {
        for (const QVariant &entry : listed.toList()) {
            appendNote(notes, entry);
        }
    }
    const QVariant changelog = json.value(QStringLiteral("changelog"));
    if (isObject(changelog)) {
        const auto byLanguage = changelog.value<OrderedVariantMap>();
        // Chinese comes first and English second, whatever order the manifest has; the loop adds
        // the other languages in the manifest's order. A language that is not there yields no text
        // and is ignored by appendNote.
        appendNote(notes, byLanguage.value(QStringLiteral("zh")));
        appendNote(notes, byLanguage.value(QStringLiteral("en")));
        for (const auto &[language, note] : byLanguage.entries()) {
            if (language != QLatin1String("zh") && language != QLatin1String("en")) {
                appendNote(notes, note);
            }
        }
    } else {
        appendNote(notes, changelog);
    }
    return notes;
}

// The buildNumber field wins over the version's suffix: version "1.4.0+2" with buildNumber 7 gives
// 7, and without the field it gives 2. A negative field throws, while having neither source simply
// leaves the build number empty.
std::optional<qint64> readBuildNumber(const OrderedVariantMap &json, std::optional<qint64> suffixBuild)
{
    const QString key = QStringLiteral("buildNumber");
    std::optional<qint64> build = integerOf(json.value(key));
    if (!build) {
        build = suffixBuild;
    }
    if (isPresent(json, key) && (!build || *build < 0)) {
        throw FormatException(QStringLiteral("更新清单 buildNumber 无效"));
    }
    return build;
}

// The four-number release version must restate the version and the build number: 1.3.2 with build 2005 is
// 1.3.2.5.
std::optional<QString> readReleaseVersion(const OrderedVariantMap &json, const QString &version,
                                          std::optional<qint64> build)
{
    const QString key = QStringLiteral("releaseVersion");
    if (!isPresent(json, key)) {
        return std::nullopt;
    }
    const QVariant value = json.value(key);
    if (!isText(value)) {
        throw FormatException(QStringLiteral("更新清单 releaseVersion 无效"));
    }
    const OtaVersion release = OtaVersion::parse(value.toString());
    // The fourth number fills the lower three digits of the build, hence the limit of 999:
    // 1.3.2.1005 would otherwise give 3005, the same as 1.3.3.5. Testing build before reading it
    // also refuses a release version when no build number is known.
    const bool fits = !release.isSemantic() && release.fourth() <= 999 && release.platformVersion() == version &&
                      build && static_cast<qint64>(release.patch() * 1000 + release.fourth()) == *build;
    if (!fits) {
        throw FormatException(QStringLiteral("四段发布版本与安装包版本不一致"));
    }
    return value.toString();
}

std::optional<QDateTime> readPublishedAt(const OrderedVariantMap &json)
{
    QVariant value = json.value(QStringLiteral("publishedAt"));
    // release_date is consulted only when publishedAt is missing or null. A publishedAt that is
    // not text or not an ISO date gives no date, without trying the other key.
    if (!value.isValid() || value.isNull()) {
        value = json.value(QStringLiteral("release_date"));
    }
    if (!isText(value)) {
        return std::nullopt;
    }
    const QDateTime time = QDateTime::fromString(value.toString().trimmed(), Qt::ISODateWithMs);
    return time.isValid() ? std::optional(time) : std::nullopt;
}

} // namespace

PlatformUpdateInfo PlatformUpdateInfo::fromJson(const OrderedVariantMap &json)
{
    const QVariant url = json.value(QStringLiteral("url"));
    if (!isText(url) || url.toString().trimmed().isEmpty()) {
        throw FormatException(QStringLiteral("更新链接缺失"));
    }
    const QUrl address(url.toString().trimmed(), QUrl::StrictMode);
    if (!isHttpsWithHost(address)) {
        throw FormatException(QStringLiteral("更新链接无效: ") + url.toString());
    }
    if (isPresent(json, QStringLiteral("sha256"))) {
        // The digest is trimmed and lowered before the match, so upper-case hex digits are
        // accepted too.
        static const QRegularExpression kDigest(QStringLiteral("^[0-9a-f]{64}$"));
        const QVariant digest = json.value(QStringLiteral("sha256"));
        if (!isText(digest) || !kDigest.match(digest.toString().trimmed().toLower()).hasMatch()) {
            throw FormatException(QStringLiteral("更新包 SHA256 无效"));
        }
    }
    std::optional<qint64> size;
    if (isPresent(json, QStringLiteral("size"))) {
        size = integerOf(json.value(QStringLiteral("size")));
        // Size is optional, but once given it must be a positive whole number; 0 is refused like
        // unreadable text.
        if (!size || *size <= 0) {
            throw FormatException(QStringLiteral("更新包 size 无效"));
        }
    }
    return PlatformUpdateInfo{address, size};
}

PlatformUpdateChannel PlatformUpdateChannel::fromJson(const OrderedVariantMap &json)
{
    PlatformUpdateChannel channel;
    // Tests contains() and not isPresent(), so a "url" that is null is an error here even when
    // variants follow.
    if (json.contains(QStringLiteral("url"))) {
        channel.direct = PlatformUpdateInfo::fromJson(json);
    }
    if (isPresent(json, QStringLiteral("variants"))) {
        const QVariant variants = json.value(QStringLiteral("variants"));
        if (!isObject(variants)) {
            throw FormatException(QStringLiteral("平台 variants 格式错误"));
        }
        const auto byArch = variants.value<OrderedVariantMap>();
        for (const auto &[key, value] : byArch) {
            if (!isObject(value)) {
                throw FormatException(QStringLiteral("平台变体 ") + key + QStringLiteral(" 的更新信息格式错误"));
            }
            channel.variants.append({key, PlatformUpdateInfo::fromJson(value.value<OrderedVariantMap>())});
        }
    }
    // An empty variants object is tolerated only beside a direct url; a channel that parsed
    // therefore offers at least one package.
    if (!channel.direct && channel.variants.isEmpty()) {
        throw FormatException(QStringLiteral("平台更新信息缺少 url 或 variants"));
    }
    return channel;
}

// Tries the variant of the wanted architecture, then a general variant, then the direct package.
// The result is empty when no variant fits and the channel has no direct package, so callers must
// test it.
std::optional<PlatformUpdateInfo> PlatformUpdateChannel::resolveForArch(const QString &arch) const
{
    if (variants.isEmpty()) {
        return direct;
    }
    if (const auto wanted = normalizeArchKey(arch)) {
        for (const auto &[key, info] : variants) {
            // Both sides are normalized, so differing spellings that share one normalized key
            // match; the first such variant in manifest order is returned.
            if (normalizeArchKey(key) == wanted) {
                return info;
            }
        }
    }
    // The fallback names form the outer loop, so their order decides and not the manifest's: with
    // variants "any" and then "universal", "universal" is returned. These keys have to match
    // exactly.
    for (const QString &fallback : {QStringLiteral("universal"), QStringLiteral("all"), QStringLiteral("any")}) {
        for (const auto &[key, info] : variants) {
            if (key == fallback) {
                return info;
            }
        }
    }
    return direct;
}

AppUpdateManifest AppUpdateManifest::fromJson(const OrderedVariantMap &json)
{
    const QVariant versionText = json.value(QStringLiteral("version"));
    if (!isText(versionText) || versionText.toString().trimmed().isEmpty()) {
        throw FormatException(QStringLiteral("更新清单缺少 version"));
    }
    const auto [version, suffixBuild] = splitVersion(versionText.toString());
    // The result is dropped; the call serves to reject a version that does not parse before
    // anything else is read.
    OtaVersion::parse(version);
    AppUpdateManifest manifest;
    manifest.version = version;
    manifest.platforms = parsePlatforms(json);
    manifest.releaseNotes = collectReleaseNotes(json);
    // The order matters from here: the build number needs the suffix split off above, and the
    // release version is checked against the finished build number.
    manifest.buildNumber = readBuildNumber(json, suffixBuild);
    manifest.releaseVersion = readReleaseVersion(json, version, manifest.buildNumber);
    manifest.publishedAt = readPublishedAt(json);
    return manifest;
}

// The key is compared exactly, including case. The pointer leads into this manifest's own list, so
// it holds only while the manifest lives and its platforms stay unchanged; null means the platform
// is not offered.
const PlatformUpdateChannel *AppUpdateManifest::platform(const QString &key) const
{
    for (const auto &[name, channel] : platforms) {
        if (name == key) {
            return &channel;
        }
    }
    return nullptr;
}

} // namespace kestrix
