/*
 * Copies a message in one pass that stops once 200 UTF-16 units are kept, dropping control
 * characters on the way.
 */
#include "kestrix_gui_core/utils/peer_message_text.h"

namespace kestrix {

QString peerMessageForOperator(const QString &message)
{
    QString shown;
    shown.reserve(std::min(message.size(), kPeerMessageMaxLength));
    for (qsizetype index = 0; index < message.size() && shown.size() < kPeerMessageMaxLength; ++index) {
        const QChar character = message.at(index);
        if (character.category() == QChar::Other_Control) {
            continue;
        }
        if (character.isHighSurrogate() && index + 1 < message.size()) {
            // With 199 units kept, a pair would make 201, so the text ends at 199 rather than with
            // half a character.
            if (shown.size() + 2 > kPeerMessageMaxLength) {
                break;
            }
            shown.append(character);
            shown.append(message.at(++index));
            continue;
        }
        shown.append(character);
    }
    return shown;
}

} // namespace kestrix
