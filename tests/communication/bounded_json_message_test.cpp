/*
 * Checks decodeBoundedJsonObjectMessage at its size limit and on input it refuses. Accepted
 * messages go straight to the decoder, while refused ones pass through failureOf, which turns the
 * thrown FormatException into text that a table row can compare.
 */
#include "kestrix_gui_core/communication/bounded_json_message.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <gmock/gmock.h>

namespace kestrix {
namespace {

// A JSON object whose text is exactly `size` code units long.
QString objectOfLength(qsizetype size, QChar fill = u'a')
{
    // Head is 6 characters and tail 2, so size must be at least 8; the limit less 8 is therefore
    // the length of the value.
    const QString head = QStringLiteral(R"({"k":")");
    const QString tail = QStringLiteral(R"("})");
    return head + QString(size - head.size() - tail.size(), fill) + tail;
}

QString failureOf(const auto &message)
{
    try {
        decodeBoundedJsonObjectMessage(message);
    } catch (const FormatException &error) {
        return error.message();
    }
    // A wrongly accepted message yields this marker, which matches no expected failure.
    return QStringLiteral("<accepted>");
}

TEST(BoundedJsonMessage, AcceptsAnObjectUpToOneMebibyte)
{
    const QJsonObject object = decodeBoundedJsonObjectMessage(objectOfLength(kBoundedJsonMessageLimit));
    EXPECT_EQ(object.value("k").toString().size(), kBoundedJsonMessageLimit - 8);
    EXPECT_EQ(decodeBoundedJsonObjectMessage(QStringLiteral(R"({"type":"ack","n":1})")),
              (QJsonObject{{"type", "ack"}, {"n", 1}}));
}

TEST(BoundedJsonMessage, RefusesWhatIsNotABoundedTextObject)
{
    // The 400,000 three-byte characters are fewer code units than the limit but 1,200,000 bytes,
    // so bytes count too. They are not JSON either, so the size is judged before parsing.
    const struct {
        const char *name;
        QString message;
        const char *failure;
    } rows[] = {
        {"one code unit too many", objectOfLength(kBoundedJsonMessageLimit + 1), "WebSocket response is too large"},
        {"1,200,000 bytes of three-byte characters", QStringLiteral("中").repeated(400'000),
         "WebSocket response is too large"},
        {"an array", QStringLiteral("[1,2]"), "Expected a JSON object response"},
        {"a number", QStringLiteral("42"), "Expected a JSON object response"},
        {"a text", QStringLiteral(R"("ok")"), "Expected a JSON object response"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(failureOf(row.message), QString::fromUtf8(row.failure)) << row.name;
    }
    EXPECT_EQ(failureOf(QByteArray(R"({"a":1})")), "Expected a text WebSocket message");
    EXPECT_THAT(failureOf(QStringLiteral("{broken")).toStdString(), ::testing::StartsWith("Invalid JSON response"));
}

} // namespace
} // namespace kestrix
