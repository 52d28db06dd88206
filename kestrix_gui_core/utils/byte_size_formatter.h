#pragma once

#include <QString>

namespace kestrix {

// A byte count as people read it: "1023 B", "1.50 KB", "10.0 KB", at most in TB; "未知" when negative.
QString formatByteSize(qint64 bytes);

} // namespace kestrix
