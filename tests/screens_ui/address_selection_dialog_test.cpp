/*
 * Shows the address question in a test window and checks that the pressed button decides the
 * answer. Each test owns an AddressSelectionDialogState, hands its raw pointer to QML as
 * dialogState and finds the buttons by their keys. The reply comes from the coroutine task that
 * result() returns: it is taken before the click and run to its outcome afterwards.
 */
#include "kestrix_gui_core/screens/address_selection_dialog_state.h"

#include "support/dialog_window_fixture.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using kestrix::testing::DialogWindow;

TEST(AddressSelectionDialogView, OffersOneKeyedButtonPerAddressAndAnswersWithTheClickedOne)
{
    // Declared before the window, so it is destroyed after it; the QML view holds only the raw
    // pointer passed below.
    auto state = std::make_unique<AddressSelectionDialogState>(
        QStringList{QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.7")},
        QStringLiteral("检测到机械臂 SN-1对外广播了多个地址，请选择要用于同步名称的 IP。"),
        QStringLiteral("选择命名 IP"));
    DialogWindow window;
    ASSERT_TRUE(window.load(R"(
        property alias dialog: dialog
        AddressSelectionDialog { id: dialog; dialogState: root.dialogState })",
                            {{QStringLiteral("dialogState"), QVariant::fromValue(state.get())}}));
    ASSERT_TRUE(window.open(window.object("dialog")));

    // The key ends in the zero-based position in the address list, so address.1 must carry the
    // second address.
    QQuickItem *first = window.keyed(QStringLiteral("discovery.address.0"));
    QQuickItem *second = window.keyed(QStringLiteral("discovery.address.1"));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(window.keyed(QStringLiteral("discovery.address.cancel")), nullptr);
    EXPECT_EQ(first->property("text").toString(), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(second->property("text").toString(), QStringLiteral("192.168.1.7"));
    EXPECT_TRUE(window.showing(QStringLiteral("选择命名 IP")));
    EXPECT_EQ(window.usabilityProblems(), QStringList());
    EXPECT_FALSE(window.saveScreenshot(QStringLiteral("address_selection_dialog.png")).isEmpty());

    QCoro::Task<std::optional<QString>> answer = state->result();
    ASSERT_TRUE(window.click(QStringLiteral("discovery.address.1")));
    const auto outcome = kestrix::test::runToOutcome(std::move(answer));
    // Two optionals are nested here: the outer one is set when the task finished, the inner one
    // when an address was picked.
    ASSERT_TRUE(outcome.value.has_value());
    EXPECT_EQ(*outcome.value, QStringLiteral("192.168.1.7"));
}

TEST(AddressSelectionDialogView, CancelAnswersNone)
{
    auto state = std::make_unique<AddressSelectionDialogState>(QStringList{QStringLiteral("10.0.0.5")},
                                                               QStringLiteral("请选择"), QStringLiteral("选择命名 IP"));
    DialogWindow window;
    ASSERT_TRUE(window.load("property alias dialog: dialog\n"
                            "AddressSelectionDialog { id: dialog; dialogState: root.dialogState }",
                            {{QStringLiteral("dialogState"), QVariant::fromValue(state.get())}}));
    ASSERT_TRUE(window.open(window.object("dialog")));
    QCoro::Task<std::optional<QString>> answer = state->result();
    ASSERT_TRUE(window.click(QStringLiteral("discovery.address.cancel")));
    const auto outcome = kestrix::test::runToOutcome(std::move(answer));
    ASSERT_TRUE(outcome.value.has_value());
    // Cancelling still finishes the task, so the outer optional is set while the inner one is
    // empty.
    EXPECT_EQ(*outcome.value, std::nullopt);
}
