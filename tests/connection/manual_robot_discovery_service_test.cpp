/*
 * Checks how a probe turns addresses into an arm's identity, and which failures it retries, passes
 * on or ends with. The fixture hands the service an opener and a pause that record their calls, so
 * tests can compare the exact sequence of attempts and waits. Probes that pass the opener's fault
 * switches talk to a fake gateway over a real WebSocket. The last two tests feed JSON replies
 * straight to the parser and need no controller.
 */
#include "kestrix_gui_core/services/manual_robot_discovery_service.h"

#include "kestrix_gui_core/communication/robot_link_exception.h"
#include "kestrix_gui_core/communication/ws_communicator.h"
#include "support/fake_controller.h"
#include "support/qt_test_printers.h"
#include "support/task_outcome.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;
using namespace std::chrono_literals;
using kestrix::test::runToOutcome;
using kestrix::testing::FakeController;
using kestrix::testing::FakeReplyFault;

namespace {

// These two values are what the fake controller reports when a test leaves its reply alone, so
// they must stay in step with it.
const QString kControllerId = QStringLiteral("rdk-0123456789abcdef");
const QString kSerial = QStringLiteral("KX6A-000123");

// A real controller gateway on loopback. Controller addresses are never loopback, so the probe is given
// ordinary addresses and a link opener that routes every one of them to this gateway, recording which
// address it was asked for.
class ManualProbeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakeController::Options options;
        options.gatewayPort = 0;
        controller = std::make_unique<FakeController>(options);
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // gateway.
        ASSERT_TRUE(controller->start()) << controller->errorString().toStdString();
    }

    // Returns a new service by value whose callbacks point back to this fixture. Callers run the
    // probe within the same full expression, which keeps the temporary service alive until the
    // outcome is there.
    ManualRobotDiscoveryService service()
    {
        // The lambda is no coroutine itself. It passes its captured pointer as an argument to the
        // static coroutine, whose frame keeps a copy, so a suspended open does not depend on the
        // lambda object still existing.
        auto opener = [this](QString ip,
                             std::chrono::milliseconds limit) -> QCoro::Task<std::unique_ptr<RobotCommunicator>> {
            return open(this, std::move(ip), limit);
        };
        // Notes the requested duration and completes at once, so retry delays can be checked
        // without spending the time.
        auto pause = [this](std::chrono::milliseconds duration) -> QCoro::Task<void> {
            pauses.append(duration);
            return pauseNow();
        };
        return ManualRobotDiscoveryService(opener, pause);
    }

    static QCoro::Task<void> pauseNow() { co_return; }

    // The address is recorded before any fault applies, so failed attempts count in
    // openedAddresses too. A listed unreachable address wins over brokenOpener, and what remains
    // is connected to the gateway whatever address was asked for.
    static QCoro::Task<std::unique_ptr<RobotCommunicator>> open(ManualProbeTest *test, QString ip,
                                                                std::chrono::milliseconds limit)
    {
        test->openedAddresses.append(ip);
        // The exception is thrown in the coroutine body and so reaches the service when it awaits
        // the task, like a real connection timeout.
        if (test->unreachable.contains(ip)) {
            throw RobotLinkTimeoutException(QStringLiteral("WebSocket connection timed out"), limit);
        }
        // This type stands for a failure that says nothing about the address, in contrast to the
        // timeout above.
        if (test->brokenOpener) {
            throw FormatException(QStringLiteral("link factory failed"));
        }
        auto link = WsCommunicator::discoveryLink(QStringLiteral("127.0.0.1"),
                                                  QString::number(test->controller->gatewayPort()));
        co_await link->initialize(limit);
        co_return std::move(link);
    }

    // Runs the probe and returns its failure text. A ManualRobotDiscoveryException gives its plain
    // message and updates lastRetryable. Another standard exception gets the prefix "other: " and
    // leaves lastRetryable as it was, so a test can tell the two kinds apart by the text.
    template <class Probe> QString failureOf(Probe probe)
    {
        auto outcome = runToOutcome(std::move(probe));
        EXPECT_TRUE(outcome.error) << "the probe should have failed";
        try {
            outcome.rethrow();
        } catch (const ManualRobotDiscoveryException &failure) {
            lastRetryable = failure.retryable();
            return failure.message();
        } catch (const std::exception &failure) {
            return QStringLiteral("other: ") + QString::fromUtf8(failure.what());
        }
        return QString();
    }

    std::unique_ptr<FakeController> controller;
    QStringList openedAddresses;
    QStringList unreachable;
    bool brokenOpener = false;
    QList<std::chrono::milliseconds> pauses;
    // Starts as true so that an expected false proves a failure was caught and its flag read.
    bool lastRetryable = true;
};

