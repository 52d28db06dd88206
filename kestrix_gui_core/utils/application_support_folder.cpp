/*
 * Asks Qt for the writable application data location and turns an empty answer into an exception,
 * so callers never receive an empty path; nothing is created here.
 */
#include "kestrix_gui_core/utils/application_support_folder.h"

#include "kestrix_gui_core/utils/file_system_exception.h"

#include <QStandardPaths>

namespace kestrix {

QString applicationSupportFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty()) {
        throw FileSystemException(QStringLiteral("查找应用数据文件夹"), QStringLiteral("AppDataLocation"),
                                  QStringLiteral("系统未提供应用数据文件夹"));
    }
    return folder;
}

} // namespace kestrix
