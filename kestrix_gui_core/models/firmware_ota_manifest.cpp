/*
 * Checks an update manifest against the expected product and platform and turns it into an
 * immutable record. The product, channel and platform are settled first, then the one component
 * for that platform is picked, and the record is filled from both the top level and that
 * component. The first failed check throws FormatException, so no partly filled manifest gets out.
 * Release notes are the lenient part: unusable entries are skipped.
 */
#include "kestrix_gui_core/models/firmware_ota_manifest.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QRegularExpression>

namespace kestrix {

namespace {

// Allows 1 to 128 characters, the first a letter or digit. A slash cannot occur, which matters
// because packageFileName builds a file name from the version.
const QRegularExpression &releaseIdentifierPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]{0,127}$"));
    return pattern;
}

const QRegularExpression &digestPattern()
{
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    return pattern;
}

[[noreturn]] void refuse(const QString &message)
{
    throw FormatException(message);
}

// Tests the stored type, because QVariant::toString would also convert a number and let it pass as
// text.
bool isText(const QVariant &value)
{
    return value.typeId() == QMetaType::QString;
}

bool isObject(const QVariant &value)
{
    return value.typeId() == qMetaTypeId<OrderedVariantMap>();
}

// The trimmed text of a member, or empty when it is no text.
QString trimmedText(const OrderedVariantMap &json, const QString &key)
{
    const QVariant value = json.value(key);
    return isText(value) ? value.toString().trimmed() : QString();
}

// Every platform other than "rpi5" gets the second name, so the platform has to be checked against
// targetPlatforms beforehand, as fromJson does.
QString expectedComponentName(const QString &platform)
{
    return platform == QLatin1String("rpi5") ? QStringLiteral("kestrix-rpi") : QStringLiteral("kestrix-rdk-x5");
}

// Drops non-text, blank and repeated notes silently; notes are compared after trimming, so "A" and
// " A " count as one.
void appendNote(QStringList &notes, const QVariant &value)
{
    if (isText(value)) {
        const QString note = value.toString().trimmed();
        if (!note.isEmpty() && !notes.contains(note)) {
            notes.append(note);
        }
    }
}

} // namespace

const QStringList &FirmwareOtaManifest::targetPlatforms()
{
    static const QStringList platforms{QStringLiteral("rpi5"), QStringLiteral("rdk-x5")};
    return platforms;
}

FirmwareOtaManifest FirmwareOtaManifest::fromJson(const OrderedVariantMap &json, const QString &product,
                                                  const QString &platform)
{
    // Underscores become hyphens in the channel: product "a_b" requires "hardware-a-b". The
    // replacement works on a copy because replace changes the string in place.
    const QString channel = QStringLiteral("hardware-") + QString(product).replace(QLatin1Char('_'), QLatin1Char('-'));
    const QVariant productValue = json.value(QStringLiteral("product"));
    const QVariant channelValue = json.value(QStringLiteral("channel"));
    if (!isText(productValue) || productValue.toString() != product || !isText(channelValue) ||
        channelValue.toString() != channel) {
        refuse(QStringLiteral("固件产品或更新渠道不匹配"));
    }
    if (!targetPlatforms().contains(platform)) {
        refuse(QStringLiteral("不支持的 OTA 目标平台: ") + platform);
    }
    const OrderedVariantMap component = _pickComponent(json, platform);

    FirmwareOtaManifest manifest;
    manifest._product = product;
    manifest._targetPlatform = platform;
    manifest._targetVersion = trimmedText(json, QStringLiteral("version"));
    if (!releaseIdentifierPattern().match(manifest._targetVersion).hasMatch()) {
        refuse(QStringLiteral("OTA manifest 缺少合法 version"));
    }
    const QString expectedName = expectedComponentName(platform);
    manifest._componentName = trimmedText(component, QStringLiteral("name"));
    if (manifest._componentName != expectedName) {
        refuse(QStringLiteral("OTA manifest 的 ") + platform + QStringLiteral(" 组件必须命名为 ") + expectedName);
    }
    manifest._arch = trimmedText(component, QStringLiteral("arch"));
    if (manifest._arch.isEmpty()) {
        refuse(QStringLiteral("OTA manifest 缺少 arch"));
    }
    manifest._sha256 = trimmedText(component, QStringLiteral("sha256"));
    if (!digestPattern().match(manifest._sha256).hasMatch()) {
        refuse(QStringLiteral("OTA manifest 缺少合法 SHA256"));
    }
    // Upper-case digits pass the pattern, so the digest is brought to one spelling before it is
    // stored.
    manifest._sha256 = manifest._sha256.toLower();
    const QVariant size = component.value(QStringLiteral("size"));
    // The type test comes first because toLongLong would also convert text or a fraction; a size
    // of 0 is refused as well.
    if (size.typeId() != QMetaType::LongLong || size.toLongLong() <= 0) {
        refuse(QStringLiteral("OTA manifest 缺少合法 size"));
    }
    manifest._size = size.toLongLong();
    const QVariant url = component.value(QStringLiteral("url"));
    if (!isText(url) || url.toString().trimmed().isEmpty()) {
        refuse(QStringLiteral("OTA manifest 缺少 url"));
    }
    // Strict mode keeps QUrl from repairing malformed input, so such a url turns out invalid in
    // the next check. A relative url has no scheme and is refused there too.
    manifest._packageUrl = QUrl(url.toString().trimmed(), QUrl::StrictMode);
    if (!manifest._packageUrl.isValid() || manifest._packageUrl.scheme() != QLatin1String("https") ||
        manifest._packageUrl.host().isEmpty()) {
        refuse(QStringLiteral("OTA manifest url 无效: ") + url.toString());
    }
    manifest._releaseNotes =
        _parseReleaseNotes(json.value(QStringLiteral("releaseNotes")), json.value(QStringLiteral("changelog")));
    // The key is chosen by presence, not content: a blank "minBootstrapVersion" is refused even
    // when "min_bootstrap_version" holds a version.
    const QString bootstrapKey = json.contains(QStringLiteral("minBootstrapVersion"))
                                     ? QStringLiteral("minBootstrapVersion")
                                     : QStringLiteral("min_bootstrap_version");
    manifest._minBootstrapVersion = trimmedText(json, bootstrapKey);
    if (manifest._minBootstrapVersion.isEmpty()) {
        refuse(QStringLiteral("OTA manifest 缺少 minBootstrapVersion"));
    }
    return manifest;
}

