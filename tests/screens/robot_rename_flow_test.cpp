/*
 * Runs the rename flow from the pressed control to the stored name, with scripted answers for the
 * address dialog, the name dialog and the controller. A rename picks one address, asks for a name,
 * sends it to the gateway and then updates the alias map and its JSON file according to the reply.
 * The fixture records the dialogs shown and the phases reported, so each test can tell how far the
 * flow came. Those records accumulate over several renames in one test. Tests that start from a
 * stored alias write the file first and await settled() before they rename.
 */
#include "kestrix_gui_core/screens/robot_rename_flow.h"

#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/services/robot_name_providers.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"
#include "support/qt_test_printers.h"
#include "support/scripted_gateway.h"
#include "support/task_outcome.h"
#include "support/test_files.h"

#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

using namespace kestrix;
using kestrix::test::runToOutcome;
using kestrix::test::ScriptedGateway;

namespace {

const QString kSerial = QStringLiteral("SN-1");
const QString kLoopback = QStringLiteral("127.0.0.1");

// Builds the reply by which the controller accepts a name. The tests pair "updated" with a name
// and "cleared" with an empty one, and the serial is that of the arm being renamed.
QJsonObject ack(const QString &name, const QString &status)
{
    return {{QStringLiteral("type"), QStringLiteral("display_name_ack")},
            {QStringLiteral("sn"), kSerial},
            {QStringLiteral("display_name"), name},
            {QStringLiteral("status"), status}};
}

// Builds the controller's rejection. The reason decides what follows: "unknown_message_type" still
// saves the name on this computer, while "invalid_sn" leaves the alias as it was.
QJsonObject refusal(const QString &reason)
{
    return {{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("reason"), reason}};
}

// The connection page's rename with its real peers: a scripted controller gateway on 127.0.0.1, the alias file
// in a temporary folder and the page's notice area. The dialogs are answered by the test as the operator.
class RobotRenameFlowTest : public ::testing::Test {
protected:
    // Wires the flow to its peers from the inside out: link opener, sync service, container, then
    // the flow. The opener and the services have to be in place before the container is first
    // read.
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its temporary folder.
        ASSERT_TRUE(support.isValid());
        const quint16 port = gateway.port();
        // The opener is built before a test can set failLink, so it keeps a pointer and reads the
        // flag at each call. A copied bool would stay false.
        const bool *linkFails = &failLink;
        RobotDisplayNameSyncService sync(
            [port, linkFails](QString address, QString serial) -> QCoro::Task<std::unique_ptr<RobotCommunicator>> {
                // This lambda has no co_await or co_return, so it is a plain function that returns
                // a task. The exception therefore leaves the call itself, before any task exists.
                if (*linkFails) {
                    throw std::runtime_error("link refused");
                }
                // The flow supplies just an address and a serial; the gateway's port is added
                // here, as text like the other entries.
                return createCommunicator(OrderedTextMap{{QStringLiteral("ip"), address},
                                                         {QStringLiteral("ws_port"), QString::number(port)},
                                                         {QStringLiteral("serial"), serial}},
                                          false);
            });
        // The overrides keep the alias file inside the temporary folder and send names through the
        // opener above, so nothing touches the user's own settings.
        container = std::make_unique<ProviderContainer>(std::vector<ProviderOverride>{
            ProviderOverride::withValue(robotAliasServiceProvider,
                                        RobotAliasService([folder = support.path()] { return folder; })),
            ProviderOverride::withValue(robotDisplayNameSyncServiceProvider, sync)});
        RobotRenameFlow::Dependencies dependencies;
        dependencies.container = container.get();
        dependencies.messenger = &messenger;
        // What the operator would see is recorded before the answer is given. The answer comes
        // within the call, so no test waits for a real dialog.
        dependencies.presentAddressDialog = [this](AddressSelectionDialogState &dialog) {
            addressDialogs.append({dialog.title(), dialog.message(), dialog.addresses()});
            if (addressChoice) {
                dialog.choose(*addressChoice);
            } else {
                dialog.cancel();
            }
        };
        // Without a nameAnswer the dialog is cancelled, which is also what a test gets when it
        // sets nothing.
        dependencies.presentNameDialog = [this](RobotAliasDialogState &dialog) {
            nameDialogs.append({dialog.initialName(), dialog.currentDisplayNameText(), dialog.showsReset()});
            if (nameAnswer) {
                nameAnswer(dialog);
            } else {
                dialog.cancel();
            }
        };
        // Other kinds of events are skipped, so phases can be compared as one exact list.
        dependencies.record = [this](const QString &kind, const QVariantMap &data) {
            if (kind == QStringLiteral("naming_action")) {
                phases.append(data.value(QStringLiteral("phase")).toString());
                namingEvents.append(data);
            }
        };
        flow = std::make_unique<RobotRenameFlow>(std::move(dependencies));
        // The first read creates the alias notifier. Tests that write the file afterwards await
        // its settled() so that the loaded names are in place before the rename.
        container->read(robotAliasesProvider);
    }

