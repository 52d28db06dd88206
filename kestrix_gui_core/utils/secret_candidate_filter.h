#pragma once

#include <QByteArrayView>
#include <QStringView>

namespace kestrix {

// Whether a text holds one of the words or marks every secret pattern of the diagnostics redaction needs
// ("-----", "://", bearer, basic, secret, passw, sshpass, token, authorization, credential, key; letters
// matched without case, as the patterns match them). A text without any cannot hold a secret, so the
// redaction returns it as it is instead of running its expressions over it: state frames, most of what a
// link carries, are such texts. One pass, no allocation.
bool mightHoldSecret(QStringView text);
// The same for UTF-8 without turning it into a text first. Any byte beyond ASCII makes it a candidate: the
// UTF-16 check above decides such a text.
bool mightHoldSecret(QByteArrayView utf8);

} // namespace kestrix
