#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace kestrix {

// The keys of the object that the top-level JSON object `json` holds under `member`, in the order the
// text lists them (QJsonObject sorts its keys, which loses that order). Empty when the text is not
// such an object; meant to be used on text that QJsonDocument has already accepted.
QStringList jsonMemberObjectKeyOrder(QByteArrayView json, const QString &member);

} // namespace kestrix