TEST_F(ManualProbeTest, FirstArmBehindATypedAddressCarriesItsIdentityFirmwareAndAdvertisedName)
{
    // The blanks around the address must be gone both from the endpoint and from the address
    // handed to the opener.
    auto outcome = runToOutcome(service().probeFirstArm(QStringLiteral("  10.20.0.7 ")));
    ASSERT_FALSE(outcome.error);
    const ManualRobotEndpoint endpoint = *outcome.value;
    EXPECT_EQ(endpoint.ip, QStringLiteral("10.20.0.7"));
    EXPECT_EQ(endpoint.serial, kSerial);
    EXPECT_EQ(endpoint.controllerId, kControllerId);
    EXPECT_EQ(endpoint.firmwareVersion, QStringLiteral("2.4.0"));
    EXPECT_EQ(endpoint.displayName, QStringLiteral("左臂"));
    EXPECT_EQ(openedAddresses, QStringList{QStringLiteral("10.20.0.7")});
    // Proves the data came from a request over the link, which carries just the type member.
    EXPECT_TRUE(controller->gatewayFrames().contains(QStringLiteral(R"({"type":"list_arms"})")));
}

TEST_F(ManualProbeTest, AddressesThatCanNeverBeAControllerAreRefusedBeforeAnyLinkOpens)
{
    // Covers a host name, loopback, the unspecified addresses of IPv4 and IPv6, a local name and
    // empty input. They share one text and are not retryable, as asking again cannot help.
    for (const QString &address : {QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("0.0.0.0"),
                                   QStringLiteral("::"), QStringLiteral("controller.local"), QStringLiteral("")}) {
        EXPECT_EQ(failureOf(service().probeFirstArm(address)), QStringLiteral("请输入有效的设备 IP"))
            << address.toStdString();
        EXPECT_FALSE(lastRetryable);
    }
    EXPECT_TRUE(openedAddresses.isEmpty());
}

TEST_F(ManualProbeTest, CandidateProbeFindsTheWantedArmOnTheFirstAnsweringAddress)
{
    // The first candidate times out in the opener, while the second reaches the gateway and
    // answers with the wanted identity.
    unreachable = {QStringLiteral("10.20.0.1")};
    auto outcome = runToOutcome(service().probeArmOnCandidates(
        {QStringLiteral("10.20.0.1"), QStringLiteral("10.20.0.2")}, kControllerId, kSerial));
    ASSERT_FALSE(outcome.error);
    EXPECT_EQ(outcome.value->ip, QStringLiteral("10.20.0.2"));
    // The unreachable address was tried twice with one pause between, then the next one once.
    EXPECT_EQ(openedAddresses,
              (QStringList{QStringLiteral("10.20.0.1"), QStringLiteral("10.20.0.1"), QStringLiteral("10.20.0.2")}));
    EXPECT_EQ(pauses, QList<std::chrono::milliseconds>{250ms});
}

