/*
 * Checks how a controller's provisioning state is read from two sources, the JSON arms list and
 * the mDNS TXT keys, and when that state blocks a connection. Both sources feed the same status
 * type, and the tables pin the same rule for each: an undetermined state does not block, and a
 * negative one does unless its reason is profile_not_provisioned. The last test builds a profile
 * directly, without JSON, to check the lookup by serial and the merging of camera capabilities.
 */
#include "kestrix_gui_core/models/product_profile.h"
#include "kestrix_gui_core/models/product_provisioning_status.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix;

namespace {

// Text whose top level is not an object comes out as an empty object, so a mistyped row would be
// read as a reply without a summary.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

} // namespace

TEST(ProductProvisioningStatus, ReadsTheSummaryOfAnArmsList)
{
    // The optionals keep three answers apart: true, false and undetermined. The last field is the
    // expected verdict of blocksConnection.
    struct Row {
        const char *reply;
        std::optional<bool> provisioned;
        std::optional<QString> kind;
        std::optional<QString> reason;
        bool blocks;
    };
    // A summary that is a text instead of an object is treated like an absent one. Inside a
    // summary, an empty reason and a null both become no value, padding is trimmed, and a
    // product_kind of 7 is read as "7". With provisioned false, the padded "
    // profile_not_provisioned " still matches after trimming and lets the connection through,
    // whereas a missing reason blocks.
    const std::vector<Row> rows{
        {R"({"type": "arms_list"})", std::nullopt, std::nullopt, std::nullopt, false},
        {R"({"product_summary": "provisioned"})", std::nullopt, std::nullopt, std::nullopt, false},
        {R"({"product_summary": {"provisioned": true, "product_kind": " pelbay ", "reason": ""}})", true,
         QStringLiteral("pelbay"), std::nullopt, false},
        // A text is not a boolean: undetermined, which never blocks.
        {R"({"product_summary": {"provisioned": "false", "reason": "invalid_profile"}})", std::nullopt, std::nullopt,
         QStringLiteral("invalid_profile"), false},
        {R"({"product_summary": {"provisioned": false, "reason": " profile_not_provisioned "}})", false, std::nullopt,
         QStringLiteral("profile_not_provisioned"), false},
        {R"({"product_summary": {"provisioned": false}})", false, std::nullopt, std::nullopt, true},
        {R"({"product_summary": {"provisioned": false, "reason": "controller_identity_mismatch", "product_kind": 7}})",
         false, QStringLiteral("7"), QStringLiteral("controller_identity_mismatch"), true},
        {R"({"product_summary": {"provisioned": false, "reason": null, "product_kind": null}})", false, std::nullopt,
         std::nullopt, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.reply);
        const auto status = ProductProvisioningStatus::fromArmsList(json(row.reply));
        EXPECT_EQ(status.provisioned(), row.provisioned);
        EXPECT_EQ(status.productKind(), row.kind);
        EXPECT_EQ(status.reason(), row.reason);
        EXPECT_EQ(status.blocksConnection(), row.blocks);
    }
}

TEST(ProductProvisioningStatus, ReadsTheAnnouncementsTxtKeys)
{
    struct Row {
        QString provisioned;
        QString reason;
        std::optional<bool> expected;
        bool blocks;
    };
    // TXT values are texts, so "1" and "true" mean yes, "0" and "false" mean no, after trimming.
    // The match minds case: "TRUE" and "yes" are undetermined and do not block, even with the
    // reason invalid_profile. A blank reason beside "0" counts as none and blocks.
    const std::vector<Row> rows{
        {QStringLiteral("1"), {}, true, false},
        {QStringLiteral(" true "), {}, true, false},
        {QStringLiteral("0"), QStringLiteral("profile_not_provisioned"), false, false},
        {QStringLiteral("false"), QStringLiteral("invalid_profile"), false, true},
        {QStringLiteral("0"), QStringLiteral("  "), false, true},
        {QStringLiteral("yes"), QStringLiteral("invalid_profile"), std::nullopt, false},
        {QStringLiteral("TRUE"), {}, std::nullopt, false},
        {{}, {}, std::nullopt, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.provisioned.toStdString() + "/" + row.reason.toStdString());
        // The blank product_kind is present in each row and must read as no kind.
        QMap<QString, QString> txt{{QStringLiteral("product_kind"), QStringLiteral(" ")}};
        // A null QString, written as {} in the rows, stands for a key that was not announced. The
        // test is isNull and not isEmpty, so a blank text such as "  " is still inserted and
        // reaches the parser.
        if (!row.provisioned.isNull()) {
            txt.insert(QStringLiteral("product_provisioned"), row.provisioned);
        }
        if (!row.reason.isNull()) {
            txt.insert(QStringLiteral("product_reason"), row.reason);
        }
        const auto status = ProductProvisioningStatus::fromMdns(txt);
        EXPECT_EQ(status.provisioned(), row.expected);
        EXPECT_FALSE(status.productKind().has_value());
        EXPECT_EQ(status.blocksConnection(), row.blocks);
    }
}

TEST(ProductProfileQueries, FindsArmsBySerialAndCollectsTheCamerasOfAnArm)
{
    const ProductArm first(QStringLiteral("arm-a"), QStringLiteral("left"), QStringLiteral("SN1"),
                           QStringLiteral("mk6"), QStringLiteral("upright"), 9001, std::nullopt);
    // Shares the serial SN1 with the first arm on purpose: the lookup must return the earlier
    // entry, arm-a.
    const ProductArm twin(QStringLiteral("arm-b"), QStringLiteral("right"), QStringLiteral("SN1"),
                          QStringLiteral("mk6"), QStringLiteral("upright"), 9002, std::nullopt);
    const auto camera = [](const char *id, const char *kind, const char *arm, QSet<QString> capabilities) {
        return ProductPeripheral(QString::fromLatin1(id), QString::fromLatin1(kind), QString::fromLatin1(arm),
                                 std::move(capabilities));
    };
    // The two cameras on arm-a overlap in rgb_preview, so their union is the two entries
    // rgb_preview and depth. The pointcloud of cam-3 must stay out because it belongs to arm-b,
    // and strobe because light-1 is not a camera.
    const ProductProfile profile(
        ProductKind::pelbay, QStringLiteral("rdk-0123456789abcdef"), {first, twin},
        {camera("cam-1", "camera", "arm-a", {QStringLiteral("rgb_preview")}),
         camera("cam-2", "camera", "arm-a", {QStringLiteral("rgb_preview"), QStringLiteral("depth")}),
         camera("cam-3", "camera", "arm-b", {QStringLiteral("pointcloud")}),
         camera("light-1", "light", "arm-a", {QStringLiteral("strobe")})});

    ASSERT_TRUE(profile.armBySerial(QStringLiteral("SN1")).has_value());
    EXPECT_EQ(profile.armBySerial(QStringLiteral("SN1"))->armId(), QStringLiteral("arm-a"));
    EXPECT_FALSE(profile.armBySerial(QStringLiteral("sn1")).has_value());
    EXPECT_EQ(profile.cameraCapabilitiesForArm(QStringLiteral("arm-a")),
              QSet<QString>({QStringLiteral("rgb_preview"), QStringLiteral("depth")}));
    EXPECT_TRUE(profile.cameraCapabilitiesForArm(QStringLiteral("arm-z")).isEmpty());
}
