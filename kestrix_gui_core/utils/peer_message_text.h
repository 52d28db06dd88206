#pragma once

#include <QString>

namespace kestrix {

inline constexpr qsizetype kPeerMessageMaxLength = 200;

// A peer's own "message" made fit to show to the operator: control characters removed and the text cut to
// 200 characters (surrogate pairs are not split). Short clean texts come back unchanged.
QString peerMessageForOperator(const QString &message);

} // namespace kestrix
