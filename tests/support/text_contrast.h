#pragma once

#include <QQuickWindow>
#include <QStringList>

namespace kestrix::testing {

// Texts an operator cannot read: every visible, uncovered text item of the window (popups included) whose
// colour stands out from what is drawn behind it by less than `minimumRatio` (the WCAG contrast ratio of the
// text colour against the median colour of the text's area in a grab of the window). White on white is 1.
// Each entry names the text, its colour and the background found.
QStringList unreadableTexts(QQuickWindow &window, double minimumRatio = 2.0);

} // namespace kestrix::testing
