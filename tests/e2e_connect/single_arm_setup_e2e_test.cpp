/*
 * Takes a controller without a product profile through first setup, and opens a maintenance
 * runtime next to it. During the connect, the flow asks the injected chooser for the arm's setup,
 * fetches the model file from a loopback HTTPS server and uploads it to the fake controller, which
 * then commits a profile. SetUp prepares the server and the dependencies before a controller
 * exists; a test then starts the controller, scripts its replies and connects, in that order. The
 * maintenance test leaves the flow aside and calls connectMaintenanceRuntime directly.
 */
#include "connect_flow_fixture.h"

#include "kestrix_gui_core/providers/robot_state_providers.h"
#include "kestrix_gui_core/services/arm_command_coordinator.h"
#include "kestrix_gui_core/services/firmware_maintenance_runtime.h"
#include "kestrix_gui_core/services/urdf_transfer_service.h"

#include "support/loopback_http_server.h"
#include "support/qt_test_printers.h"
#include "support/test_certificate_authority.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace std::chrono_literals;

namespace kestrix::e2e {
namespace {

using testing::FakeController;

// The size and SHA-256 in the metadata are computed from these bytes, so the text can change
// without touching anything else.
const QByteArray kUrdf = R"(<?xml version="1.0"?><robot name="kx6"><link name="base"/></robot>)";

// Created on first use and shared by the tests of this process, so the server's certificate and
// the one the client trusts come from the same authority.
test::TestCertificateAuthority &authority()
{
    static test::TestCertificateAuthority instance;
    return instance;
}

// A controller without a profile that asks for the arm's model file, and the vendor's model server on
// loopback HTTPS whose test authority only this test trusts.
class SingleArmSetupEndToEnd : public ConnectFlowFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(authority().isValid()) << authority().error().toStdString();
        models = std::make_unique<test::LoopbackHttpServer>(
            authority().serverConfiguration({"IP:127.0.0.1", "DNS:localhost"}));
        // Written out because no controller is running yet to ask. committedProfile repeats it,
        // and both have to match the serial that request() sends. Its first eight characters give
        // the short form KX6A-000.
        const QString serial = QStringLiteral("KX6A-000123");
        const QJsonObject metadata{
            {"full_sn", serial},
            {"short_sn", serial.left(8)},
            {"size", kUrdf.size()},
            {"sha256", QString::fromLatin1(QCryptographicHash::hash(kUrdf, QCryptographicHash::Sha256).toHex())},
            {"download_url", models->url(QStringLiteral("/files/kx6.urdf")).toString()},
            {"release_version", "2024.1"},
            {"eef_name", "gripper"}};
        models->setReply("/api/urdf/current", {.body = QJsonDocument(metadata).toJson()});
        models->setReply("/files/kx6.urdf", {.body = kUrdf});
        // Clearing the path leaves scheme, host and port, the bare origin to which the service
        // adds its own paths.
        QUrl origin = models->url(QStringLiteral("/"));
        origin.setPath(QString());
        dependencies.createUrdfTransferService = [origin] {
            return std::make_shared<UrdfTransferService>(origin, QList<QSslCertificate>{authority().caCertificate()});
        };
        // Answers the setup question at once, so the attempt doesn't wait for an operator.
        // committedProfile carries the same model, mount and side.
        dependencies.chooseSingleArmSetup = [](QString) -> QCoro::Task<std::optional<SingleArmSetupChoice>> {
            co_return SingleArmSetupChoice{"mk6", "upright", "left"};
        };
    }

    void TearDown() override
    {
        for (const auto &[slot, link] : container().read(communicatorBySlotProvider)) {
            delete link;
        }
    }

    // The controller's side of "setup_single_arm": it wants the model once, then commits.
    void scriptUnprovisionedController()
    {
        QJsonObject reply = controller().armsListReply();
        reply.remove("product_profile");
        reply.insert("product_summary", QJsonObject{{"provisioned", false}, {"reason", "profile_not_provisioned"}});
        controller().setArmsListReply(reply);
        controller().setGatewayHandler("get_product_profile", [](const QJsonObject &) {
            return QJsonObject{{"type", "product_profile"}, {"status", "unprovisioned"}};
        });
        // Answers by stage: a first request gets upload_required, one that carries an upload gets
        // ready, and a commit gets configured with the profile. The ids are copied from the
        // request so that the reply can be matched to it.
        controller().setGatewayHandler("setup_single_arm", [this](const QJsonObject &request) {
            QJsonObject answer{{"type", "single_arm_setup"},
                               {"request_id", request.value("request_id")},
                               {"controller_id", request.value("controller_id")},
                               {"sn", request.value("sn")},
                               {"profile_sha256", "absent"}};
            if (request.value("stage") == QLatin1String("commit")) {
                answer.insert("status", "configured");
                answer.insert("profile", committedProfile());
            } else if (request.contains("upload")) {
                // Kept for the test, which compares the uploaded model and metadata with what the
                // server handed out.
                uploaded = request.value("upload").toObject();
                answer.insert("status", "ready");
            } else {
                answer.insert("status", "upload_required");
            }
            return answer;
        });
    }