TEST_F(ManualProbeTest, AddressesThatNeverAnswerAreListedWithTheTextOfTheirSecondFailure)
{
    unreachable = {QStringLiteral("10.20.0.1")};
    controller->setReplyFault(QStringLiteral("list_arms"), FakeReplyFault{.drop = true});
    ManualRobotDiscoveryService::Settings settings;
    // A short limit keeps the test quick, because the silent address has to run into it on both
    // attempts.
    settings.candidateTimeout = 150ms;
    auto opener = [this](QString ip, std::chrono::milliseconds limit) { return open(this, std::move(ip), limit); };
    auto pause = [this](std::chrono::milliseconds duration) -> QCoro::Task<void> {
        pauses.append(duration);
        return pauseNow();
    };
    const ManualRobotDiscoveryService quick(opener, pause, settings);
    const QString message = failureOf(
        quick.probeArmOnCandidates({QStringLiteral("10.20.0.1"), QStringLiteral("10.20.0.2")}, kControllerId, kSerial));
    // The addresses appear in candidate order, separated by a full-width semicolon, and each has
    // its own reason. The opener's English timeout text is replaced by the Chinese one.
    EXPECT_EQ(message, QStringLiteral("所有设备地址均不可达：10.20.0.1（连接超时）；"
                                      "10.20.0.2（未收到设备响应，请确认 IP 和机械臂网络状态）"));
    EXPECT_FALSE(lastRetryable);
    // Two addresses with two attempts each give two pauses: one between the attempts on an
    // address, none between addresses.
    EXPECT_EQ(pauses, (QList<std::chrono::milliseconds>{250ms, 250ms}));
}

TEST_F(ManualProbeTest, AnotherControllerOnEveryAddressGivesTheLastIdentityMismatchUnchanged)
{
    // The gateway answers properly but with kControllerId, so both candidates fail on identity and
    // not on the connection. The result is the mismatch text itself, not the list of unreachable
    // addresses.
    const QString message = failureOf(service().probeArmOnCandidates(
        {QStringLiteral("10.20.0.1"), QStringLiteral("10.20.0.2")}, QStringLiteral("rdk-00000000000000aa"), kSerial));
    EXPECT_EQ(message, QStringLiteral("设备身份不匹配：期望 rdk-00000000000000aa，实际 rdk-0123456789abcdef"));
    // A mismatch is not retried, but the next address is still asked.
    EXPECT_EQ(openedAddresses, (QStringList{QStringLiteral("10.20.0.1"), QStringLiteral("10.20.0.2")}));
    EXPECT_TRUE(pauses.isEmpty());
}

TEST_F(ManualProbeTest, AMissingArmIsNamedAndAnEmptyListIsUnreachable)
{
    // The controller matches here and just the serial is unknown to it, so the text names the
    // serial that was looked for.
    EXPECT_EQ(failureOf(service().probeArmOnCandidates({QStringLiteral("10.20.0.1")}, kControllerId,
                                                       QStringLiteral("KX6A-999"))),
              QStringLiteral("设备响应中未找到目标机械臂 KX6A-999"));
    // With no candidates there is nothing to list, so the message ends without the colon and the
    // addresses.
    EXPECT_EQ(failureOf(service().probeArmOnCandidates({}, kControllerId, kSerial)),
              QStringLiteral("所有设备地址均不可达"));
}

TEST_F(ManualProbeTest, AFailureThatIsNoAddressProblemEndsTheProbeWithoutTryingFurtherAddresses)
{
    brokenOpener = true;
    const QString message = failureOf(service().probeArmOnCandidates(
        {QStringLiteral("10.20.0.1"), QStringLiteral("10.20.0.2")}, kControllerId, kSerial));
    // The prefix shows that the exception came through with its own type instead of being turned
    // into a discovery failure.
    EXPECT_EQ(message, QStringLiteral("other: link factory failed"));
    EXPECT_EQ(openedAddresses, QStringList{QStringLiteral("10.20.0.1")});
}

TEST_F(ManualProbeTest, AControllerWhoseProvisioningBlocksIsRefusedWithTheTextOfItsReason)
{
    // Starting from the normal reply keeps the arm and identity valid, so the refusal can come
    // from product_summary alone.
    QJsonObject reply = controller->armsListReply();
    reply.insert(QStringLiteral("product_summary"),
                 QJsonObject{{QStringLiteral("provisioned"), false},
                             {QStringLiteral("reason"), QStringLiteral("invalid_profile")}});
    controller->setArmsListReply(reply);
    EXPECT_EQ(failureOf(service().probeFirstArm(QStringLiteral("10.20.0.9"))),
              QStringLiteral("控制器产品档案无效，请联系管理员修复配置。"));
    EXPECT_FALSE(lastRetryable);
}

// One row of the parser table. Successes and failures share the expected field, as the loop folds
// both into one string.
struct ReplyCase {
    const char *name;
    QJsonObject reply;
    QString expected; // the serial found, or the failure text
};

