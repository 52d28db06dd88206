/*
 * Checks how product profiles are read from JSON, how a parsed profile is queried, and what an app
 * spec gives back. One well-formed JSON text is the base for nearly all cases: small helpers parse
 * a fresh copy, change one field and hand it to the parser, so no case sees another's change.
 * Refusals are compared by message, which also pins the order of the checks when a profile has two
 * violations.
 */
#include "kestrix_gui_core/models/product_app_spec.h"
#include "kestrix_gui_core/models/product_profile.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include "json_literal.h"

#include <QJsonArray>

#include <gtest/gtest.h>

using namespace kestrix;
using kestrix::test::jsonObject;

namespace {

// The values are chosen to be awkward, and their order matters. The padded " pelbay " and " ctl-9
// " exercise trimming. Of the peripherals, the first three each miss one condition for being the
// RGB camera of arm-r: cam-depth lacks rgb_preview, cam-other sits on arm-l, light-r is not a
// camera. Only cam-r, last, meets them all. The field helpers below edit element 0 of each list,
// and a test reads the peripheral at index 3, so inserting or reordering entries changes what
// those cases test.
const char *const kValidProfile = R"({
    "product_kind": " pelbay ", "schema_version": 2, "profile_id": "p-1", "controller_id": " ctl-9 ",
    "arms": [
        {"arm_id": "arm-l", "role": "left", "sn": "SN-L", "runtime_index": 0, "model": "mk6", "mount": "upright",
         "bridge_port": 8889, "detected": true, "sdk_slot": " left "},
        {"arm_id": "arm-r", "role": "right", "sn": "SN-R", "runtime_index": 1, "model": "mk5", "mount": "side",
         "bridge_port": 8890, "sdk_slot": "   "}
    ],
    "peripherals": [
        {"peripheral_id": "cam-depth", "kind": "camera", "provider": "p", "attached_to": "arm-r",
         "capabilities": ["depth"]},
        {"peripheral_id": "cam-other", "kind": "camera", "provider": "p", "attached_to": "arm-l",
         "capabilities": ["rgb_preview"]},
        {"peripheral_id": "light-r", "kind": "light", "provider": "p", "attached_to": "arm-r",
         "capabilities": ["rgb_preview"]},
        {"peripheral_id": "cam-r", "kind": "camera", "provider": "p", "attached_to": "arm-r",
         "capabilities": ["rgb_preview", 3], "available": false}
    ]
})";

// Replaces a top-level member of the valid profile. A default-constructed QJsonValue is null, not
// undefined, so the row that passes one for controller_id keeps the key with a null value.
QJsonObject profileWith(const QString &key, const QJsonValue &value)
{
    QJsonObject json = jsonObject(kValidProfile);
    json.insert(key, value);
    return json;
}

// Changes one field of the first arm only; the second stays valid, so any error comes from the
// edited field.
QJsonObject profileWithArmField(const QString &key, const QJsonValue &value)
{
    QJsonObject json = jsonObject(kValidProfile);
    QJsonArray arms = json.value("arms").toArray();
    QJsonObject arm = arms.at(0).toObject();
    // Undefined asks for the key to be absent, which differs from a key that holds null; both
    // cases are used by the sdk_slot rows.
    if (value.isUndefined()) {
        arm.remove(key);
    } else {
        arm.insert(key, value);
    }
    // Qt's JSON containers hand out values, not references, so the edited arm must be put back
    // into the array and the array back into the object, or the change would be lost.
    arms[0] = arm;
    json.insert("arms", arms);
    return json;
}

// Same scheme as for arms, applied to cam-depth, the first peripheral, with undefined again
// meaning that the key is removed.
QJsonObject profileWithPeripheralField(const QString &key, const QJsonValue &value)
{
    QJsonObject json = jsonObject(kValidProfile);
    QJsonArray peripherals = json.value("peripherals").toArray();
    QJsonObject peripheral = peripherals.at(0).toObject();
    if (value.isUndefined()) {
        peripheral.remove(key);
    } else {
        peripheral.insert(key, value);
    }
    peripherals[0] = peripheral;
    json.insert("peripherals", peripherals);
    return json;
}

// Turns the outcome of a parse into a text so that tables can compare it. A profile that parses
// yields "<accepted>", which matches no expected message and so fails its row. Only
// FormatException is caught; another exception type would leave the helper and fail the whole
// test.
QString errorOf(const QJsonObject &json)
{
    try {
        ProductProfile::fromJson(json);
    } catch (const FormatException &error) {
        return error.message();
    }
    return QStringLiteral("<accepted>");
}

} // namespace

