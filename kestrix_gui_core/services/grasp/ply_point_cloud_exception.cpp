/*
 * Turns a refusal's kind into a Chinese prefix before its message; a kind outside the three
 * enumerators yields the bare message.
 */
#include "kestrix_gui_core/services/grasp/ply_point_cloud_exception.h"

namespace kestrix {

QString PlyPointCloudException::description() const
{
    switch (_kind) {
    case PlyPointCloudErrorKind::format:
        return QStringLiteral("格式错误: ") + message();
    case PlyPointCloudErrorKind::structure:
        return QStringLiteral("结构错误: ") + message();
    case PlyPointCloudErrorKind::unsupported:
        return QStringLiteral("不支持: ") + message();
    }
    return message();
}

} // namespace kestrix
