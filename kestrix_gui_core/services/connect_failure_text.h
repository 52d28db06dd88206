#pragma once

#include <QString>

#include <optional>

namespace kestrix {

// The operator's text for a selection the controller refused or never acknowledged, from the reason
// and the free-text details of its "select_error" (absent details count as empty).
QString describeConnectFailure(const QString &reason, const std::optional<QString> &details);

} // namespace kestrix
