/*
 * Pins down what PlyPointCloudLoader::fromBytes accepts, and the kind and message of its refusals,
 * with files built in memory. Small helpers assemble a header and append records; refusalOf turns
 * the outcome into an optional that is empty on acceptance. Some tests also call _parseHeader to
 * see where the header ends, because a wrong length would shift the coordinates read after it.
 * Limits are tried on both sides, up to the largest file and the largest cloud allowed.
 */
#include "kestrix_gui_core/services/grasp/ply_point_cloud_loader.h"

#include "kestrix_gui_core/services/grasp/ply_point_cloud_exception.h"
#include "support/ply_file_builder.h"
#include "support/qt_test_printers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

using namespace kestrix;
using kestrix::testing::PlyFileBuilder;

namespace {

using Kind = PlyPointCloudErrorKind;

struct Refusal {
    Kind kind;
    QString message;
};

// The refusal of fromBytes, or nothing when the bytes are accepted.
std::optional<Refusal> refusalOf(QByteArrayView bytes)
{
    // The cloud itself is thrown away, and an exception of another type is not taken for a refusal
    // but fails the test.
    try {
        PlyPointCloudLoader::fromBytes(bytes);
    } catch (const PlyPointCloudException &error) {
        return Refusal{error.kind(), error.message()};
    }
    return std::nullopt;
}

// Properties are given as type and name; vertexHeader adds the keyword in front.
const QList<QByteArray> kXyz{"float x", "float y", "float z"};

QByteArray oneFloatVertex()
{
    return PlyFileBuilder().f32(1).f32(2).f32(3).bytes();
}

// A valid one-point file whose header has these lines between "ply" and "end_header".
QByteArray withHeaderLines(const QList<QByteArray> &lines)
{
    return PlyFileBuilder::header(lines) + oneFloatVertex();
}

QList<QByteArray> manyProperties(int count)
{
    QList<QByteArray> properties = kXyz;
    // x, y and z are already in the list, so padding starts at index 3: a count of 65 adds pad3 to
    // pad64, which is 62 one-byte properties. The index keeps the names distinct.
    for (int i = properties.size(); i < count; ++i) {
        properties.append("uchar pad" + QByteArray::number(i));
    }
    return properties;
}

// A one-point file of x/y/z floats whose header, padded by a comment, ends its terminator at `headerEnd`.
QByteArray headerEndingAt(qsizetype headerEnd, const QByteArray &lineBreak)
{
    const QList<QByteArray> lines{"format binary_little_endian 1.0", "element vertex 1", "property float x",
                                  "property float y", "property float z"};
    // Measures the header with an empty comment first. Each 'c' then adds exactly one byte, so
    // headerEnd - bare of them bring the terminator to the wanted place, whatever the line break's
    // length. headerEnd must not be smaller than bare.
    const qsizetype bare = PlyFileBuilder::header(lines + QList<QByteArray>{"comment "}, lineBreak).size();
    QList<QByteArray> padded = lines;
    padded.append("comment " + QByteArray(headerEnd - bare, 'c'));
    QByteArray file = PlyFileBuilder::header(padded, lineBreak);
    EXPECT_EQ(file.size(), headerEnd);
    return file + oneFloatVertex();
}

struct RefusalCase {
    const char *name;
    QByteArray bytes;
    Kind kind;
    QString message;
};

} // namespace