    // The service is given only the folder; the subfolder and file name spelled out here are the
    // location it has to use by itself.
    QString filePath() const { return QDir(support.path()).filePath(QStringLiteral("kestrix_gui/robot_aliases.json")); }

    void writeFile(const QByteArray &bytes) { kestrix::testing::writeTestFile(filePath(), bytes); }
    QByteArray readFile() const { return kestrix::testing::readTestFile(filePath()); }

    // Runs one rename to its end and expects it to finish without an error. The assertion leaves
    // only this helper, so the calling test still goes on to its own checks.
    void rename(const QString &displayName, QStringList addresses, const QString &hostName = QString())
    {
        const auto outcome =
            runToOutcome(flow->renameRobotFromIps(displayName, hostName, std::move(addresses), kSerial));
        ASSERT_TRUE(outcome.value.has_value()) << "the rename flow failed or hung";
    }

    // Two maps keyed by serial are compared throughout: the aliases kept on this computer and the
    // names the controller has accepted. They differ when the controller cannot store names.
    QMap<QString, QString> aliases() { return container->read(robotAliasesProvider); }
    QMap<QString, QString> acknowledged() { return container->read(acknowledgedRobotNamesProvider); }
    QString notice() const { return messenger.currentLines().join(QLatin1Char('\n')); }

    // Holds copies of the texts, because the dialog reference is only known to be valid while the
    // presenter runs.
    struct AddressDialog {
        QString title;
        QString message;
        QStringList addresses;
    };
    struct NameDialog {
        QString initialName;
        QString currentText;
        bool showsReset;
    };

    // Members are destroyed in reverse order, so the flow goes before the messenger and the
    // container it points to, and the gateway and the folder go last. Keep the flow at the end
    // when adding members.
    QTemporaryDir support;
    ScriptedGateway gateway;
    bool failLink = false;
    std::unique_ptr<ProviderContainer> container;
    SnackBarMessenger messenger;
    // Index into the offered addresses, so 1 picks the second one; unset means the operator
    // cancels.
    std::optional<int> addressChoice;
    std::function<void(RobotAliasDialogState &)> nameAnswer;
    QList<AddressDialog> addressDialogs;
    QList<NameDialog> nameDialogs;
    QStringList phases;
    QList<QVariantMap> namingEvents;
    std::unique_ptr<RobotRenameFlow> flow;
};

} // namespace

TEST_F(RobotRenameFlowTest, WithoutAnAddressOnlyTheNoticeIsShown)
{
    rename(kSerial, {});
    EXPECT_EQ(notice(), QStringLiteral("设备地址不可用，请刷新后重试"));
    EXPECT_TRUE(addressDialogs.isEmpty());
    EXPECT_TRUE(nameDialogs.isEmpty());
    // The press is reported even though the flow stops at once, and an address_count of 0 tells
    // why. The control id is the fixed prefix followed by the serial.
    ASSERT_EQ(namingEvents.size(), 1);
    EXPECT_EQ(namingEvents.first().value(QStringLiteral("control_id")).toString(),
              QStringLiteral("discovery.rename.SN-1"));
    EXPECT_EQ(namingEvents.first().value(QStringLiteral("serial")).toString(), kSerial);
    EXPECT_EQ(namingEvents.first().value(QStringLiteral("phase")).toString(), QStringLiteral("callback"));
    EXPECT_EQ(namingEvents.first().value(QStringLiteral("address_count")).toInt(), 0);
}

TEST_F(RobotRenameFlowTest, AnAcknowledgedNameIsStoredOnTheControllerAndLocally)
{
    gateway.reply = ack(QStringLiteral("左臂"), QStringLiteral("updated"));
    // The blanks are removed by the dialog, so the request, both maps and the file below must all
    // hold the name without them.
    nameAnswer = [](RobotAliasDialogState &dialog) { dialog.save(QStringLiteral("  左臂 ")); };

    rename(kSerial, {kLoopback});

    EXPECT_TRUE(addressDialogs.isEmpty()) << "one address needs no choice";
    ASSERT_EQ(nameDialogs.size(), 1);
    EXPECT_EQ(nameDialogs.first().initialName, QString()) << "an arm shown by its serial starts unnamed";
    // The field starts empty, yet the line above it still shows the serial as the current name.
    EXPECT_EQ(nameDialogs.first().currentText, QStringLiteral("当前显示名称：SN-1"));
    EXPECT_FALSE(nameDialogs.first().showsReset);
    ASSERT_EQ(gateway.requests.size(), 1);
    EXPECT_EQ(gateway.requests.first().value(QStringLiteral("display_name")).toString(), QStringLiteral("左臂"));
    EXPECT_EQ(acknowledged().value(kSerial), QStringLiteral("左臂"));
    EXPECT_EQ(aliases().value(kSerial), QStringLiteral("左臂"));
    EXPECT_EQ(QJsonDocument::fromJson(readFile()).object().value(kSerial).toString(), QStringLiteral("左臂"));
    EXPECT_EQ(notice(), QStringLiteral("已保存机械臂名称"));
    EXPECT_EQ(messenger.currentTone(), QStringLiteral("success"));
    // Success adds no phase of its own; "submitted" is the last one.
    EXPECT_EQ(phases, QStringList({"callback", "dialog_requested", "submitted"}));
}

