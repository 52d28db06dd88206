/*
 * Covers how a controller's advertised TXT record is turned into an identity and an ordered list
 * of addresses to try. Single addresses are normalized or dropped first; orderedIps then joins the
 * endpoint list, the preferred address, the plain "ip" entry and a fallback into one list without
 * duplicates. endpointRank supplies the main sort key, and a lower rank goes first. The last test
 * checks the HTTP origin built from a host.
 */
#include "kestrix_gui_core/utils/controller_endpoint_policy.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <gmock/gmock.h>

namespace kestrix {
namespace {

using Txt = ControllerEndpointPolicy::TxtRecord;

TEST(NormalizeConnectableIp, DropsAddressesThatCanNeverReachAController)
{
    const char *refused[] = {
        "",          "   ",       "LOCALHOST",  "localhost", "未知IP",           "未知ip",    "127.0.0.1",
        "127.8.9.1", "::1",       "0.0.0.0",    "::",        "controller.local", "256.1.1.1", "127.1",
        "10.1",      "010.0.0.1", "0x7f.0.0.1", "1.2.3.4.5", "::ffff:127.0.0.1"};
    for (const char *text : refused) {
        EXPECT_EQ(normalizeConnectableIp(QString::fromUtf8(text)), std::nullopt) << text;
    }
}

TEST(NormalizeConnectableIp, KeepsRoutableAddressesTrimmed)
{
    // Link-local addresses stay, both 169.254.x.x and fe80::. IPv6 is accepted here, although
    // orderedIps leaves it out.
    const struct {
        const char *input;
        const char *output;
    } rows[] = {
        {"  192.168.1.20 ", "192.168.1.20"},
        {"169.254.3.4", "169.254.3.4"},
        {"10.0.0.9", "10.0.0.9"},
        {" fe80::1 ", "fe80::1"},
        {"2001:db8::7", "2001:db8::7"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(normalizeConnectableIp(QString::fromUtf8(row.input)), QString::fromUtf8(row.output)) << row.input;
    }
}

TEST(ControllerId, NeedsSchemaTwoAndALowerCaseId)
{
    const QString id = QStringLiteral("rdk-0123456789abcdef");
    // The id is "rdk-" and 16 lower-case hexadecimal digits; the fourth row has 15. Spaces around
    // either value are ignored, but upper case is refused and not converted.
    const struct {
        Txt txt;
        std::optional<QString> expected;
    } rows[] = {
        {{{"network_schema", "2"}, {"controller_id", id}}, id},
        {{{"network_schema", " 2 "}, {"controller_id", "  " + id + " "}}, id},
        {{{"network_schema", "2"}, {"controller_id", "rdk-0123456789ABCDEF"}}, std::nullopt},
        {{{"network_schema", "2"}, {"controller_id", "rdk-0123456789abcde"}}, std::nullopt},
        {{{"network_schema", "1"}, {"controller_id", id}}, std::nullopt},
        {{{"controller_id", id}}, std::nullopt},
        {{{"network_schema", "2"}}, std::nullopt},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(ControllerEndpointPolicy::controllerId(row.txt), row.expected);
    }
}

TEST(ControllerId, SameControllerNeedsTheSameValidId)
{
    // Only the id decides: a and b have different addresses and are still the same controller.
    const Txt a{{"network_schema", "2"}, {"controller_id", "rdk-0123456789abcdef"}, {"ip", "10.0.0.1"}};
    const Txt b{{"network_schema", "2"}, {"controller_id", "rdk-0123456789abcdef"}, {"ip", "10.0.0.2"}};
    const Txt other{{"network_schema", "2"}, {"controller_id", "rdk-fedcba9876543210"}};
    const Txt noId{{"ip", "10.0.0.1"}};
    EXPECT_TRUE(ControllerEndpointPolicy::isSameController(a, b));
    EXPECT_FALSE(ControllerEndpointPolicy::isSameController(a, other));
    // Two records without an id don't match, even when it is the same record twice, because
    // nothing proves who sent it.
    EXPECT_FALSE(ControllerEndpointPolicy::isSameController(noId, noId));
    EXPECT_FALSE(ControllerEndpointPolicy::isSameController(noId, a));
}

TEST(OrderedIps, FollowsKindRankPriorityAndAddress)
{
    const struct {
        const char *name;
        Txt txt;
        // Comes last, after the endpoints and the comma-separated "ip" entry, and passes the same
        // filter as they do.
        std::optional<QString> fallback;
        QStringList expected;
    } rows[] = {
        {"kind rank beats priority",
         {{"network_endpoints", R"([{"ip":"192.168.1.30","kind":"wifi","priority":1},)"
                                R"({"ip":"192.168.1.20","kind":"ethernet","priority":50},)"
                                R"({"ip":"169.254.3.4","kind":"ethernet","priority":90}])"}},
         std::nullopt,
         {"169.254.3.4", "192.168.1.20", "192.168.1.30"}},
        {"equal priority orders by address text",
         {{"network_endpoints", R"([{"ip":"9.0.0.1","kind":"ethernet","priority":5},)"
                                R"({"ip":"10.0.0.9","kind":"ethernet","priority":5}])"}},
         std::nullopt,
         {"10.0.0.9", "9.0.0.1"}},
        {"advertised preferred address goes first even with the worst rank",
         {{"network_endpoints", R"([{"ip":"192.168.1.20","kind":"ethernet"},{"ip":"192.168.1.30","kind":"usb"}])"},
          {"preferred_ip", " 192.168.1.30 "}},
         std::nullopt,
         {"192.168.1.30", "192.168.1.20"}},
        {"unadvertised preferred address is not put first",
         {{"network_endpoints", R"([{"ip":"192.168.1.20","kind":"ethernet"}])"},
          {"preferred_ip", "192.168.1.99"},
          {"ip", "192.168.1.99"}},
         std::nullopt,
         {"192.168.1.20", "192.168.1.99"}},
        {"priority as number or text ranks alike; a fraction ranks as 100",
         {{"network_endpoints", R"([{"ip":"10.0.0.3","kind":"wifi","priority":"5"},)"
                                R"({"ip":"10.0.0.4","kind":"wifi","priority":5.5},)"
                                R"({"ip":"10.0.0.5","kind":"wifi"},)"
                                R"({"ip":"10.0.0.2","kind":"wifi","priority":5}])"}},
         std::nullopt,
         {"10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"}},
        {"IPv6, loopback and duplicates are left out",
         {{"network_endpoints", R"([{"ip":"fe80::1","kind":"ethernet"},{"ip":"10.0.0.7","kind":"wifi"},)"
                                R"({"ip":" 10.0.0.7 ","kind":"wifi"},"not an object",{"kind":"wifi"}])"},
          {"ip", "127.0.0.1, 10.0.0.7 ,10.0.0.8,,::1"}},
         QStringLiteral("fe80::2"),
         {"10.0.0.7", "10.0.0.8"}},
        {"malformed endpoints leave ip and fallback",
         {{"network_endpoints", "[{"}, {"ip", "10.0.0.1"}},
         QStringLiteral(" 10.0.0.2 "),
         {"10.0.0.1", "10.0.0.2"}},
        {"endpoints that are not a list are ignored",
         {{"network_endpoints", R"({"ip":"10.0.0.5"})"}, {"ip", "10.0.0.1"}},
         std::nullopt,
         {"10.0.0.1"}},
        {"kind is compared exactly",
         {{"network_endpoints", R"([{"ip":"10.0.0.1","kind":"Ethernet"},{"ip":"10.0.0.2","kind":"wifi"}])"}},
         std::nullopt,
         {"10.0.0.2", "10.0.0.1"}},
        {"nothing connectable", {{"ip", "localhost"}}, QStringLiteral("127.0.0.1"), {}},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(ControllerEndpointPolicy::orderedIps(row.txt, row.fallback), row.expected) << row.name;
    }
}

TEST(EndpointRank, LinkLocalWiredIsMostDirect)
{
    // The link-local address helps a wired endpoint alone: it lowers ethernet from 10 to 0, while
    // wifi has 20 even with such an address.
    EXPECT_EQ(ControllerEndpointPolicy::endpointRank({"169.254.1.1", "ethernet", 100}), 0);
    EXPECT_EQ(ControllerEndpointPolicy::endpointRank({"10.0.0.1", "ethernet", 100}), 10);
    EXPECT_EQ(ControllerEndpointPolicy::endpointRank({"169.254.1.1", "wifi", 100}), 20);
    EXPECT_EQ(ControllerEndpointPolicy::endpointRank({"10.0.0.1", "other", 100}), 30);
}

TEST(HttpServiceOrigin, UsesTheCaptureRuntimePort)
{
    // The port is fixed by the function; the caller passes just the host, which is trimmed.
    EXPECT_EQ(buildHttpServiceOrigin(QStringLiteral("192.168.1.20")), "http://192.168.1.20:8894");
    EXPECT_EQ(buildHttpServiceOrigin(QStringLiteral("  192.168.1.20  ")), "http://192.168.1.20:8894");
    try {
        buildHttpServiceOrigin(QStringLiteral("   "));
        // Reached only if nothing was thrown, so a blank host can't pass unnoticed.
        ADD_FAILURE() << "accepted an empty host";
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), "Service host must not be empty");
    }
}

} // namespace
} // namespace kestrix
