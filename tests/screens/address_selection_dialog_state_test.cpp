/*
 * Checks that selectIpForAction turns a list of addresses into one choice or none, and opens a
 * dialog only when there is more than one address. The tests pass a presenter that counts the
 * dialogs and plays the operator by calling choose, cancel or dismiss.
 */
#include "kestrix_gui_core/screens/address_selection_dialog_state.h"

#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrix;
using kestrix::test::runToOutcome;

namespace {

const QString kMessage = QStringLiteral("检测到设备 装配线对外广播了多个地址，请选择要用于同步名称的 IP。");
const QString kTitle = QStringLiteral("选择命名 IP");

// Runs the selection; `answer` plays the operator once the dialog is shown.
std::optional<QString> select(const QStringList &addresses, std::function<void(AddressSelectionDialogState &)> answer,
                              int *shown)
{
    auto present = [answer, shown](AddressSelectionDialogState &dialog) {
        ++*shown;
        EXPECT_EQ(dialog.title(), kTitle);
        EXPECT_EQ(dialog.message(), kMessage);
        // The answer is given from the event loop, after the presenter has returned. With the
        // dialog as context, the timer does nothing if the dialog is gone by then.
        QTimer::singleShot(0, &dialog, [&dialog, answer] { answer(dialog); });
    };
    const auto outcome = runToOutcome(selectIpForAction(addresses, kMessage, kTitle, present));
    EXPECT_TRUE(outcome.value.has_value());
    // Two optionals are nested: the outer one is empty if the task gave no value, the inner one if
    // no address was chosen. The check above tells these apart before they are merged.
    return outcome.value.value_or(std::nullopt);
}

} // namespace

TEST(SelectIpForAction, AsksOnlyWhenThereIsAChoice)
{
    int shown = 0;
    const auto never = [](AddressSelectionDialogState &) { ADD_FAILURE() << "no dialog expected"; };
    EXPECT_EQ(select({}, never, &shown), std::nullopt);
    EXPECT_EQ(select({QStringLiteral("10.0.0.5")}, never, &shown), QStringLiteral("10.0.0.5"));
    EXPECT_EQ(shown, 0);
}

TEST(SelectIpForAction, ReturnsTheChosenAddressOrNone)
{
    const QStringList addresses{QStringLiteral("10.0.0.5"), QStringLiteral("192.168.1.7")};
    struct Row {
        const char *name;
        std::function<void(AddressSelectionDialogState &)> answer;
        std::optional<QString> expected;
    };
    const Row rows[] = {
        {"second button", [](AddressSelectionDialogState &dialog) { dialog.choose(1); }, QStringLiteral("192.168.1.7")},
        {"cancel", [](AddressSelectionDialogState &dialog) { dialog.cancel(); }, std::nullopt},
        {"tap outside", [](AddressSelectionDialogState &dialog) { dialog.dismiss(); }, std::nullopt},
        {"out of range, then first",
         [](AddressSelectionDialogState &dialog) {
             // Index 5 is outside the two addresses and must leave the dialog open, so that the
             // following choose(0) decides the result.
             dialog.choose(5);
             dialog.choose(0);
         },
         QStringLiteral("10.0.0.5")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        int shown = 0;
        EXPECT_EQ(select(addresses, row.answer, &shown), row.expected);
        EXPECT_EQ(shown, 1);
    }
}

TEST(AddressSelectionDialogState, KeysEveryAddressByItsIndex)
{
    const AddressSelectionDialogState dialog({QStringLiteral("a"), QStringLiteral("b")}, kMessage, kTitle);
    EXPECT_EQ(dialog.keyFor(0), QStringLiteral("discovery.address.0"));
    EXPECT_EQ(dialog.keyFor(1), QStringLiteral("discovery.address.1"));
    EXPECT_EQ(dialog.cancelKey(), QStringLiteral("discovery.address.cancel"));
    EXPECT_EQ(dialog.cancelText(), QStringLiteral("取消"));
}
