#include "kestrix_gui_core/utils/developer_console.h"

#include <cstdio>

namespace kestrix {

void writeDeveloperConsoleLine(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

} // namespace kestrix
