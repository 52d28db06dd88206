/*
 * Runs UrdfTransferService against a loopback HTTPS server and checks both the verified download
 * and the ways it is refused. serveModel sets up two replies, the metadata and the file it points
 * to; download runs the service and captures a value or an error; failureOf turns the error into a
 * typed exception. The refusal table changes one thing per case, so the expected reason and text
 * can be traced to that change. Replies have to be set before the download starts.
 */
#include "kestrix_gui_core/services/urdf_transfer_service.h"

#include "kestrix_gui_core/models/arm_replacement_protocol_exception.h"

#include "support/loopback_http_server.h"
#include "support/task_outcome.h"
#include "support/test_certificate_authority.h"

#include <QCryptographicHash>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <functional>

namespace kestrix {
namespace {

using test::LoopbackHttpServer;
using test::TestCertificateAuthority;

const QByteArray kUrdf = R"(<?xml version="1.0"?><robot name="kx6"><link name="base"/></robot>)";
const QString kSerial = QStringLiteral("KX6A-000123");

// Created on first use and then shared, so the server certificate and the CA certificate handed to
// the service come from the same authority.
TestCertificateAuthority &authority()
{
    static TestCertificateAuthority instance;
    return instance;
}

// The vendor's model server on loopback HTTPS, trusted only through the service under test.
class UrdfTransfer : public ::testing::Test {
protected:
    // The certificate names both the loopback address and localhost, so host name checks pass
    // whichever of the two the server URL uses.
    UrdfTransfer() : server(authority().serverConfiguration({"IP:127.0.0.1", "DNS:localhost"})) {}

    // Size and digest are computed from the file actually served, so the metadata is consistent by
    // default. The change callback runs last and can spoil a single field without touching the
    // file.
    void serveModel(const QByteArray &file, std::function<void(QJsonObject &)> change = {})
    {
        QJsonObject metadata{
            {"full_sn", kSerial},
            {"short_sn", kSerial.left(8)},
            {"size", file.size()},
            {"sha256", QString::fromLatin1(QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex())},
            {"download_url", server.url(QStringLiteral("/files/kx6.urdf")).toString()},
            {"release_version", "2024.1"},
            {"eef_name", "gripper"}};
        if (change) {
            change(metadata);
        }
        server.setReply("/api/urdf/current", {.body = QJsonDocument(metadata).toJson()});
        server.setReply("/files/kx6.urdf", {.body = file});
    }

    test::TaskOutcome<QJsonObject> download(const QString &serial = kSerial)
    {
        QUrl origin = server.url(QStringLiteral("/"));
        // Leaves the origin as scheme, host and port; the service adds the request path itself.
        origin.setPath(QString());
        UrdfTransferService service(origin, {authority().caCertificate()});
        return test::runToOutcome(service.download(serial));
    }

    // Another exception type passes through to the test framework. If nothing is thrown,
    // ADD_FAILURE records it and an empty exception is returned; FAIL would not compile in a
    // function that returns a value.
    static ArmReplacementProtocolException failureOf(const test::TaskOutcome<QJsonObject> &outcome)
    {
        try {
            outcome.rethrow();
        } catch (const ArmReplacementProtocolException &error) {
            return error;
        }
        ADD_FAILURE() << "the download did not fail with a refusal";
        return ArmReplacementProtocolException({}, {});
    }

