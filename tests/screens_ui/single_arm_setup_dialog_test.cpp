/*
 * Checks the setup question that asks for an arm's model and mount: continuing is possible only
 * after both are chosen, and cancelling answers none. SetUp() opens the dialog over the fixture's
 * state, tests choose from the drop-downs by visible label, and the state shows the stored values.
 * The answer is taken from result() before the final click and run to its outcome after it.
 */
#include "kestrix_gui_core/screens/single_arm_setup_dialog_state.h"

#include "support/dialog_window_fixture.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::test::runToOutcome;
using kestrix::testing::DialogWindow;

namespace {

// The setup question of an arm without a usable profile, shown in a window over a state the test owns.
class SingleArmSetupDialogView : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(window.load("property alias dialog: dialog\n"
                                "SingleArmSetupDialog { id: dialog; dialogState: root.dialogState }",
                                {{QStringLiteral("dialogState"), QVariant::fromValue(&state)}}));
        ASSERT_TRUE(window.open(window.object("dialog")));
    }

    // Held by value and passed to QML by address, so it has to stay declared before the window,
    // which is destroyed first.
    SingleArmSetupDialogState state{QStringLiteral("KX6A-000123")};
    DialogWindow window;
};

} // namespace

TEST_F(SingleArmSetupDialogView, ContinuesOnlyOnceModelAndMountAreChosenFromTheDropDowns)
{
    EXPECT_TRUE(window.showing(QStringLiteral("选择当前机械臂配置")));
    EXPECT_EQ(window.keyed(QStringLiteral("discovery.setup.model"))->property("displayText").toString(),
              QStringLiteral("选择型号"));
    EXPECT_EQ(window.keyed(QStringLiteral("discovery.setup.mount"))->property("displayText").toString(),
              QStringLiteral("选择安装方向"));
    QQuickItem *proceed = window.keyed(QStringLiteral("discovery.setup.continue"));
    ASSERT_NE(proceed, nullptr);
    // The same button object is checked three times: with nothing chosen, with the model alone,
    // and with both.
    EXPECT_FALSE(proceed->isEnabled());
    EXPECT_EQ(window.usabilityProblems(), QStringList());

    // choose() goes by the label on screen, while the state keeps its own value: MK5 becomes mk5,
    // and the side mount label becomes right.
    ASSERT_TRUE(window.choose(QStringLiteral("discovery.setup.model"), QStringLiteral("MK5")));
    EXPECT_EQ(state.model(), QStringLiteral("mk5"));
    EXPECT_FALSE(proceed->isEnabled());
    ASSERT_TRUE(window.choose(QStringLiteral("discovery.setup.mount"), QStringLiteral("右侧装")));
    EXPECT_EQ(state.mount(), QStringLiteral("right"));
    ASSERT_TRUE(proceed->isEnabled());
    EXPECT_EQ(window.usabilityProblems(), QStringList());
    EXPECT_FALSE(window.saveScreenshot(QStringLiteral("single_arm_setup_dialog.png")).isEmpty());

    auto answer = state.result();
    ASSERT_TRUE(window.click(QStringLiteral("discovery.setup.continue")));
    const auto outcome = runToOutcome(std::move(answer));
    ASSERT_TRUE(outcome.value.has_value());
    ASSERT_TRUE(outcome.value->has_value());
    // The first dereference unwraps the finished task, the second the choice that cancelling would
    // leave empty. The single mount selection supplies both "side" and "right". The extra
    // parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(**outcome.value, (SingleArmSetupChoice{"mk5", "side", "right"}));
}

TEST_F(SingleArmSetupDialogView, CancelAnswersNoneAndAPressOutsideDoesNotClose)
{
    // Unlike the cancel button, a press near the window's corner must leave the question open.
    QTest::mouseClick(&window.window(), Qt::LeftButton, {}, QPoint(4, 4));
    window.settle();
    EXPECT_TRUE(window.object("dialog")->property("visible").toBool());

    auto answer = state.result();
    ASSERT_TRUE(window.click(QStringLiteral("discovery.setup.cancel")));
    const auto outcome = runToOutcome(std::move(answer));
    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_EQ(*outcome.value, std::nullopt);
}
