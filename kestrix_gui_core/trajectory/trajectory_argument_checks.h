#pragma once

#include <QString>

namespace kestrix {

// The checks shared by the Cartesian path records, generators and executor. Each raises
// ArgumentException naming the value, with the rule and the value's text.

// The text of a rejected real as errors show it: "0.0", "NaN", "-Infinity", "1e-13".
QString argumentValueText(double value);

// "must be finite".
void requireFiniteArgument(const QString &name, double value);

} // namespace kestrix
