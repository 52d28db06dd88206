#pragma once

#include <QByteArrayView>
#include <QVariant>

namespace kestrix {

// Decodes JSON text keeping the order in which objects list their keys (QJsonObject sorts them, and some
// documents, such as release manifests, give that order a meaning). Objects become OrderedVariantMap, arrays
// QVariantList, integral numbers written without fraction or exponent qint64, other numbers double, null an
// invalid QVariant. Throws FormatException "JSON 格式错误: <reason>" for text that is not JSON.
QVariant readOrderedJson(QByteArrayView text);

} // namespace kestrix