TEST(ArmsListReply, IsReadAsTheProbeExpects)
{
    // The blanks around the id are deliberate: rows built on this base are read without a
    // complaint about controller_id.
    const QJsonObject base{{"type", "arms_list"}, {"controller_id", " rdk-0123456789abcdef "}};
    // Copies base for each row and adds the members, so rows cannot affect one another.
    auto with = [&base](std::initializer_list<std::pair<QString, QJsonValue>> members) {
        QJsonObject reply = base;
        for (const auto &[key, value] : members) {
            reply.insert(key, value);
        }
        return reply;
    };
    // Serials come from available_sns or from the sn members of arms, skipping unusable entries:
    // the list "", "B-2" gives B-2, and 1, an empty sn, C-3 gives C-3. An unprovisioned product
    // blocks the arm even without a reason, but the reason profile_not_provisioned, here padded
    // with blanks, lets serial A through.
    const QList<ReplyCase> cases{
        {"blank serial skipped", with({{"available_sns", QJsonArray{"", "B-2"}}}), QStringLiteral("B-2")},
        {"serial from arms", with({{"arms", QJsonArray{1, QJsonObject{{"sn", ""}}, QJsonObject{{"sn", "C-3"}}}}}),
         QStringLiteral("C-3")},
        {"no arm", with({{"available_sns", QJsonArray{}}}), QStringLiteral("该设备当前没有检测到机械臂")},
        {"no controller id", QJsonObject{{"available_sns", QJsonArray{"A"}}},
         QStringLiteral("设备响应缺少 controller_id")},
        {"identity mismatch",
         with({{"available_sns", QJsonArray{"A"}},
               {"product_summary", QJsonObject{{"provisioned", false}, {"reason", "controller_identity_mismatch"}}}}),
         QStringLiteral("控制器身份与产品档案不一致，请联系管理员重新配置。")},
        {"identity invalid",
         with({{"available_sns", QJsonArray{"A"}},
               {"product_summary", QJsonObject{{"provisioned", false}, {"reason", "controller_identity_invalid"}}}}),
         QStringLiteral("控制器身份无效，请联系管理员检查设备配置。")},
        {"no reason",
         with({{"available_sns", QJsonArray{"A"}}, {"product_summary", QJsonObject{{"provisioned", false}}}}),
         QStringLiteral("控制器产品档案尚未就绪，请联系管理员检查设备配置。")},
        {"profile merely missing",
         with({{"available_sns", QJsonArray{"A"}},
               {"product_summary", QJsonObject{{"provisioned", false}, {"reason", " profile_not_provisioned "}}}}),
         QStringLiteral("A")},
    };
    for (const ReplyCase &row : cases) {
        QString result;
        try {
            // Without a wanted serial or controller id the parser takes the first usable arm and
            // compares no identity.
            result = readArmsListReply(row.reply, QStringLiteral("10.0.0.1"), std::nullopt, std::nullopt).serial;
        } catch (const ManualRobotDiscoveryException &failure) {
            result = failure.message();
        }
        // A failed row does not end the loop, and its name in the output tells which one it was.
        EXPECT_EQ(result, row.expected) << row.name;
    }
}

TEST(ArmsListReply, BlankNamesAndVersionsReadAsNone)
{
    const QJsonObject reply{{"controller_id", "rdk-0123456789abcdef"},
                            {"available_sns", QJsonArray{"A"}},
                            {"display_names", QJsonObject{{"A", "   "}}},
                            {"sw_version", " "}};
    // This time a serial and a controller id are asked for and both match, so the call returns an
    // endpoint whose optional fields can be checked.
    const ManualRobotEndpoint endpoint = readArmsListReply(reply, QStringLiteral("10.0.0.1"), QStringLiteral("A"),
                                                           QStringLiteral("rdk-0123456789abcdef"));
    // Three blanks must give no name at all rather than an empty one, so that a caller testing the
    // optional does not show a blank title.
    EXPECT_EQ(endpoint.displayName, std::nullopt);
    EXPECT_EQ(endpoint.firmwareVersion, std::nullopt);
    EXPECT_EQ(endpoint.controllerId, QStringLiteral("rdk-0123456789abcdef"));
}

} // namespace
