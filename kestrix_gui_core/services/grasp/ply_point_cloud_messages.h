/*
 * Pairs each refusal of the PLY reader with an error kind and a Chinese text, and throws it as a
 * PlyPointCloudException. The header parser, the vertex reader and the loader pick a constant and
 * call raise() on it, adding a detail where the text ends in a colon.
 */
#pragma once

#include "kestrix_gui_core/services/grasp/ply_point_cloud_exception.h"

#include <QString>

namespace kestrix {

// Every refusal of PlyPointCloudLoader with its kind, in the order the read checks them. The operator reads
// these texts in the point-cloud view, so they are the same wherever a check is made.
struct PlyPointCloudMessage {
    PlyPointCloudErrorKind kind;
    // A pointer to a literal keeps the struct usable in constexpr constants; the QString is made
    // only when the refusal is thrown.
    const char *text;

    // Because this never returns, callers carry on below a failed check without a branch, as
    // _propertyByteSize does before it dereferences its iterator.
    [[noreturn]] void raise() const { throw PlyPointCloudException(kind, QString::fromUtf8(text)); }
    [[noreturn]] void raise(const QString &detail) const
    {
        throw PlyPointCloudException(kind, QString::fromUtf8(text) + detail);
    }
};

namespace ply_messages {

using enum PlyPointCloudErrorKind;

inline constexpr PlyPointCloudMessage fileTooLarge{format, "PLY 点云文件过大"};
inline constexpr PlyPointCloudMessage fileEmpty{format, "PLY 点云文件为空"};
inline constexpr PlyPointCloudMessage headerIncomplete{structure, "PLY header 不完整"};
// Completed with the position of the first offending byte.
inline constexpr PlyPointCloudMessage headerNotAscii{format, "PLY header 含有非 ASCII 字节，位置: "};
inline constexpr PlyPointCloudMessage missingPlyMagic{format, "PLY header 缺少 ply 标识"};
inline constexpr PlyPointCloudMessage invalidFormatLine{format, "PLY format 声明无效"};
inline constexpr PlyPointCloudMessage invalidElementLine{format, "PLY element 声明无效"};
inline constexpr PlyPointCloudMessage invalidElementCount{format, "PLY element 数量无效"};
inline constexpr PlyPointCloudMessage vertexCountOutOfRange{format, "PLY vertex 数量超出允许范围"};
inline constexpr PlyPointCloudMessage propertyBeforeElement{structure, "PLY property 出现在 element 之前"};
inline constexpr PlyPointCloudMessage listProperty{unsupported, "当前点云视图不支持 list property"};
inline constexpr PlyPointCloudMessage invalidPropertyLine{format, "PLY property 声明无效"};
inline constexpr PlyPointCloudMessage tooManyProperties{format, "PLY property 数量超出允许范围"};
// Completed with the type name as the header gives it.
inline constexpr PlyPointCloudMessage unsupportedPropertyType{unsupported, "暂不支持的 PLY 属性类型: "};
inline constexpr PlyPointCloudMessage missingFormat{structure, "PLY header 缺少 format"};
inline constexpr PlyPointCloudMessage missingVertexElement{structure, "PLY 缺少 vertex 元素"};
inline constexpr PlyPointCloudMessage coordinatesNotUnique{format, "PLY vertex 必须各包含一个 x/y/z 坐标"};
inline constexpr PlyPointCloudMessage notBinaryLittleEndian{unsupported, "仅支持 binary_little_endian PLY 点云"};
// Here a vertex element exists but another precedes it; missingVertexElement means there is none.
inline constexpr PlyPointCloudMessage vertexNotFirst{format, "PLY vertex 必须是第一个数据元素"};
inline constexpr PlyPointCloudMessage vertexDataTooShort{format, "PLY vertex 数据长度不足"};
// Raised for a coordinate of a non-float type; one that is absent was already refused by
// coordinatesNotUnique.
inline constexpr PlyPointCloudMessage coordinateNotFloat{format, "PLY vertex 缺少 x/y/z 坐标"};
// Also covers a double that is too large for a 32-bit float, such as 1e39.
inline constexpr PlyPointCloudMessage coordinateNotFinite{format, "PLY vertex 坐标必须是有限数值"};

} // namespace ply_messages
} // namespace kestrix
