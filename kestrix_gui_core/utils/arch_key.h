#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// The one name of a processor architecture used to pick packages: the many spellings of build tools and
// stores ("amd64", "x86_64", "aarch64", "arm64-v8a", ...) become "x64", "arm64", "x86", "arm" or "universal";
// any other text comes back trimmed and lower-cased. None for a null text.
std::optional<QString> normalizeArchKey(const QString &text);

} // namespace kestrix
