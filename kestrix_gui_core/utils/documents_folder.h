#pragma once

#include <QString>

namespace kestrix {

// The per-user documents folder, where files the operator exports land. Throws FileSystemException when the
// platform does not name one.
QString documentsFolder();

} // namespace kestrix
