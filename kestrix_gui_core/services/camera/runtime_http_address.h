#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace kestrix {

// The address of a path on a runtime's plain HTTP service on the arm: scheme "http", the host as given, the
// runtime's port, and a path built from fixed segments and caller values. Every value enters as one
// percent-encoded segment, so "/", "?", "#" or ".." in a camera id cannot reach another path. None when the
// host does not pass the strict host check (empty, blanks, characters no host may hold) or a value is "." or "..":
// nothing may be sent.
std::optional<QUrl> runtimeHttpUri(const QString &host, int port, const QStringList &pathSegments);

// One path segment with every character outside the unreserved set percent-encoded.
QString encodedPathSegment(const QString &value);

} // namespace kestrix
