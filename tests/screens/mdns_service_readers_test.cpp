/*
 * Checks the functions that read typed values out of a discovered service and its text record. The
 * record comes from the network as plain strings, so the tests mix good values with missing,
 * blank, malformed and out-of-range ones. The expected result is then a default, a fallback or an
 * empty optional rather than an error. The readers are called directly on services built in
 * memory, with no browser or event loop involved.
 */
#include "kestrix_gui_core/screens/mdns_service_readers.h"

#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kestrix;
using namespace kestrix::mdns_service_readers;

namespace {

// Leaves the host empty and, by default, the port at 0, so a value a reader returns comes from the
// record or from its own default unless a test sets more.
MdnsService serviceWith(QMap<QString, QString> txt, int port = 0, QString name = QStringLiteral("controller"))
{
    MdnsService service;
    service.name = std::move(name);
    service.type = QStringLiteral("_armcontrol._tcp");
    service.port = port;
    service.txt = std::move(txt);
    return service;
}

} // namespace

TEST(MdnsServiceReaders, TheControllerIdNeedsSchemaTwoAndTheExactPattern)
{
    // A null schema means the key is left out of the record, which is a different case from a key
    // with an unusable value.
    struct Row {
        const char *schema;
        const char *id;
        std::optional<QString> expected;
    };
    // Valid ids have exactly sixteen lower-case hexadecimal digits after the prefix. The rows try
    // upper case, fifteen digits and seventeen digits, while outer spaces are accepted.
    const std::vector<Row> rows{
        {"2", "rdk-0123456789abcdef", QStringLiteral("rdk-0123456789abcdef")},
        {" 2 ", "  rdk-0123456789abcdef ", QStringLiteral("rdk-0123456789abcdef")},
        {"3", "rdk-0123456789abcdef", std::nullopt},
        {nullptr, "rdk-0123456789abcdef", std::nullopt},
        {"2", "rdk-0123456789ABCDEF", std::nullopt},
        {"2", "rdk-0123456789abcde", std::nullopt},
        {"2", "rdk-0123456789abcdef0", std::nullopt},
        {"2", "", std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.schema ? row.schema : "<none>") + " / " + row.id);
        QMap<QString, QString> txt{{QStringLiteral("controller_id"), QString::fromLatin1(row.id)}};
        if (row.schema) {
            txt.insert(QStringLiteral("network_schema"), QString::fromLatin1(row.schema));
        }
        const MdnsService service = serviceWith(txt, 0, QStringLiteral("arm box"));
        EXPECT_EQ(controllerIdOf(service), row.expected);
        // A service without a valid id still gets a key, made from its name, so "arm box" becomes
        // "unsupported_arm box".
        EXPECT_EQ(getServiceKey(service), row.expected.value_or(QStringLiteral("unsupported_arm box")));
    }
}

TEST(MdnsServiceReaders, TheControlPortFallsBackToTheServicePortThenTo8888)
{
    struct Row {
        const char *txtPort;
        int servicePort;
        int expected;
    };
    // A port counts if it lies between 1 and 65535. The service port is held to the same range:
    // with "x" in the record and 70000 as service port, both are refused and 8888 remains.
    const std::vector<Row> rows{
        {"9001", 8000, 9001}, {" 9001 ", 8000, 9001}, {"0", 8000, 8000},   {"70000", 8000, 8000},
        {"abc", 8000, 8000},  {"-5", 8000, 8000},     {nullptr, 8000, 8000}, {"0", 0, 8888},
        {"x", 70000, 8888},   {"65535", 0, 65535},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.txtPort ? row.txtPort : "<none>") + " / " + std::to_string(row.servicePort));
        QMap<QString, QString> txt;
        if (row.txtPort) {
            txt.insert(QStringLiteral("control_ws_port"), QString::fromLatin1(row.txtPort));
        }
        EXPECT_EQ(getControlWsPort(serviceWith(txt, row.servicePort)), row.expected);
    }
}

