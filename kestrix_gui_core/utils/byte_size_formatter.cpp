/*
 * Divides a byte count by 1024 until it fits its unit, then picks the number of decimals from the
 * scaled value.
 */
#include "kestrix_gui_core/utils/byte_size_formatter.h"

#include <array>

namespace kestrix {

QString formatByteSize(qint64 bytes)
{
    if (bytes < 0) {
        return QStringLiteral("未知");
    }
    static const std::array<QString, 5> units{QStringLiteral("B"), QStringLiteral("KB"), QStringLiteral("MB"),
                                              QStringLiteral("GB"), QStringLiteral("TB")};
    double value = static_cast<double>(bytes);
    std::size_t index = 0;
    while (value >= 1024 && index < units.size() - 1) {
        value /= 1024;
        ++index;
    }
    if (index == 0) {
        return QStringLiteral("%1 B").arg(bytes);
    }
    // Larger numbers get fewer decimals: 1536 scales to 1.5 and prints "1.50 KB", 10240 scales to
    // 10 and prints "10.0 KB".
    const int decimals = value >= 10 ? 1 : 2;
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', decimals), units[index]);
}

} // namespace kestrix