TEST_F(RobotRenameFlowTest, RestoringTheDefaultNameClearsTheAlias)
{
    writeFile(R"({"SN-1":"左臂"})");
    // Waits until the file written above is loaded. Without it the rename could start from an
    // empty alias map.
    ASSERT_TRUE(runToOutcome(container->notifier(robotAliasesProvider).settled()).value.has_value());
    gateway.reply = ack(QString(), QStringLiteral("cleared"));
    nameAnswer = [](RobotAliasDialogState &dialog) { dialog.reset(); };

    rename(QStringLiteral("左臂"), {kLoopback});

    ASSERT_EQ(nameDialogs.size(), 1);
    EXPECT_EQ(nameDialogs.first().initialName, QStringLiteral("左臂"));
    EXPECT_TRUE(nameDialogs.first().showsReset);
    EXPECT_FALSE(aliases().contains(kSerial));
    // Restoring the default removes the entry instead of storing an empty name, which leaves an
    // empty object in the file.
    EXPECT_EQ(readFile(), QByteArray("{}"));
    EXPECT_EQ(acknowledged().value(kSerial, QStringLiteral("<none>")), QString());
    EXPECT_EQ(notice(), QStringLiteral("已恢复默认名称"));
}

TEST_F(RobotRenameFlowTest, SeveralAddressesAreOfferedAndOnlyTheChosenOneIsUsed)
{
    // The gateway listens on the second address, so a flow that simply took the first would never
    // reach it.
    const QStringList addresses{QStringLiteral("10.255.255.1"), kLoopback};
    // With addressChoice unset this first round is cancelled. The message names the host because
    // one is given; the second round has none and falls back to the serial.
    rename(QStringLiteral("左臂"), addresses, QStringLiteral("rdk-host"));
    ASSERT_EQ(addressDialogs.size(), 1);
    EXPECT_EQ(addressDialogs.first().title, QStringLiteral("选择命名 IP"));
    EXPECT_EQ(addressDialogs.first().message,
              QStringLiteral("检测到设备 rdk-host对外广播了多个地址，请选择要用于同步名称的 IP。"));
    EXPECT_EQ(addressDialogs.first().addresses, addresses);
    EXPECT_TRUE(nameDialogs.isEmpty()) << "a cancelled choice asks no name";
    EXPECT_EQ(phases, QStringList({"callback", "address_cancelled"}));

    gateway.reply = ack(QStringLiteral("右臂"), QStringLiteral("updated"));
    addressChoice = 1;
    nameAnswer = [](RobotAliasDialogState &dialog) { dialog.save(QStringLiteral("右臂")); };
    rename(QStringLiteral("左臂"), addresses);
    EXPECT_EQ(addressDialogs.last().message,
              QStringLiteral("检测到机械臂 SN-1对外广播了多个地址，请选择要用于同步名称的 IP。"));
    // The count covers both rounds, so it also shows that the cancelled one opened no link.
    EXPECT_EQ(gateway.connections, 1) << "the chosen loopback address was used";
    EXPECT_EQ(aliases().value(kSerial), QStringLiteral("右臂"));
}

TEST_F(RobotRenameFlowTest, ACancelledNameDialogSendsNothing)
{
    rename(kSerial, {kLoopback});
    EXPECT_EQ(phases, QStringList({"callback", "dialog_requested", "dialog_cancelled"}));
    // The link is opened only after a name has been submitted, so cancelling costs the controller
    // nothing.
    EXPECT_EQ(gateway.connections, 0);
    EXPECT_FALSE(messenger.hasCurrent());
}

