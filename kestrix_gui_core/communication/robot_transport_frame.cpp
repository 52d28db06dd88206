#include "kestrix_gui_core/communication/robot_transport_frame.h"

#include "kestrix_gui_core/communication/robot_inbound_frame.h"

#include <QStringDecoder>

namespace kestrix {

qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < size && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

std::optional<QString> decodeRobotTransportFrame(const QString &text)
{
    // Every UTF-16 code unit takes at least one UTF-8 byte, so the byte limit covers the unit limit.
    if (text.size() > kRobotLinkFrameLimitBytes || utf8Length(text) > kRobotLinkFrameLimitBytes) {
        return std::nullopt;
    }
    return text;
}

std::optional<QString> decodeRobotTransportFrame(const QByteArray &binary)
{
    if (binary.size() > kRobotLinkFrameLimitBytes) {
        return std::nullopt;
    }
    // Strict: a malformed or truncated sequence is an error, and a leading byte-order mark is kept as text.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    QString text = decoder.decode(binary);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return text;
}

QJsonObject decodeRobotStateMap(const QString &frame)
{
    return RobotInboundFrame(frame).stateMap();
}

} // namespace kestrix