// For "rpi5" and version "1.2.0" this gives "kestrix-rpi-1.2.0.tar.gz".
QString FirmwareOtaManifest::packageFileName() const
{
    return _componentName + QLatin1Char('-') + _targetVersion + QStringLiteral(".tar.gz");
}

// Returns the single component whose targetPlatform equals the platform exactly, without trimming.
// Entries for other platforms only have to be objects; their remaining members are not checked.
OrderedVariantMap FirmwareOtaManifest::_pickComponent(const OrderedVariantMap &json, const QString &platform)
{
    const QVariant components = json.value(QStringLiteral("components"));
    if (components.typeId() != QMetaType::QVariantList) {
        refuse(QStringLiteral("OTA manifest 缺少 components"));
    }
    std::optional<OrderedVariantMap> match;
    // Every element is looked at: a malformed or second entry after the match still spoils the manifest.
    for (const QVariant &element : components.toList()) {
        if (!isObject(element)) {
            refuse(QStringLiteral("OTA manifest component 格式错误"));
        }
        const auto component = element.value<OrderedVariantMap>();
        const QVariant target = component.value(QStringLiteral("targetPlatform"));
        if (!isText(target) || target.toString() != platform) {
            continue;
        }
        if (match) {
            refuse(QStringLiteral("OTA manifest 存在重复 targetPlatform: ") + platform);
        }
        match = component;
    }
    if (!match) {
        refuse(QStringLiteral("OTA manifest 缺少 ") + platform + QStringLiteral(" 组件"));
    }
    return *match;
}

// Merges both sources in a fixed order: the releaseNotes list, then the changelog's "zh", "en" and
// remaining languages in entry order. With releaseNotes ["A"] and changelog {"en": "B", "zh": "C"}
// the result is A, C, B. If neither source is usable, the list is empty.
QStringList FirmwareOtaManifest::_parseReleaseNotes(const QVariant &releaseNotes, const QVariant &changelog)
{
    QStringList notes;
    if (releaseNotes.typeId() == QMetaType::QVariantList) {
        for (const QVariant &note : releaseNotes.toList()) {
            appendNote(notes, note);
        }
    }
    if (isText(changelog) && !changelog.toString().trimmed().isEmpty()) {
        appendNote(notes, changelog);
    } else if (isObject(changelog)) {
        const auto byLanguage = changelog.value<OrderedVariantMap>();
        appendNote(notes, byLanguage.value(QStringLiteral("zh")));
        appendNote(notes, byLanguage.value(QStringLiteral("en")));
        for (const auto &[language, text] : byLanguage.entries()) {
            if (language != QLatin1String("zh") && language != QLatin1String("en")) {
                appendNote(notes, text);
            }
        }
    }
    return notes;
}

} // namespace kestrix
