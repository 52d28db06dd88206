#pragma once

#include "kestrix_gui_core/services/plugins/plugin_archive_entry.h"

#include <QString>

#include <qcoro/qcorotask.h>

namespace kestrix {

// Unpacks a downloaded plug-in package (ZIP, or tar compressed with gzip) into a staging folder. The kind comes
// from the lower-cased path of the package's address, not from the file. The package is read twice, entry by
// entry, straight from the file: first its listing is checked as a whole (validateRemoteArchive) and the
// decompressed tar stream is bounded, then every entry is written through StagingFolderWriter while the bytes
// actually written are counted against the limit, whatever the package declared. No permission bit and no link
// is ever taken from the package.
//
// Failures: WorkstationPluginManagerException ("暂不支持的插件包格式", the listing's texts, "插件解压后大小超过上限",
// "插件解压后大小超过上限: <limit> 字节", "插件包读取失败: <reader text>") and FileSystemException.

// Blocking; for the worker and for the fuzz target.
void extractPluginArchiveBlocking(const QString &archivePath, const QString &lowerCaseUrlPath,
                                  const QString &stagingFolder, const PluginArchiveLimits &limits);

// Runs the unpacking on a worker of its own and completes when it has finished; its failure is rethrown here.
QCoro::Task<void> extractPluginArchive(QString archivePath, QString lowerCaseUrlPath, QString stagingFolder,
                                       PluginArchiveLimits limits);

} // namespace kestrix
