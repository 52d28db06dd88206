#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <optional>

#include <unistd.h>

namespace kestrix::testing {

// User and system time a process ("self" for this one) has used so far, in seconds; nothing when it is gone.
inline std::optional<double> processCpuSeconds(const QString &pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    // The fields after the command name, which is in parentheses and may hold blanks.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr int kUserTime = 11;
    constexpr int kSystemTime = 12;
    if (fields.size() <= kSystemTime) {
        return std::nullopt;
    }
    return double(fields.at(kUserTime).toLongLong() + fields.at(kSystemTime).toLongLong()) /
           double(sysconf(_SC_CLK_TCK));
}

} // namespace kestrix::testing
