#include "kestrix_gui_core/utils/documents_folder.h"

#include "kestrix_gui_core/utils/file_system_exception.h"

#include <QStandardPaths>

namespace kestrix {

QString documentsFolder()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty()) {
        throw FileSystemException(QStringLiteral("查找文稿文件夹"), QStringLiteral("DocumentsLocation"),
                                  QStringLiteral("系统没有提供文稿文件夹"));
    }
    return folder;
}

} // namespace kestrix
