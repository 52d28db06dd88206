#pragma once

#include "kestrix_gui_core/models/app_log_entry.h"

#include <QString>

namespace kestrix {

// What the application log does to every text before storing it, so that no caller has to clean its
// own messages: control characters removed (tab, line feed and carriage return stay), secret values
// masked, and the text cut to `limit` UTF-16 units followed by "…".
QString cleanAppLogText(const QString &text, qsizetype limit);

// Masks the value of every "password", "passwd", "token", "secret", "authorization", "cookie" or
// "credential" assignment (":" or "=", also at the end of a longer name such as access_token):
// `token: abc` becomes `token=<redacted>`. Quoted values are masked whole; a quoted key keeps its
// quoting (`"password": "abc"` becomes `"password": "<redacted>"`); an authorization value that starts
// with a scheme word is masked with its credentials to the end of the line; a cookie value is masked
// with all its further "; name=value" pairs.
QString maskInlineSecrets(const QString &text);

// The first 40 details, keys cleaned (limit 80), values as text cleaned (limit 8000); a key that looks
// like a secret (password, token, private key, …) stores "<redacted>" whatever its value. Keys equal
// after cleaning keep the first one's place and the last one's value.
AppLogDetails cleanAppLogDetails(const AppLogDetailsInput &details);

} // namespace kestrix
