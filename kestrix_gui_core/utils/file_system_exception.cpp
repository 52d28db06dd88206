#include "kestrix_gui_core/utils/file_system_exception.h"

namespace kestrix {

FileSystemException::FileSystemException(QString operation, QString path, QString reason)
    : KestrixException(QStringLiteral("%1失败：%2（%3）").arg(operation, path, reason)),
      _operation(std::move(operation)), _path(std::move(path)), _reason(std::move(reason))
{
}

} // namespace kestrix
