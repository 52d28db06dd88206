#include "kestrix_gui_core/models/trajectory/joint_trajectory_document.h"

#include "kestrix_gui_core/utils/kestrix_exception.h"

#include <QJsonDocument>
#include <QJsonArray>

#include <charconv>

namespace kestrix {

namespace {

// Room for the shortest round-trip form of any double ("-2.2250738585072014e-308" is 24 characters).
constexpr int kRealTextCapacity = 32;
// Commas, brackets and a typical angle of 18 digits per value: reserving once keeps the text from
// being copied while it grows to tens of megabytes.
constexpr qsizetype kReservedBytesPerPoint = 6 * 21 + 2;

void appendReal(QByteArray &out, double value)
{
    char text[kRealTextCapacity];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
    out.append(text, written.ptr - text);
}

void appendPoints(QByteArray &out, const JointTrajectoryPoints &points)
{
    out.reserve(out.size() + points.size() * kReservedBytesPerPoint + 64);
    out.append('[');
    for (qsizetype index = 0; index < points.size(); ++index) {
        if (index > 0) {
            out.append(',');
        }
        out.append('[');
        const JointPositions &point = points[index];
        for (std::size_t joint = 0; joint < point.size(); ++joint) {
            if (joint > 0) {
                out.append(',');
            }
            appendReal(out, point[joint]);
        }
        out.append(']');
    }
    out.append(']');
}

// A JSON string literal: QJsonDocument escapes exactly what JSON needs and keeps other characters as UTF-8.
QByteArray jsonStringLiteral(const QString &text)
{
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

} // namespace

QString JointTrajectoryDocument::validatedName(const QString &name)
{
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) {
        throw FormatException(QStringLiteral("轨迹名称不能为空"));
    }
    if (trimmed.size() > kMaxNameLength) {
        throw FormatException(QStringLiteral("轨迹名称过长"));
    }
    return trimmed;
}

QByteArray JointTrajectoryDocument::toJsonText(const std::optional<QString> &createdAt) const
{
    QByteArray out;
    out.append("{\"name\":");
    out.append(jsonStringLiteral(name));
    if (createdAt) {
        out.append(",\"created_at\":");
        out.append(jsonStringLiteral(*createdAt));
    }
    out.append(",\"points\":");
    appendPoints(out, points);
    out.append(",\"units\":{\"angle\":\"rad\",\"time\":\"s\"}}");
    return out;
}

} // namespace kestrix
