#pragma once

#include "kestrix_gui_core/trajectory/velocity_constraints.h"
#include "kestrix_gui_core/utils/argument_exception.h"
#include "support/qt_test_printers.h"

#include <QString>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace kestrix::test {

// The trajectory editor's timing presets.
inline constexpr VelocityConstraints kSafePreset{0.1, 0.2, 0.5, 1.0};
inline constexpr VelocityConstraints kNormalPreset{0.3, 0.6, 0.8, 1.6};
inline constexpr VelocityConstraints kSportPreset{0.5, 1.0, 1.2, 2.4};

// A value as printed with that many decimals, to compare against a printed figure digit by digit.
inline QString printed(double value, int decimals)
{
    return QString::number(value, 'f', decimals);
}

// What an ArgumentException carries; name and value are empty for an error without a name.
struct ExpectedArgumentError {
    QString name;
    QString rule;
    QString value;
};

inline void expectArgumentError(const std::function<void()> &action, const ExpectedArgumentError &expected)
{
    try {
        action();
        ADD_FAILURE() << "no ArgumentException, expected " << expected.rule.toStdString();
    } catch (const ArgumentException &error) {
        EXPECT_EQ(error.name(), expected.name);
        EXPECT_EQ(error.rule(), expected.rule);
        EXPECT_EQ(error.value(), expected.value);
    }
}

} // namespace kestrix::test
