/*
 * Writes JSON text with two spaces per level and no final line break, keeping the order of members
 * where the input has one. Two recursive walks do this: one over QJsonValue, and one over QVariant
 * that handles ordered maps and lists itself and passes the rest to the first. Both carry the
 * depth down and use scalarText for keys and plain values.
 */
#include "kestrix_gui_core/utils/indented_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kestrix {

namespace {

QString scalarText(const QJsonValue &value)
{
    // QJsonDocument holds only arrays and objects, so the value is wrapped in an array and the
    // brackets are cut off again: ["a"] becomes "a", with Qt's escaping kept.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

QString valueText(const QJsonValue &value, int depth);

QString membersText(const QList<std::pair<QString, QJsonValue>> &members, int depth)
{
    if (members.isEmpty()) {
        return QStringLiteral("{}");
    }
    const QString inner(2 * (depth + 1), QLatin1Char(' '));
    QStringList lines;
    for (const auto &[key, value] : members) {
        lines << inner + scalarText(QJsonValue(key)) + QStringLiteral(": ") + valueText(value, depth + 1);
    }
    // The opening brace follows a key or indent already written, so only the closing one is
    // indented: at depth 1 members get four spaces and the brace two.
    return QStringLiteral("{\n") + lines.join(QStringLiteral(",\n")) + QLatin1Char('\n') +
           QString(2 * depth, QLatin1Char(' ')) + QLatin1Char('}');
}

QString valueText(const QJsonValue &value, int depth)
{
    if (value.isObject()) {
        // QJsonObject iterates in key order, so nested objects come out sorted; only the top-level
        // list keeps the caller's order.
        const QJsonObject object = value.toObject();
        QList<std::pair<QString, QJsonValue>> members;
        for (auto it = object.begin(); it != object.end(); ++it) {
            members.append({it.key(), it.value()});
        }
        return membersText(members, depth);
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        if (array.isEmpty()) {
            return QStringLiteral("[]");
        }
        const QString inner(2 * (depth + 1), QLatin1Char(' '));
        QStringList lines;
        for (const QJsonValue &item : array) {
            lines << inner + valueText(item, depth + 1);
        }
        return QStringLiteral("[\n") + lines.join(QStringLiteral(",\n")) + QLatin1Char('\n') +
               QString(2 * depth, QLatin1Char(' ')) + QLatin1Char(']');
    }
    return scalarText(value);
}

QString variantText(const QVariant &value, int depth);

QString orderedMembersText(const OrderedVariantMap &object, int depth)
{
    if (object.isEmpty()) {
        return QStringLiteral("{}");
    }
    const QString inner(2 * (depth + 1), QLatin1Char(' '));
    QStringList lines;
    for (const auto &[key, member] : object) {
        lines << inner + scalarText(QJsonValue(key)) + QStringLiteral(": ") + variantText(member, depth + 1);
    }
    return QStringLiteral("{\n") + lines.join(QStringLiteral(",\n")) + QLatin1Char('\n') +
           QString(2 * depth, QLatin1Char(' ')) + QLatin1Char('}');
}

QString variantText(const QVariant &value, int depth)
{
    // Tested first because QJsonValue::fromVariant does not know this type and would lose its
    // members.
    if (value.typeId() == qMetaTypeId<OrderedVariantMap>()) {
        return orderedMembersText(value.value<OrderedVariantMap>(), depth);
    }
    // Lists are walked here rather than converted whole, so that ordered maps inside them keep
    // their order too.
    if (value.typeId() == QMetaType::QVariantList) {
        const QVariantList items = value.toList();
        if (items.isEmpty()) {
            return QStringLiteral("[]");
        }
        const QString inner(2 * (depth + 1), QLatin1Char(' '));
        QStringList lines;
        for (const QVariant &item : items) {
            lines << inner + variantText(item, depth + 1);
        }
        return QStringLiteral("[\n") + lines.join(QStringLiteral(",\n")) + QLatin1Char('\n') +
               QString(2 * depth, QLatin1Char(' ')) + QLatin1Char(']');
    }
    // A QVariantMap also takes this path and is written sorted by key.
    return valueText(QJsonValue::fromVariant(value), depth);
}

} // namespace

QString indentedOrderedJson(const OrderedVariantMap &object)
{
    return orderedMembersText(object, 0);
}

QString indentedJson(const QList<std::pair<QString, QJsonValue>> &members)
{
    return membersText(members, 0);
}

} // namespace kestrix