    // Bridge port 8889 is the one startController opens, so the arm connects to the fake once this
    // profile is in force.
    QJsonObject committedProfile() const
    {
        return {{"schema_version", 1},
                {"profile_id", "profile-2"},
                {"product_kind", "pelbay"},
                {"controller_id", "rdk-0123456789abcdef"},
                {"arms", QJsonArray{QJsonObject{{"arm_id", "arm-left"},
                                                {"role", "left"},
                                                {"sn", "KX6A-000123"},
                                                {"runtime_index", 0},
                                                {"model", "mk6"},
                                                {"mount", "upright"},
                                                {"bridge_port", 8889}}}},
                {"peripherals", QJsonArray{}}};
    }

    std::unique_ptr<test::LoopbackHttpServer> models;
    QJsonObject uploaded;
};

TEST_F(SingleArmSetupEndToEnd, UnprovisionedControllerGetsTheVerifiedModelAndTheArmConnects)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    startController(address);
    scriptUnprovisionedController();

    connect(request());

    EXPECT_EQ(container().read(connectionStatusProvider), QStringLiteral("已连接"));
    // Compares the decoded upload byte for byte with the served file, which covers both the
    // download and the base64 step.
    EXPECT_EQ(QByteArray::fromBase64(uploaded.value("data_base64").toString().toLatin1()), kUrdf);
    EXPECT_EQ(uploaded.value("metadata").toObject().value("full_sn").toString(), QStringLiteral("KX6A-000123"));
    // This arm id is taken from the committed profile, so it shows that the flow went on with the
    // new profile after the setup.
    EXPECT_EQ(container().read(activeArmConnectionProvider)->armId(), QStringLiteral("arm-left"));
}

TEST_F(SingleArmSetupEndToEnd, AnUnpublishedModelEndsTheAttemptWithTheBindingFailure)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    startController(address);
    scriptUnprovisionedController();
    // Replaces the reply SetUp registered for this path. The metadata request fails, so the
    // attempt ends before there is a model to upload.
    models->setReply("/api/urdf/current", {.status = 404});
    QString shownBody;
    // Has to be set before connect, which copies the dependencies when it builds the flow. It
    // returns at once, so the attempt isn't held up by a dialog.
    dependencies.showBindingFailure = [&shownBody](QString body) -> QCoro::Task<> {
        shownBody = body;
        co_return;
    };

    connect(request());

    EXPECT_TRUE(shownBody.contains(QStringLiteral("错误代码：urdf_not_published")));
    EXPECT_EQ(container().read(connectionStatusProvider), QStringLiteral("连接失败"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller().openGatewayLinkCount() == 0; }, 10000));
}

// A maintenance runtime is a session of its own on the bridge port, never published, closed by its owner.
TEST_F(SingleArmSetupEndToEnd, MaintenanceRuntimeOpensTheArmsSessionAndItsCloseEndsTheLink)
{
    KESTRIX_TAKE_TEST_ADDRESS(address);
    startController(address);
    // The slot follows the last argument, right, and not the role, left. The connection is
    // expected to report mk6 and upright although the arm says mk9 and ceiling, so these two
    // values don't pass through unchanged.
    const ProductArm arm("arm-left", "left", "KX6A-000123", "mk9", "ceiling", 8889, QStringLiteral("right"));
    const auto outcome = test::runToOutcome(connectMaintenanceRuntime(arm, host()));
    ASSERT_TRUE(outcome.value) << "the runtime did not open";
    const std::shared_ptr<FirmwareMaintenanceRuntime> runtime = *outcome.value;
    const ArmConnection &connection = runtime->coordinator()->connection();
    EXPECT_EQ(connection.slot(), ArmSlot::right);
    EXPECT_EQ(connection.armModel(), ArmModel::mk6);
    EXPECT_EQ(connection.mountMode(), MountMode::upright);
    EXPECT_EQ(connection.displayName(), QStringLiteral("arm-left"));
    // The runtime holds a bridge link of its own, yet no arm appears among the connected ones.
    // TearDown therefore finds nothing of it to delete, and the test has to close it.
    EXPECT_EQ(container().read(connectedArmsProvider).size(), 0);
    EXPECT_EQ(controller().openBridgeLinkCount(), 1);

    ASSERT_TRUE(test::runToOutcome(runtime->close()).value);
    // The fake notices the closed socket a little after close() has finished, so the count is
    // waited for.
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller().openBridgeLinkCount() == 0; }, 10000));
}

} // namespace
} // namespace kestrix::e2e
