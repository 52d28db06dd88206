/*
 * Reads one installable package and enforces that it has exactly one source, a URL or a local
 * folder. A URL brings further duties, a well-formed digest and a positive size, while a folder
 * package may lack both. The launch entry must be an object from the start, but its content is
 * parsed last, so source errors are reported before entry errors.
 */
#include "kestrix_gui_core/models/plugins/workstation_plugin_package_info.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_values.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

namespace {

using namespace plugin_values;

// The integer 0 reads as absent, while the text "0" reads as 0. A folder package can therefore
// carry a size of 0 that came from text.
std::optional<qint64> readSize(const OrderedVariantMap &json)
{
    const QVariant value = json.value(QStringLiteral("size"));
    const std::optional<qint64> size = integerOrIntegerText(value);
    // Only a text may state zero or less and still be read; the remote rule refuses it below.
    if (value.typeId() == QMetaType::LongLong && size && *size <= 0) {
        return std::nullopt;
    }
    return size;
}

} // namespace

WorkstationPluginPackageInfo WorkstationPluginPackageInfo::fromJson(const OrderedVariantMap &json)
{
    WorkstationPluginPackageInfo package;
    const std::optional<QString> urlText = optionalString(json, QStringLiteral("url"));
    package.localDirectory = optionalString(json, QStringLiteral("localDirectory"));
    // Lower-cased before the pattern check, so digests written in either case end up equal when
    // compared.
    if (const std::optional<QString> digest = optionalString(json, QStringLiteral("sha256"))) {
        package.sha256 = digest->toLower();
    }
    const QVariant entry = json.value(QStringLiteral("entry"));
    if (!isObject(entry)) {
        throw FormatException(QStringLiteral("插件包缺少 entry"));
    }
    if (urlText) {
        const QUrl url(*urlText, QUrl::StrictMode);
        // The scheme test refuses relative addresses: "pkg.zip" is a valid QUrl but names no
        // scheme.
        if (!url.isValid() || url.scheme().isEmpty()) {
            throw FormatException(QStringLiteral("插件包下载地址无效: ") + *urlText);
        }
        package.url = url;
    }
    if (!package.url && !package.localDirectory) {
        throw FormatException(QStringLiteral("插件包必须提供 url 或 localDirectory"));
    }
    if (package.url && package.localDirectory) {
        throw FormatException(QStringLiteral("插件包不能同时提供 url 和 localDirectory"));
    }
    package.size = readSize(json);
    // For a folder package these checks are skipped, and its digest is kept without a look at its
    // form.
    if (package.url) {
        if (!package.sha256 || !sha256Pattern().match(*package.sha256).hasMatch()) {
            throw FormatException(QStringLiteral("远程插件包必须提供合法 SHA256"));
        }
        if (!package.size || *package.size <= 0) {
            throw FormatException(QStringLiteral("远程插件包必须提供合法 size"));
        }
    }
    package.entry = WorkstationPluginEntry::fromJson(entry.value<OrderedVariantMap>());
    return package;
}

} // namespace kestrix
