#pragma once

#include <QStringView>

namespace kestrix {

// Whether a text holds one of the words or marks every secret pattern of the diagnostics redaction needs
// ("-----", "://", bearer, basic, secret, passw, sshpass, token, authorization, credential, key; letters
// matched without case, as the patterns match them). A text without any cannot hold a secret, so the
// redaction returns it as it is instead of running its expressions over it: state frames, most of what a
// link carries, are such texts. One pass, no allocation.
bool mightHoldSecret(QStringView text);

} // namespace kestrix
