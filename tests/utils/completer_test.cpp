/*
 * Completes a value before anyone waits for it, then checks that late and repeated waits get it.
 */
#include "kestrix_gui_core/utils/completer.h"

#include "support/task_outcome.h"

#include <QString>

#include <gtest/gtest.h>

using namespace kestrix;

TEST(CompleterTest, EveryWaitAfterCompletionGetsTheWholeValue)
{
    Completer<QString> completer;
    ASSERT_TRUE(completer.complete(QStringLiteral("ready")));
    // If a wait moved the value out, the second round would find an empty string.
    for (int wait = 0; wait < 2; ++wait) {
        auto outcome = test::runToOutcome(completer.wait(std::chrono::milliseconds(100)));
        ASSERT_TRUE(outcome.finished());
        EXPECT_EQ(outcome.value->value_or(QString()), QStringLiteral("ready"));
    }
}