TEST(ProductProfileFromJson, ReadsArmsAndPeripherals)
{
    const ProductProfile profile = ProductProfile::fromJson(jsonObject(kValidProfile));
    EXPECT_EQ(profile.productKind(), ProductKind::pelbay);
    EXPECT_EQ(profile.controllerId(), "ctl-9");
    ASSERT_EQ(profile.arms().size(), 2);
    // The padded slot " left " is expected as "left", while the second arm's slot of three blanks
    // counts as no slot at all.
    EXPECT_EQ(profile.arms().at(0),
              ProductArm("arm-l", "left", "SN-L", "mk6", "upright", 8889, std::optional<QString>("left")));
    EXPECT_EQ(profile.arms().at(1), ProductArm("arm-r", "right", "SN-R", "mk5", "side", 8890, std::nullopt));
    ASSERT_EQ(profile.peripherals().size(), 4);
    // The capabilities list holds the number 3 next to a text; it is kept as the text "3" instead
    // of being dropped or refused.
    EXPECT_EQ(profile.peripherals().at(3).capabilities(), (QSet<QString>{"rgb_preview", "3"}));
}

TEST(ProductProfileFromJson, EmptyListsAreAProfile)
{
    // Both lists are present but empty, which is accepted; a missing list is refused in the next
    // test. Schema version 1 is taken here, as 2 is in the shared profile.
    const ProductProfile profile = ProductProfile::fromJson(jsonObject(
        R"({"product_kind": "varnel", "schema_version": 1, "profile_id": "p", "controller_id": "c", "arms": [], "peripherals": []})"));
    EXPECT_EQ(profile.productKind(), ProductKind::varnel);
    EXPECT_TRUE(profile.arms().isEmpty());
    EXPECT_TRUE(profile.peripherals().isEmpty());
}

