/*
 * Reduces an architecture spelling to one canonical key by cleaning the text and looking it up in
 * a fixed alias table.
 */
#include "kestrix_gui_core/utils/arch_key.h"

#include <QHash>

namespace kestrix {

std::optional<QString> normalizeArchKey(const QString &text)
{
    // Only a null string gives none; an empty one goes on and comes back empty.
    if (text.isNull()) {
        return std::nullopt;
    }
    // Keys must be lower case, because the text is lower-cased before the lookup.
    static const QHash<QString, QString> kAliases{
        {QStringLiteral("x64"), QStringLiteral("x64")},           {QStringLiteral("amd64"), QStringLiteral("x64")},
        {QStringLiteral("x86_64"), QStringLiteral("x64")},        {QStringLiteral("arm64"), QStringLiteral("arm64")},
        {QStringLiteral("aarch64"), QStringLiteral("arm64")},     {QStringLiteral("arm64-v8a"), QStringLiteral("arm64")},
        {QStringLiteral("x86"), QStringLiteral("x86")},           {QStringLiteral("ia32"), QStringLiteral("x86")},
        {QStringLiteral("i386"), QStringLiteral("x86")},          {QStringLiteral("i686"), QStringLiteral("x86")},
        {QStringLiteral("arm"), QStringLiteral("arm")},           {QStringLiteral("armeabi-v7a"), QStringLiteral("arm")},
        {QStringLiteral("universal"), QStringLiteral("universal")}, {QStringLiteral("all"), QStringLiteral("universal")},
        {QStringLiteral("any"), QStringLiteral("universal")},
    };
    const QString key = text.trimmed().toLower();
    // The key doubles as the fallback: " AMD64 " becomes "x64", while "RISCV64" comes back as
    // "riscv64".
    return kAliases.value(key, key);
}

} // namespace kestrix
