/*
 * Checks that errorText turns a stored exception into two strings: by default the text to display,
 * and with ErrorTextForm::armCommandCode the string for the command path. rows() pairs each
 * exception with both expected results, and the single test makes both calls on each pair. In
 * these rows a leading "Exception: " is missing from the display text but kept in the other form.
 */
#include "kestrix_gui_core/models/error_text.h"

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace kestrix;

namespace {

struct ErrorTextRow {
    const char *name;
    std::exception_ptr error;
    QString display;
    QString armCommandCode;
};

std::vector<ErrorTextRow> rows()
{
    // One object feeds both the exception pointer and describeArmCommandException, so this row
    // ties errorText to that function's wording.
    const ArmCommandException disposed(QStringLiteral("coordinator_disposed"));
    return {
        {"arm command failure", std::make_exception_ptr(disposed), describeArmCommandException(disposed),
         QStringLiteral("coordinator_disposed")},
        {"own failure with prefix", std::make_exception_ptr(KestrixException(QStringLiteral("Exception: 保存失败"))),
         QStringLiteral("保存失败"), QStringLiteral("Exception: 保存失败")},
        {"standard failure", std::make_exception_ptr(std::runtime_error("Exception: disk full")),
         QStringLiteral("disk full"), QStringLiteral("Exception: disk full")},
        {"failure without text", std::make_exception_ptr(42), QStringLiteral("unknown error"),
         QStringLiteral("unknown_error")},
    };
}

} // namespace

// The operator reads the failure's own words; the command path keeps the reason code it raises again.
TEST(ErrorTextTest, EachFormTellsTheFailureItsCallerNeeds)
{
    for (const ErrorTextRow &row : rows()) {
        EXPECT_EQ(errorText(row.error), row.display) << row.name;
        EXPECT_EQ(errorText(row.error, ErrorTextForm::armCommandCode), row.armCommandCode) << row.name;
    }
}