TEST(ProductProfileFromJson, NamesTheFirstViolation)
{
    // Carries two violations at once: arms is an object and schema_version is gone. The expected
    // message is the one about resources, so the lists must be checked before the version.
    QJsonObject noResources = profileWith("arms", QJsonObject{});
    noResources.remove("schema_version");
    // Apart from the rows that combine two violations, each row breaks a single field. The kind is
    // trimmed before it is looked up, and the lookup minds case: " Pelbay " is reported as
    // "unsupported product_kind: Pelbay". Numbers are not read from text in a profile, so a
    // schema_version of "2" or a bridge_port of "8889" counts as missing, and so does the
    // fractional version 2.5.
    const struct {
        const char *name;
        QJsonObject json;
        const char *message;
    } rows[] = {
        {"blank kind", profileWith("product_kind", "  "), "missing product_kind"},
        {"kind not a text", profileWith("product_kind", 1), "missing product_kind"},
        {"unknown kind", profileWith("product_kind", " Pelbay "), "unsupported product_kind: Pelbay"},
        {"arms as object before schema_version", noResources, "invalid Product Profile resources"},
        {"peripherals missing",
         [] {
             QJsonObject json = jsonObject(kValidProfile);
             json.remove("peripherals");
             return json;
         }(),
         "invalid Product Profile resources"},
        {"schema_version as text", profileWith("schema_version", "2"), "missing schema_version"},
        {"schema_version fractional", profileWith("schema_version", 2.5), "missing schema_version"},
        {"profile_id blank", profileWith("profile_id", ""), "missing profile_id"},
        {"controller_id missing", profileWith("controller_id", QJsonValue()), "missing controller_id"},
        {"arm not an object", profileWith("arms", QJsonArray{1}), "invalid Product Profile resources"},
        {"arm_id missing", profileWithArmField("arm_id", QJsonValue::Undefined), "missing arm_id"},
        {"role blank", profileWithArmField("role", " "), "missing role"},
        {"sn missing", profileWithArmField("sn", QJsonValue::Undefined), "missing sn"},
        {"runtime_index as text", profileWithArmField("runtime_index", "0"), "missing runtime_index"},
        {"model missing", profileWithArmField("model", QJsonValue::Undefined), "missing model"},
        {"mount not text", profileWithArmField("mount", 3), "missing mount"},
        {"bridge_port as numeric text", profileWithArmField("bridge_port", "8889"), "missing bridge_port"},
        {"capabilities not an array", profileWithPeripheralField("capabilities", "rgb_preview"),
         "peripheral capabilities must be an array"},
        {"capabilities checked first",
         [] {
             // Removes both capabilities and peripheral_id from the same peripheral. The
             // capabilities message must win, which fixes the order of the checks inside a
             // peripheral.
             QJsonObject json = profileWithPeripheralField("capabilities", QJsonValue::Undefined);
             QJsonArray peripherals = json.value("peripherals").toArray();
             QJsonObject peripheral = peripherals.at(0).toObject();
             peripheral.remove("peripheral_id");
             peripherals[0] = peripheral;
             json.insert("peripherals", peripherals);
             return json;
         }(),
         "peripheral capabilities must be an array"},
        {"peripheral_id missing", profileWithPeripheralField("peripheral_id", QJsonValue::Undefined),
         "missing peripheral_id"},
        {"kind missing", profileWithPeripheralField("kind", QJsonValue::Undefined), "missing kind"},
        {"provider missing", profileWithPeripheralField("provider", QJsonValue::Undefined), "missing provider"},
        {"attached_to blank", profileWithPeripheralField("attached_to", ""), "missing attached_to"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(errorOf(row.json), QString::fromUtf8(row.message)) << row.name;
    }
}

TEST(ProductProfile, FindsArmsBySerialAndRgbCamerasByArm)
{
    const ProductProfile profile = ProductProfile::fromJson(jsonObject(kValidProfile));
    ASSERT_TRUE(profile.armBySerial("SN-R").has_value());
    EXPECT_EQ(profile.armBySerial("SN-R")->armId(), "arm-r");
    // The serial is compared exactly, so the lower-case spelling finds nothing.
    EXPECT_FALSE(profile.armBySerial("sn-r").has_value());

    // The search has to pass over the three near misses to reach cam-r, and it returns that camera
    // although its "available" field is false.
    const auto camera = profile.rgbCameraForArm("arm-r");
    ASSERT_TRUE(camera.has_value());
    EXPECT_EQ(camera->peripheralId(), "cam-r");
    EXPECT_EQ(profile.rgbCameraForArm("arm-l")->peripheralId(), "cam-other");
    // An arm id that no peripheral is attached to gives an empty result, not an error.
    EXPECT_FALSE(profile.rgbCameraForArm("arm-x").has_value());
}

TEST(ProductArm, SdkSlotIsTrimmedAndBlankMeansNone)
{
    const struct {
        QJsonValue value;
        std::optional<QString> expected;
    } rows[] = {
        {QJsonValue(" left "), QStringLiteral("left")}, {QJsonValue("   "), std::nullopt},
        {QJsonValue(QJsonValue::Null), std::nullopt},   {QJsonValue(QJsonValue::Undefined), std::nullopt},
        {QJsonValue(2), QStringLiteral("2")},
    };
    for (const auto &row : rows) {
        // Goes through the whole profile helper so that the undefined row removes sdk_slot while
        // the null row leaves it set to null; both must read as no slot. The number 2 becomes the
        // text "2".
        const QJsonObject arm = profileWithArmField("sdk_slot", row.value).value("arms").toArray().at(0).toObject();
        EXPECT_EQ(ProductArm::fromJson(arm).sdkSlot(), row.expected);
    }
}

TEST(ProductAppSpec, KeepsTheProductDescription)
{
    const ProductAppSpec spec(ProductKind::pelbay, "Brenvoy Pelbay", "Brenvoy-Pelbay", "gui-pelbay",
                              "https://updates.example.invalid/hardware-pelbay/current/manifest.json");
    EXPECT_EQ(spec.productKind(), ProductKind::pelbay);
    EXPECT_EQ(spec.appTitle(), "Brenvoy Pelbay");
    EXPECT_EQ(spec.productId(), "Brenvoy-Pelbay");
    EXPECT_EQ(spec.updateChannel(), "gui-pelbay");
    // Only the end of the URL is compared, so the host can change without touching this check.
    EXPECT_TRUE(spec.firmwareManifestUrl().endsWith("/hardware-pelbay/current/manifest.json"));
    EXPECT_EQ(productKindWireValue(ProductKind::varnel), "varnel");
    EXPECT_EQ(productKindText(ProductKind::pelbay), "ProductKind.pelbay");
    EXPECT_EQ(productKindText(ProductKind::varnel), "ProductKind.varnel");
    // Parsing a wire value is exact about case and signals an unknown one with an empty optional
    // instead of an exception.
    EXPECT_EQ(productKindFromWireValue("pelbay"), ProductKind::pelbay);
    EXPECT_FALSE(productKindFromWireValue("PELBAY").has_value());
}