TEST(PlyPointCloudLoader, RefusesEachMalformedOrUnsupportedFileWithItsMessage)
{
    using B = PlyFileBuilder;
    const QByteArray valid = B::floatXyz({{1, 2, 3}});
    // Some rows break several rules, and the expected message shows which check comes first.
    // "format version 1" also lacks a vertex element, yet the format line is blamed: lines are
    // judged as they are read, the header as a whole afterwards. Likewise 5,000,001 vertices
    // without records are refused for the count, not for missing data. 9223372036854775808 is one
    // above the largest signed 64-bit value. 1e39 is finite as a double but exceeds the largest
    // float, about 3.4e38, so testing only the double for finiteness would let it through.
    const RefusalCase cases[] = {
        {"no terminator", "ply\nformat binary_little_endian 1.0\nelement vertex 1\n", Kind::structure,
         "PLY header 不完整"},
        {"lone carriage return after end_header", QByteArray(valid).replace("end_header\n", "end_header\r"),
         Kind::structure, "PLY header 不完整"},
        {"empty bytes", "", Kind::structure, "PLY header 不完整"},
        {"first line not ply", "plyx\n" + valid.mid(4), Kind::format, "PLY header 缺少 ply 标识"},
        {"blank line before ply", "\n" + valid, Kind::format, "PLY header 缺少 ply 标识"},
        {"format with two tokens", withHeaderLines({"format binary_little_endian", "element vertex 1"}), Kind::format,
         "PLY format 声明无效"},
        {"format version 1", withHeaderLines({"format binary_little_endian 1"}), Kind::format, "PLY format 声明无效"},
        {"format with four tokens", withHeaderLines({"format binary_little_endian 1.0 x"}), Kind::format,
         "PLY format 声明无效"},
        {"element with two tokens", withHeaderLines({"format binary_little_endian 1.0", "element vertex"}),
         Kind::format, "PLY element 声明无效"},
        {"element count not a number", withHeaderLines({"format binary_little_endian 1.0", "element vertex one"}),
         Kind::format, "PLY element 数量无效"},
        {"element count negative", withHeaderLines({"format binary_little_endian 1.0", "element face -1"}),
         Kind::format, "PLY element 数量无效"},
        {"element count beyond 64 bits",
         withHeaderLines({"format binary_little_endian 1.0", "element face 9223372036854775808"}), Kind::format,
         "PLY element 数量无效"},
        {"element count bare 0x", withHeaderLines({"format binary_little_endian 1.0", "element face 0x"}), Kind::format,
         "PLY element 数量无效"},
        {"no vertices", B::vertexHeader(0, kXyz), Kind::format, "PLY vertex 数量超出允许范围"},
        {"5,000,001 vertices", B::vertexHeader(5'000'001, kXyz), Kind::format, "PLY vertex 数量超出允许范围"},
        {"property before element", withHeaderLines({"format binary_little_endian 1.0", "property float x"}),
         Kind::structure, "PLY property 出现在 element 之前"},
        {"list property on a face",
         withHeaderLines({"format binary_little_endian 1.0", "element vertex 1", "property float x", "property float y",
                          "property float z", "element face 0", "property list uchar int vertex_indices"}),
         Kind::unsupported, "当前点云视图不支持 list property"},
        {"property with two tokens", B::vertexHeader(1, {"float x", "float"}) + oneFloatVertex(), Kind::format,
         "PLY property 声明无效"},
        {"65 properties", B::vertexHeader(1, manyProperties(65)) + QByteArray(100, '\0'), Kind::format,
         "PLY property 数量超出允许范围"},
        {"unknown type", B::vertexHeader(1, {"float16 x"}), Kind::unsupported, "暂不支持的 PLY 属性类型: float16"},
        {"type names are case-sensitive", B::vertexHeader(1, {"Float x"}), Kind::unsupported,
         "暂不支持的 PLY 属性类型: Float"},
        {"no format line",
         withHeaderLines({"element vertex 1", "property float x", "property float y", "property float z"}),
         Kind::structure, "PLY header 缺少 format"},
        {"no vertex element",
         withHeaderLines({"format binary_little_endian 1.0", "element point 1", "property float x"}), Kind::structure,
         "PLY 缺少 vertex 元素"},
        {"two x", B::vertexHeader(1, {"float x", "float x", "float y", "float z"}), Kind::format,
         "PLY vertex 必须各包含一个 x/y/z 坐标"},
        {"no z", B::vertexHeader(1, {"float x", "float y"}), Kind::format, "PLY vertex 必须各包含一个 x/y/z 坐标"},
        {"ascii with a valid header",
         withHeaderLines(
             {"format ascii 1.0", "element vertex 1", "property float x", "property float y", "property float z"}),
         Kind::unsupported, "仅支持 binary_little_endian PLY 点云"},
        {"big-endian with a valid header",
         withHeaderLines({"format binary_big_endian 1.0", "element vertex 1", "property float x", "property float y",
                          "property float z"}),
         Kind::unsupported, "仅支持 binary_little_endian PLY 点云"},
        {"vertex after another element",
         withHeaderLines({"format binary_little_endian 1.0", "element face 0", "property int a", "element vertex 1",
                          "property float x", "property float y", "property float z"}),
         Kind::format, "PLY vertex 必须是第一个数据元素"},
        {"records one byte short", valid.chopped(1), Kind::format, "PLY vertex 数据长度不足"},
        {"x declared as int", B::vertexHeader(1, {"int x", "float y", "float z"}) + oneFloatVertex(), Kind::format,
         "PLY vertex 缺少 x/y/z 坐标"},
        {"NaN", B::floatXyz({{0, std::nanf(""), 0}}), Kind::format, "PLY vertex 坐标必须是有限数值"},
        {"infinite float", B::floatXyz({{0, 0, -std::numeric_limits<float>::infinity()}}), Kind::format,
         "PLY vertex 坐标必须是有限数值"},
        {"1e39 as a double",
         B::vertexHeader(1, {"double x", "double y", "double z"}) + B().f64(0).f64(1e39).f64(0).bytes(), Kind::format,
         "PLY vertex 坐标必须是有限数值"},
        {"NaN double in a mixed layout",
         B::vertexHeader(1, {"float64 x", "float32 y", "float z"}) + B().f64(std::nan("")).f32(0).f32(0).bytes(),
         Kind::format, "PLY vertex 坐标必须是有限数值"},
    };
    for (const RefusalCase &row : cases) {
        SCOPED_TRACE(row.name);
        const std::optional<Refusal> refusal = refusalOf(row.bytes);
        // Ends the test at the first accepted row, because the next lines read the refusal.
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->message, row.message);
        EXPECT_EQ(refusal->kind, row.kind);
    }
}

