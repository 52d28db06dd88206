/*
 * Drives the dialog that asks for an arm's model and mounting when the device cannot report them.
 * Both choices must be valid before confirm() answers; the single mount item is then split into a
 * mount and a side. Cancelling or destroying the dialog answers nullopt.
 */
#include "kestrix_gui_core/screens/single_arm_setup_dialog_state.h"

#include "support/task_outcome.h"

#include <gtest/gtest.h>

using namespace kestrix;
using kestrix::test::runToOutcome;

TEST(SingleArmSetupDialog, ContinuesOnlyWithBothChoicesAndMapsTheMountToMountAndSide)
{
    struct Case {
        QString model;
        QString mountItem;
        SingleArmSetupChoice expected;
    };
    // An upright arm has no side to choose and is given "left"; the side items give the mount
    // "side" plus their own name.
    const QList<Case> cases{
        {QStringLiteral("mk5"), QStringLiteral("upright"), {"mk5", "upright", "left"}},
        {QStringLiteral("mk6"), QStringLiteral("left"), {"mk6", "side", "left"}},
        {QStringLiteral("mk6"), QStringLiteral("right"), {"mk6", "side", "right"}},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.mountItem.toStdString());
        const auto answer = runToOutcome(chooseSingleArmSetup(QStringLiteral("SN-9"), [&](SingleArmSetupDialogState &d) {
            EXPECT_EQ(d.title(), QStringLiteral("选择当前机械臂配置"));
            EXPECT_EQ(d.message(),
                      QStringLiteral("机械臂 SN-9\n无法从设备可靠读取型号和安装方向，请选择实际配置。模型将自动准备。"));
            d.setModel(testCase.model);
            EXPECT_FALSE(d.canContinue());
            // Has no effect while the mount is missing; otherwise the answer would lack it.
            d.confirm();
            d.setMount(QStringLiteral("diagonal"));
            EXPECT_FALSE(d.canContinue()) << "an unknown mount is no choice";
            d.setMount(testCase.mountItem);
            EXPECT_TRUE(d.canContinue());
            d.confirm();
            // Comes after the accepted confirm and must not replace its answer.
            d.cancel();
        }));
        ASSERT_FALSE(answer.error);
        EXPECT_EQ(answer.value->value(), testCase.expected);
    }
}

TEST(SingleArmSetupDialog, CancelAndADestroyedDialogAnswerNone)
{
    const auto cancelled =
        runToOutcome(chooseSingleArmSetup(QStringLiteral("SN-9"), [](SingleArmSetupDialogState &d) { d.cancel(); }));
    ASSERT_FALSE(cancelled.error);
    EXPECT_FALSE(cancelled.value->has_value());

    auto *dialog = new SingleArmSetupDialogState(QStringLiteral("SN-9"));
    // Taken before the delete, so the destructor has a waiting task to settle.
    QCoro::Task<std::optional<SingleArmSetupChoice>> answer = dialog->result();
    delete dialog;
    const auto dropped = runToOutcome(std::move(answer));
    ASSERT_FALSE(dropped.error);
    EXPECT_FALSE(dropped.value->has_value());
}
