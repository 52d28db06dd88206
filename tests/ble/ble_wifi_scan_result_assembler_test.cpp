/*
 * Checks how the assembler turns Bluetooth notifications into a Wi-Fi scan result, and how scan
 * results and diagnostics are read from JSON. Small builders make the notifications, and a table
 * feeds them step by step to addNotification(), which gives nothing while pieces are outstanding,
 * gives a result once the set is complete, or throws FormatException. Order matters within a row,
 * since its steps share one assembler; rows are independent. The later tests call the parsers
 * directly and pin down their defaults for absent or wrongly typed fields.
 */
#include "kestrix_gui_core/models/ble_wifi_diagnostic.h"
#include "kestrix_gui_core/models/ble_wifi_scan_result_assembler.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using namespace kestrix;

namespace {

QByteArray json(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The first three fields are QJsonValue rather than int, so a row can send a number, an integer as
// text or a text that is no number through the same builder.
QByteArray chunk(const QJsonValue &scanId, const QJsonValue &seq, const QJsonValue &total, const QString &data)
{
    return json({{"type", "wifi_scan_chunk"}, {"scan_id", scanId}, {"seq", seq}, {"total", total}, {"data", data}});
}

const QString kPayload = QStringLiteral(
    R"({"status":"ok","networks":[{"ssid":"车间A","signal":80,"security":"WPA2"},{"ssid":"Lab","signal":"40"}]})");

// The payload cut into `count` pieces of about equal length.
QStringList pieces(const QString &text, int count)
{
    QStringList parts;
    // Rounding up makes the pieces cover the whole text: 10 characters in 3 pieces give size 4, so
    // 4, 4 and 2. The cut counts QString characters, not bytes, so it does not split the UTF-8 of
    // 车间.
    const qsizetype size = (text.size() + count - 1) / count;
    for (int i = 0; i < count; ++i) {
        parts.append(text.mid(i * size, size));
    }
    return parts;
}

struct Step {
    QByteArray notification;
    // "none": more chunks needed; "result": a result; otherwise the format error's message.
    QString expect;
};

// An empty networks list switches off the final check, as in the rows that end in an error.
struct Row {
    const char *name;
    std::vector<Step> steps;
    // Networks of the final result, as "ssid/signal/security".
    QStringList networks;
};

QStringList describe(const BleWifiScanResult &result)
{
    QStringList out;
    for (const BleWifiNetwork &network : result.networks) {
        out.append(network.ssid + "/" + QString::number(network.signal) + "/" + network.security);
    }
    return out;
}

} // namespace

TEST(BleWifiScanResultAssembler, ReassemblesAndRefusesNotificationsAsTheTableSays)
{
    const QStringList three = pieces(kPayload, 3);
    const QStringList two = pieces(kPayload, 2);
    // The second entry shows two conversions: the text "40" is read as the number 40, and the
    // missing security becomes "--".
    const QStringList full{"车间A/80/WPA2", "Lab/40/--"};
    const QByteArray whole = json({{"type", "wifi_scan_result"},
                                   {"status", "ok"},
                                   {"networks", QJsonArray{QJsonObject{{"ssid", "Whole"}, {"signal", 10}}}}});
    // One piece is just over half the limit: two of 524289 bytes make 1048578, past 1048576. The
    // row announces three pieces, so the error has to come at the second one, before the set is
    // complete.
    const QString hugePiece(BleWifiScanResultAssembler::kMaxJoinedBytes / 2 + 1, QLatin1Char('a'));
    // Bad text is planted where a wrong rule would show: "garbage" or "{broken" left in the joined
    // text would not parse, and a repeated seq counted twice would reach two of two one step
    // early. After the whole result, seq 1 of scan 5 gives "none" because seq 0 is gone.
    const std::vector<Row> rows{
        {"chunks 2, 0, 1 of 3 join in seq order",
         {{chunk(7, 2, 3, three[2]), "none"}, {chunk(7, 0, 3, three[0]), "none"}, {chunk(7, 1, 3, three[1]), "result"}},
         full},
        {"a new scan id drops the earlier pieces",
         {{chunk(7, 0, 2, "garbage"), "none"}, {chunk(8, 0, 2, two[0]), "none"}, {chunk(8, 1, 2, two[1]), "result"}},
         full},
        {"a repeated seq keeps the later piece and counts once",
         {{chunk(1, 0, 2, "{broken"), "none"}, {chunk(1, 0, 2, two[0]), "none"}, {chunk(1, 1, 2, two[1]), "result"}},
         full},
        {"seq, scan id and total as integer texts",
         {{chunk("3", "1", "2", two[1]), "none"}, {chunk(3, 0, "2", two[0]), "result"}},
         full},
        {"seq as a text that is no integer", {{chunk(1, "x", 2, "a"), "Invalid Wi-Fi scan chunk seq"}}, {}},
        {"no scan id",
         {{json({{"type", "wifi_scan_chunk"}, {"seq", 0}, {"total", 1}, {"data", "{}"}}),
           "Invalid Wi-Fi scan chunk scan_id"}},
         {}},
        {"a changed total within one scan id",
         {{chunk(4, 0, 3, "a"), "none"}, {chunk(4, 1, 2, "b"), "Mismatched Wi-Fi scan chunk total"}},
         {}},
        {"a whole result mid-assembly wins and clears the pieces",
         {{chunk(5, 0, 2, two[0]), "none"}, {whole, "result"}, {chunk(5, 1, 2, two[1]), "none"}},
         {}},
        {"seq out of range", {{chunk(1, 2, 2, "a"), "Invalid Wi-Fi scan chunk envelope"}}, {}},
        {"negative seq", {{chunk(1, -1, 2, "a"), "Invalid Wi-Fi scan chunk envelope"}}, {}},
        {"total below one", {{chunk(1, 0, 0, "a"), "Invalid Wi-Fi scan chunk envelope"}}, {}},
        {"no data",
         {{json({{"type", "wifi_scan_chunk"}, {"scan_id", 1}, {"seq", 0}, {"total", 1}}),
           "Invalid Wi-Fi scan chunk envelope"}},
         {}},
        {"a total over the cap", {{chunk(1, 0, 257, "a"), "Wi-Fi scan chunk total exceeds 256"}}, {}},
        {"joined text over 1 MiB",
         {{chunk(1, 0, 3, hugePiece), "none"}, {chunk(1, 1, 3, hugePiece), "Wi-Fi scan result exceeds 1048576 bytes"}},
         {}},
        {"joined pieces that are no object",
         {{chunk(2, 0, 2, "[1,"), "none"}, {chunk(2, 1, 2, "2]"), "Wi-Fi scan result payload is not an object"}},
         {}},
        {"a notification that is no object", {{"[1,2]", "Wi-Fi scan notification is not an object"}}, {}},
        {"an unknown type", {{json({{"type", "hello"}}), "Unexpected Wi-Fi scan notification type: hello"}}, {}},
        {"no type", {{json({{"status", "ok"}}), "Unexpected Wi-Fi scan notification type: null"}}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh assembler keeps pieces left over from one row out of the next, where scan ids
        // such as 1 occur again.
        BleWifiScanResultAssembler assembler;
        std::optional<BleWifiScanResult> last;
        for (const Step &step : row.steps) {
            std::optional<BleWifiScanResult> result;
            QString error;
            // The exception becomes its message, so each step can be compared with one expected
            // text. Another exception type escapes and fails the test.
            try {
                result = assembler.addNotification(step.notification);
            } catch (const FormatException &failure) {
                error = failure.message();
            }
            if (step.expect == "none") {
                EXPECT_FALSE(result.has_value());
                EXPECT_TRUE(error.isEmpty()) << error.toStdString();
            } else if (step.expect == "result") {
                ASSERT_TRUE(result.has_value()) << error.toStdString();
                last = result;
            } else {
                // If nothing was thrown, error is empty and differs from the expected message, so
                // a wrongly accepted notification fails here too.
                EXPECT_EQ(error, step.expect);
            }
        }
        if (!row.networks.isEmpty()) {
            ASSERT_TRUE(last.has_value());
            EXPECT_EQ(last->status, BleWifiScanStatus::ok);
            EXPECT_EQ(describe(*last), row.networks);
        }
    }
}

TEST(BleWifiScanResultAssembler, InvalidUtf8OrJsonIsAFormatError)
{
    BleWifiScanResultAssembler assembler;
    // The byte 0xff cannot occur in UTF-8, while the JSON around it is well formed, so the
    // encoding alone has to cause this throw.
    EXPECT_THROW(assembler.addNotification(QByteArray("{\"type\":\"wifi_scan_result\",\"x\":\"\xff\"}")),
                 FormatException);
    EXPECT_THROW(assembler.addNotification("{not json"), FormatException);
}

TEST(BleWifiScanResult, ReadsNetworksStatusAndMessageLikeTheControllerMeansThem)
{
    const QJsonObject result{
        {"status", "OK"},
        {"message", 42},
        {"networks", QJsonArray{QJsonObject{{"signal", 90}}, 5, QJsonObject{{"ssid", "Dup"}, {"signal", 70}},
                                QJsonObject{{"ssid", "Dup"}, {"signal", 20}}, QJsonObject{{"ssid", "Open"}},
                                QJsonObject{{"ssid", "Odd"}, {"signal", "strong"}, {"channel", 6}}}}};
    // Six entries go in and four come out: the one without an ssid and the bare 5 are dropped. A
    // missing signal and the text "strong" both read as 0.
    const BleWifiScanResult read = BleWifiScanResult::fromJson(result);
    EXPECT_EQ(read.status, BleWifiScanStatus::error) << "only lower-case ok is a success";
    EXPECT_EQ(read.message, QStringLiteral("42"));
    EXPECT_EQ(describe(read), (QStringList{"Dup/70/--", "Dup/20/--", "Open/0/--", "Odd/0/--"}))
        << "entries without an SSID or that are no objects are dropped; the list keeps duplicates for the page";
    EXPECT_EQ(BleWifiScanResult::fromJson({{"status", "ok"}}).networks.size(), 0);
    EXPECT_FALSE(BleWifiScanResult::fromJson({{"status", "ok"}}).message.has_value());
}

TEST(BleWifiDiagnostic, ReadsOnlyWifiDiagObjects)
{
    const BleWifiDiagnostic failed = BleWifiDiagnostic::fromNotification(
        json({{"type", "wifi_diag"}, {"phase", "join"}, {"ok", false}, {"message", "  密码错误  "}}));
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.code, QStringLiteral("unknown"));
    EXPECT_EQ(failed.message, QStringLiteral("  密码错误  "));
    EXPECT_FALSE(BleWifiDiagnostic::fromNotification(json({{"type", "wifi_diag"}, {"ok", "true"}})).ok)
        << "only the JSON literal true is ok";
    EXPECT_TRUE(BleWifiDiagnostic::fromNotification(json({{"type", "wifi_diag"}, {"ok", true}, {"code", 3}})).ok);
    // Caught by hand because the message is compared as well; ADD_FAILURE() is reached only if
    // nothing was thrown.
    try {
        BleWifiDiagnostic::fromNotification("[]");
        ADD_FAILURE();
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("BLE Wi-Fi diagnostic is not an object"));
    }
    try {
        BleWifiDiagnostic::fromNotification(json({{"type", "wifi_scan_result"}}));
        ADD_FAILURE();
    } catch (const FormatException &error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid BLE Wi-Fi diagnostic type"));
    }
}
