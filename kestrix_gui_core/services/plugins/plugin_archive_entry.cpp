/*
 * Decides from a package's listing alone whether it may be unpacked. Each entry name is brought to
 * one slash style, collapsed textually and then tested, and the listing check combines that with
 * limits on entry kind, count and total declared size. Nothing here touches the disk, so the real
 * sizes must still be measured while unpacking.
 */
#include "kestrix_gui_core/services/plugins/plugin_archive_entry.h"

#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_exception.h"

#include <QRegularExpression>
#include <QStringList>

namespace kestrix {

namespace {

// Works on the text only, without resolving links: "a/./b//../c" becomes "a/c".
QString collapsedPosixPath(const QString &path)
{
    const bool absolute = path.startsWith(QLatin1Char('/'));
    QStringList kept;
    for (const QString &segment : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String(".")) {
            continue;
        }
        if (segment == QLatin1String("..")) {
            // A ".." removes the folder before it. With none left, a relative path keeps it so the
            // caller can see the climb ("../a"), while an absolute path drops it, as the root has
            // no parent ("/../a" becomes "/a").
            if (!kept.isEmpty() && kept.last() != QLatin1String("..")) {
                kept.removeLast();
            } else if (!absolute) {
                kept.append(segment);
            }
            continue;
        }
        kept.append(segment);
    }
    return (absolute ? QStringLiteral("/") : QString()) + kept.join(QLatin1Char('/'));
}

bool startsWithDriveLetter(const QString &path)
{
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:/"));
    return drive.match(path).hasMatch();
}

[[noreturn]] void throwUnsafe()
{
    throw WorkstationPluginManagerException(QStringLiteral("插件压缩包包含不安全路径或链接"));
}

} // namespace

std::optional<QString> normalizedPluginArchivePath(const QString &name)
{
    // A NUL would end the path early in system calls that take C strings, so the name checked and
    // the name used could differ.
    if (name.contains(QChar(u'\0'))) {
        return std::nullopt;
    }
    QString slashed = name;
    slashed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QString normalized = collapsedPosixPath(slashed);
    // Tested after collapsing, so detours are seen through: "a/../../b" is refused as "../b" and
    // "x/../C:/y" as "C:/y". A name such as "..b" merely begins with dots and passes.
    if (normalized.isEmpty() || normalized.startsWith(QLatin1Char('/')) || startsWithDriveLetter(normalized) ||
        normalized == QLatin1String("..") || normalized.startsWith(QLatin1String("../"))) {
        return std::nullopt;
    }
    return normalized;
}

void validateRemoteArchive(const QList<PluginArchiveEntry> &entries, qint64 maxUnpackedBytes)
{
    if (entries.size() > PluginArchiveLimits::kMaxEntries) {
        throw WorkstationPluginManagerException(
            QStringLiteral("插件压缩包文件数量超过上限: %1").arg(PluginArchiveLimits::kMaxEntries));
    }
    qint64 declaredTotal = 0;
    for (const PluginArchiveEntry &entry : entries) {
        // Nothing but folders and plain files is ever written: a link of any kind could point a later entry
        // outside the staging folder.
        const bool writable =
            entry.kind == PluginArchiveEntry::Kind::file || entry.kind == PluginArchiveEntry::Kind::directory;
        if (!writable || !normalizedPluginArchivePath(entry.name) || entry.declaredSize.value_or(0) < 0) {
            throwUnsafe();
        }
        if (entry.kind == PluginArchiveEntry::Kind::file) {
            // Compared before adding: a declared size near the 64-bit limit must not wrap the sum.
            const qint64 size = entry.declaredSize.value_or(0);
            // With a limit of 100 and 60 already declared, a file of 50 exceeds the remaining 40
            // and is refused. An unstated size counts as 0.
            if (size > maxUnpackedBytes - declaredTotal) {
                throw WorkstationPluginManagerException(
                    QStringLiteral("插件解压后大小超过上限: %1 字节").arg(maxUnpackedBytes));
            }
            declaredTotal += size;
        }
    }
}

} // namespace kestrix
