/*
 * Turns a failure into display text by dropping one leading "Exception: "; the exception overload
 * prefers the stored QString message and otherwise decodes what() as UTF-8.
 */
#include "kestrix_gui_core/utils/kestrix_exception.h"

namespace kestrix {

QString displayErrorText(const QString &text)
{
    static const QString prefix = QStringLiteral("Exception: ");
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

QString displayErrorText(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const KestrixException *>(&error)) {
        return displayErrorText(own->message());
    }
    return displayErrorText(QString::fromUtf8(error.what()));
}

} // namespace kestrix