    LoopbackHttpServer server;
};

TEST_F(UrdfTransfer, VerifiedModelComesBackWithItsMetadataAndBase64)
{
    ASSERT_TRUE(authority().isValid()) << authority().error().toStdString();
    serveModel(kUrdf);
    // Spaces and lower case are deliberate: the request recorded by the server must carry the
    // trimmed, upper-case serial number.
    const auto outcome = download(QStringLiteral("  kx6a-000123 "));
    ASSERT_TRUE(outcome.value) << (outcome.error ? failureOf(outcome).text().toStdString() : "not finished");
    EXPECT_EQ(QByteArray::fromBase64(outcome.value->value("data_base64").toString().toLatin1()), kUrdf);
    EXPECT_EQ(outcome.value->value("metadata").toObject().keys().size(), 7);
    EXPECT_EQ(server.requestsFor("/api/urdf/current").first().target, "/api/urdf/current?sn=KX6A-000123");
}

struct RefusalCase {
    const char *name;
    // Takes the base fixture because the derived one is declared later and itself depends on
    // RefusalCase. The scripts cast back, which holds since TEST_P passes its own fixture.
    std::function<void(UrdfTransfer &)> script;
    QString reason;
    QString message;
};

class UrdfTransferRefusals : public UrdfTransfer, public ::testing::WithParamInterface<RefusalCase> {
public:
    // Public forwarders: the scripts are free lambdas and cannot reach the protected members of
    // the base fixture.
    void serve(const QByteArray &file, std::function<void(QJsonObject &)> change = {}) { serveModel(file, change); }
    LoopbackHttpServer &httpServer() { return server; }
};

const RefusalCase kRefusals[] = {
    {"WrongDigest",
     [](UrdfTransfer &fixture) {
         // 64 characters long like a real digest, so the metadata passes and the refusal comes
         // after the download.
         static_cast<UrdfTransferRefusals &>(fixture).serve(
             kUrdf, [](QJsonObject &metadata) { metadata.insert("sha256", QString(64, QLatin1Char('a'))); });
     },
     "urdf_verify_failed", "下载的模型文件大小或 SHA256 校验失败。"},
    {"FileLargerThanDeclared",
     [](UrdfTransfer &fixture) {
         // The body exceeds the declared 10 bytes, which is reported as an oversized response
         // rather than as a digest mismatch.
         static_cast<UrdfTransferRefusals &>(fixture).serve(kUrdf,
                                                            [](QJsonObject &metadata) { metadata.insert("size", 10); });
     },
     "urdf_verify_failed", "模型响应超过允许大小。"},
    {"SizeAboveTheLimit",
     [](UrdfTransfer &fixture) {
         // 524289 is 512 * 1024 + 1. The declared size alone leads to the refusal, although the
         // served file is small.
         static_cast<UrdfTransferRefusals &>(fixture).serve(
             kUrdf, [](QJsonObject &metadata) { metadata.insert("size", 524289); });
     },
     "urdf_metadata_invalid", "公网模型元数据无效或序列号不匹配。"},
    {"DoctypeBody",
     [](UrdfTransfer &fixture) {
         // Size and digest match this body, so the refusal comes from the XML check.
         static_cast<UrdfTransferRefusals &>(fixture).serve(
             R"(<?xml version="1.0"?><!DOCTYPE robot [<!ENTITY x "y">]><robot name="kx6"/>)");
     },
     "urdf_verify_failed", "下载的模型不是有效的 URDF XML。"},
    {"NotPublished", [](UrdfTransfer &) {}, "urdf_not_published",
     describeArmReplacementError(QStringLiteral("urdf_not_published"))},
    {"PlainHttpDownloadAddress",
     [](UrdfTransfer &fixture) {
         static_cast<UrdfTransferRefusals &>(fixture).serve(
             kUrdf, [](QJsonObject &metadata) { metadata.insert("download_url", "http://127.0.0.1/files/kx6.urdf"); });
     },
     "urdf_metadata_invalid", "模型下载地址必须使用 HTTPS。"},
    {"RedirectOfTheMetadata",
     [](UrdfTransfer &fixture) {
         // The redirect is reported as a failed download, not as an unpublished model.
         static_cast<UrdfTransferRefusals &>(fixture).httpServer().setReply(
             "/api/urdf/current", {.status = 302, .headers = {{"Location", "https://127.0.0.1/elsewhere"}}});
     },
     "urdf_download_failed", "GUI 下载模型失败，请检查本机网络。"},
};

TEST_P(UrdfTransferRefusals, RefusesWithItsReasonAndText)
{
    ASSERT_TRUE(authority().isValid()) << authority().error().toStdString();
    GetParam().script(*this);
    const auto outcome = download();
    ASSERT_TRUE(outcome.error);
    const ArmReplacementProtocolException failure = failureOf(outcome);
    EXPECT_EQ(failure.reason(), GetParam().reason);
    EXPECT_EQ(failure.message(), GetParam().message);
}

// Test names come from the table, so a failing case shows up by name instead of by index. Names
// must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(Model, UrdfTransferRefusals, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(UrdfTransfer, ServerCertificateOfAnUntrustedAuthorityFailsAsNetworkFailure)
{
    ASSERT_TRUE(authority().isValid());
    serveModel(kUrdf);
    QUrl origin = server.url(QStringLiteral("/"));
    origin.setPath(QString());
    // Built without the CA certificate, the one difference from download(). The served model is
    // valid, so the failure comes from trust, and the text also mentions time and certificates.
    UrdfTransferService service(origin);
    const auto outcome = test::runToOutcome(service.download(kSerial));
    const ArmReplacementProtocolException failure = failureOf(outcome);
    EXPECT_EQ(failure.reason(), QStringLiteral("urdf_download_failed"));
    EXPECT_EQ(failure.message(), QStringLiteral("GUI 下载模型失败，请检查本机网络、时间和证书。"));
}

} // namespace
} // namespace kestrix
