/*
 * Holds the JSON text writer and the object text builder to the output of Qt's compact
 * QJsonDocument, character for character. Hand-picked strings, doubles and values go through both
 * the code under test and qtCompactText, and the two texts are compared. Seeded random documents
 * then cover combinations that the lists do not spell out. The builder keeps the order in which
 * members are added, so its expected text is joined from single members written by Qt.
 */
#include "kestrix_gui_core/utils/json_text_writer.h"
#include "support/qt_test_printers.h"

#include <QJsonDocument>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

using namespace kestrix;

namespace {

// What Qt itself writes for one value: documents hold only objects and arrays, so a scalar is written
// inside a one-element list and taken out again.
QString qtCompactText(const QJsonValue &value)
{
    if (value.isObject()) {
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
    if (value.isArray()) {
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

// appendValue adds to the end of the text it is given, so starting from an empty string leaves
// just the value's own text.
QString writerText(const QJsonValue &value)
{
    QString text;
    JsonTextWriter::appendValue(text, value);
    return text;
}

// The length is passed along instead of being found from a terminator, so a zero unit stays inside
// the string, and unpaired surrogate halves go in as they are, without a decoding step that would
// replace them.
QString fromUnits(std::initializer_list<char16_t> units)
{
    return QString(reinterpret_cast<const QChar *>(std::data(units)), qsizetype(units.size()));
}

QList<QString> interestingStrings()
{
    QList<QString> strings{
        QString(),
        QStringLiteral("plain text"),
        QStringLiteral("quote \" backslash \\ slash / end"),
        QStringLiteral("\b\f\n\r\t"),
        QStringLiteral("del \x7f tilde ~"),
        QStringLiteral("é ü ß ÿ"),
        QStringLiteral("机械臂已连接"),
        QStringLiteral("emoji 😀 and 𝄞"),
        fromUnits({u'a', 0xd83d}),           // a high half at the end
        fromUnits({0xde00, u'b'}),           // a low half alone
        fromUnits({0xd83d, 0xd83d, 0xde00}), // a high half before a whole pair
        fromUnits({0xde00, 0xd83d}),         // the halves the wrong way round
        fromUnits({0xd800, u'x', 0xdfff}),   // halves around a letter
        fromUnits({0xfffe, 0xffff, 0xfeff, 0x2028, 0x2029, 0x0080, 0x00a0}),
    };
    // Covers the 32 control characters from 0x00 to 0x1f, which JSON does not allow unescaped in a
    // string. The brackets around each one show whether its neighbours survive.
    for (char16_t unit = 0; unit < 0x20; ++unit) {
        strings.append(fromUnits({u'<', unit, u'>'}));
    }
    return strings;
}

// Gathers doubles where number formatting tends to change: the signed zeros, the powers of ten
// around which exponents may appear, and the limits of whole-number precision and range, such as
// 2^53 (9007199254740992), 2^63 and 2^64. NaN and the infinities are included because JSON has no
// number form for them.
QList<double> interestingDoubles()
{
    constexpr double kMax = std::numeric_limits<double>::max();
    return {0.0,
            -0.0,
            1.0,
            -1.0,
            0.1,
            0.02,
            -0.5,
            0.1 + 0.2,
            1.0 / 3.0,
            123456789.125,
            1e15,
            1e16,
            1e17,
            1e20,
            1e21,
            1e22,
            -1e21,
            1e300,
            1e-5,
            1e-6,
            1e-7,
            1.5e-10,
            9007199254740992.0,
            9007199254740994.0,
            9223372036854775808.0,
            -9223372036854775808.0,
            18446744073709551616.0,
            kMax,
            -kMax,
            std::numeric_limits<double>::min(),
            std::numeric_limits<double>::denorm_min(),
            std::numeric_limits<double>::epsilon(),
            std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(),
            -std::numeric_limits<double>::infinity()};
}

QList<QJsonValue> interestingValues()
{
    // 9007199254740993 is 2^53 + 1, which no double can hold, so it comes out right only if the
    // integer is never passed through a double on its way to text.
    QList<QJsonValue> values{QJsonValue(),
                             QJsonValue(true),
                             QJsonValue(false),
                             QJsonValue(0),
                             QJsonValue(-1),
                             QJsonValue(qint64(9007199254740993)),
                             QJsonValue(std::numeric_limits<qint64>::max()),
                             QJsonValue(std::numeric_limits<qint64>::min()),
                             QJsonValue(std::numeric_limits<int>::min()),
                             QJsonArray{},
                             QJsonObject{},
                             QJsonArray{1, QStringLiteral("x"), QJsonArray{QJsonValue()}, QJsonObject{{"k", false}}},
                             QJsonObject{{"zeta", 1}, {"alpha", QJsonObject{{"b", 2.5}, {"a", QJsonArray{}}}}},
                             QJsonObject{{QStringLiteral("ke\"y\n😀"), QStringLiteral("v")}, {QString(), 0}}};
    for (const QString &string : interestingStrings()) {
        values.append(string);
    }
    for (const double number : interestingDoubles()) {
        values.append(number);
    }
    // Numbers as the link's parser makes them.
    const QJsonArray parsed =
        QJsonDocument::fromJson("[0, -0, -0.0, 2.0, 1e2, 1E400, 1.7976931348623157e308, 12345678901234567890, "
                                "-9223372036854775808, 0.1, 4.9e-324, 123.456e-2]")
            .array();
    for (const QJsonValue &number : parsed) {
        values.append(number);
    }
    return values;
}

TEST(JsonTextWriter, WritesEveryKindOfValueExactlyAsQtDoes)
{
    for (const QJsonValue &value : interestingValues()) {
        EXPECT_EQ(writerText(value), qtCompactText(value)) << qtCompactText(value).toStdString();
    }
}

TEST(JsonTextWriter, WritesUndefinedAsNull)
{
    EXPECT_EQ(writerText(QJsonValue(QJsonValue::Undefined)), QStringLiteral("null"));
}

TEST(JsonTextWriter, WritesEveryStringAsAKeyAndAsAValueExactlyAsQtDoes)
{
    for (const QString &string : interestingStrings()) {
        const QJsonObject object{{string, string}};
        EXPECT_EQ(JsonTextWriter::objectText(object), qtCompactText(object)) << qtCompactText(object).toStdString();
    }
}

// Random documents built from every kind of value, strings from an alphabet rich in characters that need
// care, and numbers from raw bit patterns; the seed is printed with any difference.
class RandomJson {
public:
    // The seed fixes the sequence of random numbers, and the methods all draw from this one
    // generator, so adding, dropping or moving a draw changes everything generated after it.
    explicit RandomJson(quint32 seed) : _random(seed) {}

    QJsonValue value(int depth)
    {
        // Cases 7 and above build containers. Past depth 3 the draw is limited to 0 to 6, which
        // are scalars, and that ends the recursion: starting from object(0), containers nest at
        // most five levels deep, the outermost included.
        switch (_random.bounded(depth > 3 ? 7 : 9)) {
        case 0:
            return QJsonValue();
        case 1:
            return _random.bounded(2) == 0;
        case 2:
            return static_cast<qint64>(_random.generate64());
        case 3:
            // bounded(2001) gives 0 to 2000, so the result runs from -1000 to 1000.
            return static_cast<qint64>(_random.bounded(2001)) - 1000;
        case 4:
            // Reading 64 random bits as a double reaches subnormals, huge magnitudes, NaNs and
            // infinities, which scaling a random fraction would hardly produce.
            return std::bit_cast<double>(_random.generate64());
        case 5:
            // The exponent runs from -20 to 19, giving numbers of ordinary size with long
            // fractions and either sign.
            return _random.generateDouble() * std::pow(10.0, _random.bounded(40) - 20) * (_random.bounded(2) ? 1 : -1);
        case 6:
            return string();
        case 7:
            return array(depth + 1);
        default:
            return object(depth + 1);
        }
    }

    QJsonObject object(int depth)
    {
        QJsonObject object;
        // Draws 0 to 5 members, so empty objects occur; a repeated key replaces the earlier value
        // and leaves fewer members than were drawn.
        for (int count = _random.bounded(6); count > 0; --count) {
            object.insert(string(), value(depth));
        }
        return object;
    }

private:
    QJsonArray array(int depth)
    {
        QJsonArray array;
        for (int count = _random.bounded(6); count > 0; --count) {
            array.append(value(depth));
        }
        return array;
    }

    QString string()
    {
        // The surrogate halves are separate entries drawn one at a time, so strings come to hold
        // whole pairs, lone halves and halves in the wrong order.
        static const char16_t kAlphabet[] = {u'a',  u'Z', u'0', u' ',   u'"',   u'\\',  u'/',   0x01,   0x1f,   u'\n',
                                             u'\t', 0x7f, 0xe9, 0x4e2d, 0xd83d, 0xde00, 0xdbff, 0xdc00, 0xfffd, 0xffff};
        QString text;
        for (int count = _random.bounded(12); count > 0; --count) {
            text.append(QChar(kAlphabet[_random.bounded(int(std::size(kAlphabet)))]));
        }
        return text;
    }

    QRandomGenerator _random;
};

TEST(JsonTextWriter, WritesRandomDocumentsExactlyAsQtDoes)
{
    for (const quint32 seed : {1u, 20261216u, 0xc0ffeeu}) {
        RandomJson random(seed);
        for (int round = 0; round < 1000; ++round) {
            const QJsonObject object = random.object(0);
            const QString expected = qtCompactText(object);
            // ASSERT_EQ ends the test at the first difference, and the seed and round in the
            // message lead back to the document that caused it.
            ASSERT_EQ(JsonTextWriter::objectText(object), expected) << "seed " << seed << ", round " << round;
        }
    }
}

// Members written by the builder, keys in the order they are added, each exactly as Qt writes that one
// member: every interesting string as a key, beside plain keys, and every kind of value under it.
TEST(JsonObjectTextBuilder, WritesEachMemberAsQtDoesAndKeepsTheKeyOrder)
{
    // Lets Qt write an object with a single member and cuts off the braces, so {"k":1} becomes
    // "k":1. Joining such pieces by hand is needed because a QJsonObject with several members
    // would sort them.
    const auto memberText = [](const QString &key, const QJsonValue &value) {
        const QString object = qtCompactText(QJsonObject{{key, value}});
        return object.mid(1, object.size() - 2);
    };
    const QList<QString> strings = interestingStrings();
    for (const QString &key : strings) {
        JsonObjectTextBuilder builder;
        builder.add(u"zeta", key).add(key, qint64(-42)).addValue(u"alpha", QJsonValue(0.1));
        // member writes the key and hands back the text under construction, so the value has to be
        // appended to it before the builder is used again.
        JsonTextWriter::appendString(builder.member(u"mid"), key);
        const QString expected = QLatin1Char('{') + memberText(QStringLiteral("zeta"), key) + QLatin1Char(',') +
                                 memberText(key, -42) + QLatin1Char(',') + memberText(QStringLiteral("alpha"), 0.1) +
                                 QLatin1Char(',') + memberText(QStringLiteral("mid"), key) + QLatin1Char('}');
        EXPECT_EQ(builder.finish(), expected) << qtCompactText(QJsonObject{{key, key}}).toStdString();
    }
    for (const QJsonValue &value : interestingValues()) {
        JsonObjectTextBuilder builder(1);
        builder.addValue(u"k", value);
        EXPECT_EQ(builder.finish(), QLatin1Char('{') + memberText(QStringLiteral("k"), value) + QLatin1Char('}'))
            << qtCompactText(value).toStdString();
    }
    // With no member added, finish must still give both braces.
    EXPECT_EQ(JsonObjectTextBuilder().finish(), QStringLiteral("{}"));
}

// Strings long enough to outgrow the text's room on the way, plain and with escapes at either end.
TEST(JsonTextWriter, LongStringsAreWrittenWholeAsQtWritesThem)
{
    // The existing "prefix" must survive while the text grows. The variants put escapes after or
    // before the long plain run, and the last one ends in a lone high half.
    const QString plain(5000, u'x');
    for (const QString &string : {plain, plain + QStringLiteral("\n\""), QStringLiteral("\t") + plain,
                                  QString(2000, QChar(0x4e2d)) + QChar(0xd83d)}) {
        QString text = QStringLiteral("prefix");
        JsonTextWriter::appendString(text, string);
        EXPECT_EQ(text, QStringLiteral("prefix") + qtCompactText(string));
    }
}

} // namespace
