#pragma once

#include <QString>

#include <functional>

namespace kestrix {

// Where the small settings files live: the folder "kestrix_gui" under the per-user application-support
// folder. `settingsFilePath` creates the folder (with its parents) when it is missing and raises
// FileSystemException when that fails. The support folder is passed in so that tests use their own.
using SupportFolderLookup = std::function<QString()>;

QString settingsFilePath(const SupportFolderLookup &supportFolder, const QString &fileName);

} // namespace kestrix