TEST(PlyPointCloudLoader, ANonAsciiHeaderByteIsAFormatErrorNamingItsPlace)
{
    // Places are counted from zero: "ply" and its line feed take bytes 0 to 3, "comment " takes 4
    // to 11, and the first non-ASCII byte follows at 12. Being inside a comment does not excuse
    // it.
    const std::optional<Refusal> refusal = refusalOf(
        PlyFileBuilder::vertexHeader(1, kXyz).replace("ply\n", "ply\ncomment \xE7\x82\xB9\n") + oneFloatVertex());
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->kind, Kind::format);
    EXPECT_EQ(refusal->message, QStringLiteral("PLY header 含有非 ASCII 字节，位置: 12"));
}

TEST(PlyPointCloudLoader, HeaderTerminatorMustEndWithinTheFirst64KiB)
{
    for (const QByteArray &lineBreak : {QByteArray("\n"), QByteArray("\r\n")}) {
        SCOPED_TRACE(lineBreak == "\n" ? "line feed" : "carriage return and line feed");
        const QByteArray atLimit = headerEndingAt(65'536, lineBreak);
        EXPECT_FALSE(refusalOf(atLimit).has_value());
        // headerLength includes the terminator with its line break, so it is also the offset of
        // the first record.
        EXPECT_EQ(PlyPointCloudLoader::_parseHeader(atLimit).headerLength, 65'536);
        // One byte more puts the end of the terminator outside the 65,536 bytes searched. The
        // header then counts as incomplete, with no message of its own for its length.
        const std::optional<Refusal> beyond = refusalOf(headerEndingAt(65'537, lineBreak));
        ASSERT_TRUE(beyond.has_value());
        EXPECT_EQ(beyond->message, QStringLiteral("PLY header 不完整"));
    }
}

TEST(PlyPointCloudLoader, TheEarlierOfTheTwoTerminatorsEndsTheHeader)
{
    const QByteArray lineFeedHeader = PlyFileBuilder::vertexHeader(1, kXyz);
    QByteArray carriageReturnHeader = lineFeedHeader;
    carriageReturnHeader.replace("\n", "\r\n");
    // The other form follows the records as trailing bytes; picking it would shift or shorten the records.
    const QByteArray lineFeedFirst = lineFeedHeader + oneFloatVertex() + "end_header\r\n";
    // "end_header" followed by a line feed does not match inside the carriage-return form. Looking
    // for that form alone would thus pass over the real terminator here and find the trailing one
    // behind the records, so both positions must be compared.
    const QByteArray carriageReturnFirst = carriageReturnHeader + oneFloatVertex() + "end_header\n";
    EXPECT_EQ(PlyPointCloudLoader::_parseHeader(lineFeedFirst).headerLength, lineFeedHeader.size());
    EXPECT_EQ(PlyPointCloudLoader::_parseHeader(carriageReturnFirst).headerLength, carriageReturnHeader.size());
    for (const QByteArray &file : {lineFeedFirst, carriageReturnFirst}) {
        const LoadedPlyPointCloud cloud = PlyPointCloudLoader::fromBytes(file);
        EXPECT_EQ(cloud.geometry->positions(), QList<QVector3D>({{1, 2, 3}}));
    }
}

TEST(PlyPointCloudLoader, HeaderLinesMayEndWithALoneCarriageReturnAndSpaceTokensFreely)
{
    // Line feed, carriage return and the pair of both are mixed, with spaces and tabs between
    // tokens. A lone carriage return may end the other lines, but not end_header, which needs the
    // line feed. The vertex count 0x2 is hexadecimal for 2, so the six floats make two records of
    // 12 bytes, and the face element with count 0 takes no data.
    const QByteArray file = "  ply \r"
                            "format\tbinary_little_endian  \t 1.0\r"
                            "comment made by a scanner\r\n"
                            "obj_info anything at all\n"
                            "element   vertex\t\t0x2\r"
                            "property float x\rproperty\tfloat y\rproperty float  z\r"
                            "element face 0\r"
                            "property int flags\r"
                            "end_header\n" +
                            PlyFileBuilder().f32(1).f32(2).f32(3).f32(4).f32(5).f32(6).bytes();
    const ParsedPlyHeader header = PlyPointCloudLoader::_parseHeader(file);
    EXPECT_EQ(header.format, QStringLiteral("binary_little_endian"));
    // Two elements only: the comment and obj_info lines are passed over without leaving a trace.
    ASSERT_EQ(header.elements.size(), 2);
    EXPECT_EQ(header.elements[0], (PlyElement{"vertex", 2, {{"x", "float"}, {"y", "float"}, {"z", "float"}}}));
    EXPECT_EQ(header.elements[1], (PlyElement{"face", 0, {{"flags", "int"}}}));
    EXPECT_FALSE(header.hasColors);
    const LoadedPlyPointCloud cloud = PlyPointCloudLoader::fromBytes(file);
    EXPECT_EQ(cloud.geometry->positions(), QList<QVector3D>({{1, 2, 3}, {4, 5, 6}}));
}

TEST(PlyPointCloudLoader, AcceptsTheLimitsThemselves)
{
    using B = PlyFileBuilder;
    struct Case {
        const char *name;
        QByteArray bytes;
    };
    // These rows sit on the permitted side of a rule. 64 properties are three floats and 61 single
    // bytes, so one record takes 12 + 61 = 73 bytes. Two points need exactly 2 × 12 = 24 bytes,
    // and whatever follows the records is ignored. The largest float survives the way through
    // double and back, unlike 1e39 in the refusal table. Of two format lines the last one counts,
    // so ascii can't be refused before the whole header has been read.
    const Case cases[] = {
        {"64 properties", B::vertexHeader(1, manyProperties(64)) + QByteArray(12 + 61, '\0')},
        {"a face element of count 0",
         withHeaderLines({"format binary_little_endian 1.0", "element vertex 1", "property float x", "property float y",
                          "property float z", "element face 0", "property uchar n", "property int i"})},
        {"exactly count × stride bytes", B::floatXyz({{1, 2, 3}, {4, 5, 6}})},
        {"trailing bytes", B::floatXyz({{1, 2, 3}}) + "whatever follows"},
        {"largest finite float as a double",
         B::vertexHeader(1, {"double x", "double y", "double z"}) +
             B().f64(std::numeric_limits<float>::max()).f64(-std::numeric_limits<float>::max()).f64(0).bytes()},
        {"a later format line replaces an earlier one",
         withHeaderLines({"format ascii 1.0", "format binary_little_endian 1.0", "element vertex 1", "property float x",
                          "property float y", "property float z"})},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        const std::optional<Refusal> refusal = refusalOf(row.bytes);
        // The streamed text is evaluated only when the expectation fails, and then the refusal
        // holds a value, so reading it here is valid.
        EXPECT_FALSE(refusal.has_value()) << refusal->message.toStdString();
    }
}

TEST(PlyPointCloudLoader, FileSizeLimitIsExactly256MiB)
{
    // One buffer serves both sides of the limit: a valid file padded with trailing zeros.
    QByteArray bytes(PlyPointCloudLoader::kMaxFileBytes + 1, '\0');
    const QByteArray file = PlyFileBuilder::floatXyz({{1, 2, 3}});
    // Copies over the start and leaves the length alone; the zeros behind the record are trailing
    // bytes, which the loader accepts.
    std::memcpy(bytes.data(), file.constData(), size_t(file.size()));
    const QByteArrayView view(bytes);
    // The view cuts off the last byte without copying the large buffer.
    EXPECT_FALSE(refusalOf(view.first(PlyPointCloudLoader::kMaxFileBytes)).has_value());
    const std::optional<Refusal> refusal = refusalOf(view);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->kind, Kind::format);
    EXPECT_EQ(refusal->message, QStringLiteral("PLY 点云文件过大"));
}

TEST(PlyPointCloudLoader, ReadsFiveMillionPoints)
{
    const qint64 count = PlyPointCloudLoader::kMaxVertexCount;
    QByteArray file = PlyFileBuilder::vertexHeader(count, kXyz);
    const qsizetype headerLength = file.size();
    // Three floats of 4 bytes make 12 bytes per point. Resizing may move the buffer, so the
    // pointer into it is taken only afterwards, and the new bytes hold nothing useful until the
    // loop has filled them.
    file.resize(headerLength + count * 12);
    // The header leaves the records at any byte offset: write the floats byte-wise.
    char *records = file.data() + headerLength;
    auto put = [records](qint64 index, float value) { std::memcpy(records + index * 4, &value, sizeof value); };
    for (qint64 i = 0; i < count * 3; ++i) {
        // Values repeat from 0 to 0.999, so they are never negative and a misplaced read shows up
        // as a wrong number.
        put(i, float(i % 1000) * 0.001f);
    }
    // The last z is the only negative value, so the box's minimum proves that the final record was
    // scanned too.
    put(count * 3 - 1, -2.0f);
    const LoadedPlyPointCloud cloud = PlyPointCloudLoader::fromBytes(file);
    ASSERT_EQ(cloud.geometry->vertexCount(), count);
    // With five million points the last three floats have the indices 14,999,997 to 14,999,999.
    // Their remainders by 1000 give 997 for x and 998 for y, while z was overwritten with -2. The
    // same float multiplication is repeated here so that the comparison can be exact.
    EXPECT_EQ(cloud.geometry->positions()[count - 1], QVector3D(float(997) * 0.001f, float(998) * 0.001f, -2.0f));
    EXPECT_EQ(cloud.geometry->boundingBox().min().z(), -2.0f);
    // Point 333 has its x at index 999, which yields the largest value, 0.999; the tolerance
    // covers the rounding of the multiplication.
    EXPECT_NEAR(cloud.geometry->boundingBox().max().x(), 0.999f, 1e-6);
}
