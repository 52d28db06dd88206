/*
 * Picks the hint by precedence: a running lookup hides even a known address, and a missing or
 * blank address gives the failure text.
 */
#include "kestrix_gui_core/utils/vr_connection_hint.h"

namespace kestrix {

QString VrConnectionHint::build(bool fetching, const std::optional<QString> &ip, quint16 port)
{
    if (fetching) {
        return QStringLiteral("正在获取本机地址...");
    }
    const QString address = ip.value_or(QString()).trimmed();
    if (!address.isEmpty()) {
        return QStringLiteral("请在 VR 设备中连接至") + address + QLatin1Char(':') + QString::number(port);
    }
    return QStringLiteral("未获取到可用 IP，请检查网络后重试");
}

} // namespace kestrix
