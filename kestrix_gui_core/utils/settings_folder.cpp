/*
 * Builds the path of a settings file and makes sure that its folder exists; the file itself is not
 * touched.
 */
#include "kestrix_gui_core/utils/settings_folder.h"

#include "kestrix_gui_core/utils/file_system_exception.h"

#include <QDir>

namespace kestrix {

namespace {

const QString kSettingsFolderName = QStringLiteral("kestrix_gui");

} // namespace

QString settingsFilePath(const SupportFolderLookup &supportFolder, const QString &fileName)
{
    const QString folder = QDir(supportFolder()).filePath(kSettingsFolderName);
    // mkpath() also returns true when the folder is already there, so repeated calls do not throw.
    if (!QDir().mkpath(folder)) {
        throw FileSystemException(QStringLiteral("创建文件夹"), folder, QStringLiteral("无法创建设置文件夹"));
    }
    return QDir(folder).filePath(fileName);
}

} // namespace kestrix
