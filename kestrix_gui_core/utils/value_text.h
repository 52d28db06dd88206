#pragma once

#include <QString>
#include <QVariant>

namespace kestrix {

// The plain text of any value as the log stores it: texts as they are, null as "null", numbers in
// decimal (reals always with a fraction or an exponent: 1.0, 0.25, 1e+21), lists as "[a, b]",
// maps as "{k: v}", JSON values by their content, anything else by its own display text.
QString valueText(const QVariant &value);

} // namespace kestrix
