#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace kestrix {

// One member of a plug-in package as its directory lists it, before anything is written.
struct PluginArchiveEntry {
    enum class Kind { file, directory, link, other };

    QString name; // as the package spells it
    Kind kind = Kind::file;
    std::optional<qint64> declaredSize; // none when the package does not state it
};

// The limits of one unpacking.
struct PluginArchiveLimits {
    static constexpr qint64 kMaxUnpackedBytes = 4294967296;
    static constexpr int kMaxEntries = 100000;
    // What a tar stream may hold beyond its files: a 1 KiB header (and padding) per entry plus the end blocks.
    static constexpr qint64 kTarOverheadBytes = (qint64(kMaxEntries) + 2) * 1024;

    qint64 maxUnpackedBytes = kMaxUnpackedBytes;
};

// The entry's name as a path relative to the staging folder ("a/../b" → "b"), or none when it is unsafe: empty
// after normalisation, holding NUL, absolute, starting with a drive letter, or leaving the folder through "..".
std::optional<QString> normalizedPluginArchivePath(const QString &name);

// Refuses a package listing before anything is written, on its first violation: more than 100000 entries
// ("插件压缩包文件数量超过上限: 100000"), an unsafe name or any link, device or negative size
// ("插件压缩包包含不安全路径或链接"), or declared file sizes summing above the limit
// ("插件解压后大小超过上限: <limit> 字节"). Throws WorkstationPluginManagerException.
void validateRemoteArchive(const QList<PluginArchiveEntry> &entries, qint64 maxUnpackedBytes);

} // namespace kestrix