TEST(MdnsServiceReaders, ReadsSerialsNamesAndFirmwareWithTheirDefaults)
{
    const MdnsService service = serviceWith({
        {QStringLiteral("available_sns"), QStringLiteral(R"(["SN-1", " SN-2 ", "", 7, "SN-3"])")},
        {QStringLiteral("display_name_SN-1"), QStringLiteral(" 左臂 ")},
        {QStringLiteral("display_name_SN-2"), QStringLiteral("   ")},
        {QStringLiteral("display_names"), QStringLiteral(R"({"SN-2": " 右臂 ", "SN-3": "  ", "SN-1": "别的"})")},
        {QStringLiteral("sw_version"), QStringLiteral(" 1.4.2 ")},
        {QStringLiteral("ota_capable"), QStringLiteral(" TRUE ")},
        {QStringLiteral("ota_http_port"), QStringLiteral("9090")},
    });
    EXPECT_EQ(getAvailableSerials(service), QStringList({QStringLiteral("SN-1"), QStringLiteral("SN-2"), QStringLiteral("SN-3")}));
    // The key made for one serial beats the shared map, so SN-1 does not take the other name given
    // there. For SN-2 that key is blank and the map is used; for SN-3 the map entry is blank too,
    // so there is no name.
    EXPECT_EQ(getRemoteRobotDisplayName(service, QStringLiteral("SN-1")), QStringLiteral("左臂"));
    EXPECT_EQ(getRemoteRobotDisplayName(service, QStringLiteral("SN-2")), QStringLiteral("右臂"));
    EXPECT_EQ(getRemoteRobotDisplayName(service, QStringLiteral("SN-3")), std::nullopt);
    EXPECT_EQ(getServiceFirmwareVersion(service), QStringLiteral("1.4.2"));
    // The flag is trimmed and compared without regard to case. Other affirmative words do not
    // count: "yes" below gives false.
    EXPECT_TRUE(isServiceOtaCapable(service));
    EXPECT_EQ(getServiceOtaState(service), QStringLiteral("idle"));
    EXPECT_EQ(getServiceOtaHttpPort(service), 9090);

    // Broken JSON is treated as an absent value, and the unreadable port falls back to 8890.
    const MdnsService bare = serviceWith({{QStringLiteral("available_sns"), QStringLiteral("[not json")},
                                          {QStringLiteral("display_names"), QStringLiteral("{broken")},
                                          {QStringLiteral("sw_version"), QStringLiteral("  ")},
                                          {QStringLiteral("ota_capable"), QStringLiteral("yes")},
                                          {QStringLiteral("ota_state"), QStringLiteral(" updating ")},
                                          {QStringLiteral("ota_http_port"), QStringLiteral("port")}});
    EXPECT_TRUE(getAvailableSerials(bare).isEmpty());
    EXPECT_EQ(getRemoteRobotDisplayName(bare, QStringLiteral("SN-1")), std::nullopt);
    EXPECT_EQ(getServiceFirmwareVersion(bare), QStringLiteral("未知"));
    EXPECT_FALSE(isServiceOtaCapable(bare));
    EXPECT_EQ(getServiceOtaState(bare), QStringLiteral("updating"));
    EXPECT_EQ(getServiceOtaHttpPort(bare), 8890);
}

TEST(MdnsServiceReaders, TheDisplayNameFallsBackForBlankOrNullNames)
{
    EXPECT_EQ(getServiceDisplayName(serviceWith({}, 0, QStringLiteral(" 装配线 "))), QStringLiteral("装配线"));
    // The text "NULL" is handled like a missing name, so the fallback passed by the caller is
    // used. If that is blank as well, a fixed text for an unknown device takes over.
    EXPECT_EQ(getServiceDisplayName(serviceWith({}, 0, QStringLiteral("NULL")), QStringLiteral("10.0.0.5")),
              QStringLiteral("10.0.0.5"));
    EXPECT_EQ(getServiceDisplayName(serviceWith({}, 0, QStringLiteral("  ")), QStringLiteral(" ")),
              QStringLiteral("未知设备"));
    EXPECT_EQ(getServiceDisplayName(serviceWith({}, 0, QString())), QStringLiteral("未知设备"));
}

TEST(MdnsServiceReaders, AddressesComeFromTheRecordThenTheResolvedHost)
{
    MdnsService service = serviceWith({{QStringLiteral("network_endpoints"),
                                        QStringLiteral(R"([{"ip": "10.1.0.7", "kind": "wifi"}, {"ip": "10.1.0.5", "kind": "ethernet"}])")}});
    service.host = QStringLiteral("10.1.0.9");
    EXPECT_EQ(getIpsFromService(service),
              QStringList({QStringLiteral("10.1.0.5"), QStringLiteral("10.1.0.7"), QStringLiteral("10.1.0.9")}));
    EXPECT_EQ(getPrimaryIpFromService(service), QStringLiteral("10.1.0.5"));
    // With neither endpoints nor a host the result is an empty optional, so callers must check it
    // before use.
    EXPECT_EQ(getPrimaryIpFromService(serviceWith({})), std::nullopt);
}