TEST_F(RobotRenameFlowTest, AControllerWithoutNamingKeepsTheNameOnThisComputer)
{
    struct Case {
        QString name;
        QString expectedNotice;
    };
    // Both cases run on the same fixture and their order matters: the first stores a name and the
    // second clears it, which is why the file ends as an empty object.
    for (const Case &testCase :
         {Case{QStringLiteral("包装工位"), QStringLiteral("当前设备暂未升级同步命名，已保存在当前电脑")},
          Case{QString(), QStringLiteral("已恢复默认名称；当前设备升级后可跨平台同步")}}) {
        gateway.reply = refusal(QStringLiteral("unknown_message_type"));
        nameAnswer = [name = testCase.name](RobotAliasDialogState &dialog) { dialog.save(name); };
        rename(QStringLiteral("左臂"), {kLoopback});
        EXPECT_EQ(notice(), testCase.expectedNotice);
        EXPECT_EQ(messenger.currentTone(), QStringLiteral("warning"));
        // In the second case the key is gone, and value() then returns an empty string that equals
        // the expected name.
        EXPECT_EQ(aliases().value(kSerial), testCase.name);
        EXPECT_TRUE(acknowledged().isEmpty()) << "the controller accepted nothing";
        // A notice left in place would stay current and hold back the one of the next case.
        messenger.removeCurrentSnackBar();
    }
    EXPECT_EQ(readFile(), QByteArray("{}"));
}

TEST_F(RobotRenameFlowTest, OtherRefusalsAreShownAndLeaveTheAliasAlone)
{
    writeFile(R"({"SN-1":"左臂"})");
    ASSERT_TRUE(runToOutcome(container->notifier(robotAliasesProvider).settled()).value.has_value());
    gateway.reply = refusal(QStringLiteral("invalid_sn"));
    nameAnswer = [](RobotAliasDialogState &dialog) { dialog.save(QStringLiteral("右臂")); };

    rename(QStringLiteral("左臂"), {kLoopback});

    EXPECT_EQ(notice(), QStringLiteral("没有找到这台机械臂，请刷新后重试"));
    EXPECT_EQ(messenger.currentTone(), QStringLiteral("error"));
    EXPECT_EQ(aliases().value(kSerial), QStringLiteral("左臂"));
    // The bytes are compared, not the parsed content, so even rewriting the file with the same
    // alias would show if its form changed.
    EXPECT_EQ(readFile(), QByteArray(R"({"SN-1":"左臂"})"));
}

TEST_F(RobotRenameFlowTest, AnUnreadableAliasFileIsReportedWithWhatTheControllerDid)
{
    // An array is valid JSON but not the object the names need. Loading still settles with a
    // value, and the problem is reported only when a rename has to save.
    writeFile("[]");
    ASSERT_TRUE(runToOutcome(container->notifier(robotAliasesProvider).settled()).value.has_value());

    gateway.reply = ack(QStringLiteral("左臂"), QStringLiteral("updated"));
    nameAnswer = [](RobotAliasDialogState &dialog) { dialog.save(QStringLiteral("左臂")); };
    rename(kSerial, {kLoopback});
    // The controller has taken the name by now, so the notice must say so as well as report the
    // local failure. In the second round nothing was accepted and only the local failure is
    // mentioned.
    EXPECT_EQ(notice(), QStringLiteral("设备名称已更新，本地名称记录保存失败：机械臂名称必须是 JSON 对象"));
    messenger.removeCurrentSnackBar();

    gateway.reply = refusal(QStringLiteral("unknown_message_type"));
    rename(kSerial, {kLoopback});
    EXPECT_EQ(notice(), QStringLiteral("本地名称记录读取或保存失败：机械臂名称必须是 JSON 对象"));
    EXPECT_EQ(readFile(), QByteArray("[]")) << "a file that could not be read is never overwritten";
}

TEST_F(RobotRenameFlowTest, ALinkThatDoesNotOpenReachesTheCallerAndAClosedPageShowsNothing)
{
    failLink = true;
    nameAnswer = [](RobotAliasDialogState &dialog) { dialog.save(QStringLiteral("左臂")); };
    // The flow is called directly because rename() expects a value, while here the error is the
    // expected outcome.
    const auto failed = runToOutcome(flow->renameRobotFromIps(kSerial, QString(), {kLoopback}, kSerial));
    EXPECT_TRUE(failed.error) << "only the controller's answers are handled here";
    EXPECT_FALSE(messenger.hasCurrent());

    failLink = false;
    gateway.reply = ack(QStringLiteral("左臂"), QStringLiteral("updated"));
    // The name is answered before the page is disposed, so the flow resumes with a valid name and
    // has to notice by itself that it may no longer send or show anything.
    nameAnswer = [this](RobotAliasDialogState &dialog) {
        dialog.save(QStringLiteral("左臂"));
        flow->dispose();
    };
    rename(kSerial, {kLoopback});
    // The failed round adds no connection either, since the opener threw before reaching the
    // gateway.
    EXPECT_EQ(gateway.connections, 0) << "the page closed while the dialog was open";
    EXPECT_FALSE(messenger.hasCurrent());
}
