/*
 * Checks the small steps of the headset link by calling them directly, with no socket or event
 * loop: choosing a local address, wording the connection hint, turning controller maps into hand
 * records, reading and writing MessagePack, and picking the arm whose joints are sent. Tables of
 * named cases drive most of the tests, and the case name goes into the failure text so that a
 * failing row can be found. Refusal takes two forms: malformed values throw FormatException, while
 * a frame or arm that merely cannot be used gives an empty optional.
 */
#include "headset_client.h"

#include "kestrix_gui_core/services/vr/vr_dual_arm_router.h"
#include "kestrix_gui_core/services/vr/vr_hand_frame_reader.h"
#include "kestrix_gui_core/services/vr/vr_local_address.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/utils/message_pack_reader.h"
#include "kestrix_gui_core/utils/vr_connection_hint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kestrix;
using namespace kestrix::testing;

namespace {

VrNetworkInterface interface(const QString &name, QList<VrNetworkAddress> addresses)
{
    return {name, std::move(addresses)};
}

// The loopback flag is set by hand and not derived from the text, so a 127.x address in a case has
// to pass true itself.
VrNetworkAddress v4(const QString &address, bool loopback = false)
{
    return {address, QAbstractSocket::IPv4Protocol, loopback};
}

// Loopback stays false here, so a case that refuses such an address does so because of its
// protocol alone.
VrNetworkAddress v6(const QString &address)
{
    return {address, QAbstractSocket::IPv6Protocol, false};
}

TEST(VrLocalAddressTest, PrefersAHomeAddressOnWiFiOrEthernetThenAnyIPv4AddressThatIsNotLoopback)
{
    struct Case {
        const char *name;
        QList<VrNetworkInterface> interfaces;
        std::optional<QString> chosen;
    };
    const Case cases[] = {
        {"192.168. on wlan after another adapter",
         {interface("vEthernet", {v4("172.20.0.1")}), interface("wlan0", {v6("fe80::1"), v4("192.168.1.20")})},
         "192.168.1.20"},
        {"proxy adapter named like Ethernet is skipped",
         {interface("Clash eth", {v4("192.168.7.1")}), interface("eth0", {v4("192.168.1.30")})},
         "192.168.1.30"},
        {"Bluetooth skipped",
         {interface("Bluetooth eth", {v4("192.168.44.1")}), interface("en1", {v4("10.0.0.5")})},
         "192.168.44.1"},
        {"a non-192.168 Wi-Fi address waits for the second pass",
         {interface("Wi-Fi", {v4("10.1.1.1")}), interface("docker0", {v4("192.168.99.1")})},
         "10.1.1.1"},
        {"loopback never",
         {interface("lo", {v4("127.0.0.1", true)}), interface("kxtest0", {v4("10.213.0.1")})},
         "10.213.0.1"},
        {"only loopback and IPv6", {interface("lo", {v4("127.0.0.1", true)}), interface("eth0", {v6("::2")})}, {}},
        {"nothing", {}, {}},
    };
    for (const Case &item : cases) {
        EXPECT_EQ(VrLocalAddress::choose(item.interfaces), item.chosen) << item.name;
    }
}

TEST(VrConnectionHintTest, SaysWhereToConnectOrWhyItCannot)
{
    // The flag wins over the address: while it is true the waiting text is shown even though an
    // address is already known.
    EXPECT_EQ(VrConnectionHint::build(true, QString("192.168.1.20"), 8899), "正在获取本机地址...");
    // The spaces around the address are trimmed before the port is joined on.
    EXPECT_EQ(VrConnectionHint::build(false, QString(" 192.168.1.20 "), 8899), "请在 VR 设备中连接至192.168.1.20:8899");
    // An address that is blank after trimming counts as no address, so it gives the same text as
    // nullopt below.
    EXPECT_EQ(VrConnectionHint::build(false, QString("  "), 8899), "未获取到可用 IP，请检查网络后重试");
    EXPECT_EQ(VrConnectionHint::build(false, std::nullopt, 8899), "未获取到可用 IP，请检查网络后重试");
}

TEST(VrHandFrameReaderTest, AControllerBecomesAHandRecordWithANormalisedRotation)
{
    const QVariantMap empty = VrHandFrameReader::mapHandData({}, "left");
    // Missing keys take resting values and do not fail. RotW defaults to 1 where the other numbers
    // default to 0, which makes an absent rotation the identity; a default of 0 would have no
    // length to normalise by.
    EXPECT_EQ(empty, (QVariantMap{{"side", "left"},
                                  {"x", 0.0},
                                  {"y", 0.0},
                                  {"z", 0.0},
                                  {"qw", 1.0},
                                  {"qx", 0.0},
                                  {"qy", 0.0},
                                  {"qz", 0.0},
                                  {"grip_axis", 0.0},
                                  {"trigger_axis", 0.0},
                                  {"joystick_x", 0.0},
                                  {"joystick_y", 0.0},
                                  {"gripper_hold", false},
                                  {"a_pressed", false},
                                  {"b_pressed", false},
                                  {"trigger_click", false}}));

    // RotW is given as 0 on purpose, since leaving it out would bring in its default of 1. The
    // rotation (0, 0, 0, 2) has length 2, so qz becomes 2 / 2 = 1; with the default it would be 2
    // / sqrt(5), about 0.894. Integers such as PosX 1 are accepted and come out as reals. Buttons
    // 0x13 has bits 0, 1 and 4 set.
    const QVariantMap full = VrHandFrameReader::mapHandData({{"PosX", 1},
                                                             {"PosY", 0.5},
                                                             {"PosZ", -2},
                                                             {"RotW", 0.0},
                                                             {"RotZ", 2.0},
                                                             {"TriggerAxis", 1.4},
                                                             {"GripAxis", 0.71},
                                                             {"JoyX", -1},
                                                             {"JoyY", 0.25},
                                                             {"Buttons", 0x13}},
                                                            "right");
    EXPECT_EQ(full.value("x").toDouble(), 1.0);
    EXPECT_EQ(full.value("z").toDouble(), -2.0);
    EXPECT_EQ(full.value("qz").toDouble(), 1.0);
    EXPECT_EQ(full.value("qw").toDouble(), 0.0);
    EXPECT_EQ(full.value("trigger_axis").toDouble(), 1.4); // not clamped here
    EXPECT_EQ(full.value("joystick_x").toDouble(), -1.0);
    EXPECT_TRUE(full.value("gripper_hold").toBool());
    EXPECT_TRUE(full.value("a_pressed").toBool());
    EXPECT_TRUE(full.value("b_pressed").toBool());
    EXPECT_TRUE(full.value("trigger_click").toBool());
    // The hold threshold is strict: 0.7 itself is not a hold, while 0.71 in the record above is.
    EXPECT_FALSE(VrHandFrameReader::mapHandData({{"GripAxis", 0.7}}, "left").value("gripper_hold").toBool());
    // 0x04 sets bit 2 only, so a press must be read from its own bit and not from Buttons being
    // non-zero.
    EXPECT_FALSE(VrHandFrameReader::mapHandData({{"Buttons", 0x04}}, "left").value("a_pressed").toBool());
}

TEST(VrHandFrameReaderTest, ValuesOfTheWrongKindFailWithTheirKey)
{
    struct Case {
        const char *name;
        QVariantMap controller;
        QString message;
    };
    // A nil value is refused although a missing key would get its default, and Buttons must be an
    // integer even when the real is whole. The rotation rows pass the check on single values and
    // fail on the length: 1e-10 is not zero but too short to divide by, and 1e300 is finite while
    // its square is beyond the range of a double. Their message therefore names no key.
    const Case cases[] = {
        {"text position", {{"PosX", "1"}}, "Invalid VR controller value: PosX"},
        {"infinite trigger",
         {{"TriggerAxis", std::numeric_limits<double>::infinity()}},
         "Invalid VR controller value: TriggerAxis"},
        {"nil grip", {{"GripAxis", QVariant::fromValue(nullptr)}}, "Invalid VR controller value: GripAxis"},
        {"real buttons", {{"Buttons", 1.0}}, "Invalid VR controller value: Buttons"},
        {"zero rotation", {{"RotW", 0}}, "Invalid VR controller rotation"},
        {"tiny rotation", {{"RotW", 1e-10}}, "Invalid VR controller rotation"},
        {"overflowing rotation", {{"RotW", 1e300}, {"RotX", 1e300}}, "Invalid VR controller rotation"},
    };
    for (const Case &item : cases) {
        try {
            VrHandFrameReader::mapHandData(item.controller, "left");
            // Reached only when nothing was thrown; without it a value wrongly accepted would let
            // the case pass unnoticed.
            ADD_FAILURE() << item.name;
        } catch (const FormatException &error) {
            EXPECT_EQ(error.message(), item.message) << item.name;
        }
    }
}

TEST(VrHandFrameReaderTest, AFrameIsTakenOnlyWithANewNonNegativeIntegerSeqAndAFiniteTs)
{
    struct Case {
        const char *name;
        QVariantMap frame;
        std::optional<qint64> seq;
    };
    // Every row is judged against a last accepted seq of 5, so 6 is taken and a repeated 5 is not.
    // The last row holds 2^63, one more than the largest qint64; a plain cast would turn it into a
    // negative number, so the range has to be checked on the unsigned value.
    const Case cases[] = {
        {"newer", {{"seq", qint64(6)}, {"ts", 1.5}}, 6},
        {"integer ts", {{"seq", qint64(6)}, {"ts", qint64(3)}}, 6},
        {"same", {{"seq", qint64(5)}, {"ts", 1.5}}, std::nullopt},
        {"real seq", {{"seq", 6.0}, {"ts", 1.5}}, std::nullopt},
        {"negative", {{"seq", qint64(-1)}, {"ts", 1.5}}, std::nullopt},
        {"no ts", {{"seq", qint64(6)}}, std::nullopt},
        {"text ts", {{"seq", qint64(6)}, {"ts", "1"}}, std::nullopt},
        {"NaN ts", {{"seq", qint64(6)}, {"ts", std::nan("")}}, std::nullopt},
        {"seq beyond 64-bit signed", {{"seq", QVariant::fromValue<quint64>(1ULL << 63)}, {"ts", 1.5}}, std::nullopt},
    };
    for (const Case &item : cases) {
        EXPECT_EQ(VrHandFrameReader::acceptedSeq(item.frame, 5), item.seq) << item.name;
    }
    // With -1 as the last seq, the first frame may carry seq 0.
    EXPECT_EQ(VrHandFrameReader::acceptedSeq({{"seq", qint64(0)}, {"ts", qint64(3)}}, -1), 0);
    // A nil hand means there is no controller and gives an empty result, whereas a value of
    // another kind, such as a list, is an error.
    EXPECT_FALSE(VrHandFrameReader::controller({{"lefthand", QVariant::fromValue(nullptr)}}, "lefthand"));
    EXPECT_THROW(VrHandFrameReader::controller({{"lefthand", QVariantList{}}}, "lefthand"), FormatException);
}

TEST(MessagePackReaderTest, KeepsIntegersApartFromRealsAndRefusesWhatIsNotOneValue)
{
    const QVariantMap decoded =
        readMessagePack(messagePack(QVariantMap{{"i", qint64(-3)}, {"r", 2.0}, {"n", QVariant()}, {"t", "文"}}))
            .toMap();
    // The type is checked as well as the value, because acceptedSeq and Buttons refuse a real
    // where an integer is due, and that only works if decoding keeps the two apart.
    EXPECT_EQ(decoded.value("i").typeId(), QMetaType::LongLong);
    EXPECT_EQ(decoded.value("i").toLongLong(), -3);
    EXPECT_EQ(decoded.value("r").typeId(), QMetaType::Double);
    EXPECT_TRUE(decoded.value("n").isNull());
    EXPECT_EQ(decoded.value("t").toString(), "文");

    // Lengths are passed explicitly because the bytes are binary: the extension sample ends in a
    // zero byte, which a length taken from the C string would drop.
    const QByteArray mapWithIntegerKey("\x81\x01\x02", 3);
    // The header 0x82 promises two entries, but the bytes end after the first key.
    const QByteArray truncated("\x82\xa1x", 3);
    // The first byte is already a complete value, so the second is left over.
    const QByteArray trailing("\x01\x02", 2);
    const QByteArray extension("\xd4\x01\x00", 3);
    // Forty one-element arrays nested around the integer 1. The encoding is well formed, so it is
    // the depth that gets refused, which bounds how far nested input can drive the reader.
    QByteArray deep(40, '\x91');
    deep.append('\x01');
    for (const QByteArray &bytes : {mapWithIntegerKey, truncated, trailing, extension, deep, QByteArray()}) {
        EXPECT_THROW(readMessagePack(bytes), FormatException) << bytes.toHex().toStdString();
    }
}

TEST(VrJointStateMessageTest, IsAMapOfSeqTsAndSixRealsInShortestIntegerForm)
{
    // A seq of 200 is above 127, the largest positive fixint, so it needs a marker byte and a
    // value byte.
    const VrJointStateMessage message{200, 1700000000.123, {1, 2, 3, 4, 5, 6}};
    const QByteArray bytes = message.toMessagePack();
    // fixmap of 3, "seq" as fixstr, 200 as uint8.
    EXPECT_EQ(bytes.left(7).toHex(), QByteArray("83a3736571cc").append("c8"));
    EXPECT_EQ(bytes.mid(7, 4).toHex(), "a27473cb"); // "ts", float64
    const QVariantMap decoded = readMessagePack(bytes).toMap();
    EXPECT_EQ(decoded.value("ts").toDouble(), 1700000000.123);
    EXPECT_EQ(decoded.value("joints").toList().size(), 6);
    // The map header takes one byte and the "seq" key four, so the value starts at offset 5.
    EXPECT_EQ((VrJointStateMessage{1, 0.0, {}}.toMessagePack().mid(5, 1).toHex()), "01"); // positive fixint
}

TEST(VrDualArmRouterTest, TheDisplaySlotIsTheActiveArmElseTheOtherConnectedArmWithAllSixJoints)
{
    JointStates six;
    JointStates five;
    for (int joint = 1; joint <= 6; ++joint) {
        six.insert(joint, MotorState(joint * 0.1, 0, 0, true, 0));
        // Joint 4 is left out to make this arm incomplete. Its readings are whole numbers, so
        // choosing it by mistake would show 1.0 as the first joint and not 0.1.
        if (joint != 4) {
            five.insert(joint, MotorState(joint, 0, 0, true, 0));
        }
    }
    struct Case {
        const char *name;
        ArmSlot active;
        QList<ArmSlot> connected;
        OrderedMap<ArmSlot, JointStates> states;
        std::optional<double> firstJoint;
    };
    // An arm needs both to be connected and to have all six joints. Readings kept for an arm that
    // is not connected are ignored, as the last row shows with a complete left arm and no message.
    const Case cases[] = {
        {"active",
         ArmSlot::right,
         {ArmSlot::left, ArmSlot::right},
         {{ArmSlot::left, five}, {ArmSlot::right, six}},
         0.1},
        {"active incomplete, other complete",
         ArmSlot::left,
         {ArmSlot::left, ArmSlot::right},
         {{ArmSlot::left, five}, {ArmSlot::right, six}},
         0.1},
        {"active not connected", ArmSlot::left, {ArmSlot::right}, {{ArmSlot::left, six}, {ArmSlot::right, six}}, 0.1},
        {"none complete", ArmSlot::left, {ArmSlot::left, ArmSlot::right}, {{ArmSlot::left, five}}, std::nullopt},
        {"none connected", ArmSlot::left, {}, {{ArmSlot::left, six}}, std::nullopt},
    };
    for (const Case &item : cases) {
        const std::optional<VrJointStateMessage> message =
            VrDualArmRouter::buildQuestLegacyJointStateMessage(item.active, item.connected, item.states, 7, 1.5);
        // Has to be an ASSERT: the block below dereferences firstJoint whenever a message exists.
        ASSERT_EQ(message.has_value(), item.firstJoint.has_value()) << item.name;
        if (message) {
            EXPECT_EQ(message->seq, 7) << item.name;
            // Joint numbers start at 1 and the array at 0, so joint 1 is joints[0] and joint 6 is
            // joints[5]. The comparison allows for rounding, as 6 * 0.1 is not exactly 0.6 in a
            // double.
            EXPECT_DOUBLE_EQ(message->joints[0], *item.firstJoint) << item.name;
            EXPECT_DOUBLE_EQ(message->joints[5], 0.6) << item.name;
        }
    }
}

} // namespace
