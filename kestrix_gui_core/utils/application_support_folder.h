#pragma once

#include <QString>

namespace kestrix {

// The per-user application-support folder of this application (settings, logs). Throws
// FileSystemException when the platform does not name one. The folder may not exist yet.
QString applicationSupportFolder();

} // namespace kestrix
