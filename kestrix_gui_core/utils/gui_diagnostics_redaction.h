#pragma once

#include <QJsonValue>
#include <QRegularExpression>
#include <QString>
#include <QVariant>

namespace kestrix {

class OrderedVariantMap;

// Masks passwords, tokens, keys and credentials in everything bound for the diagnostics files, so that a run's
// recordings can be handed around. Stateless and pure: the recorder, the interface snapshots and the transport
// diagnostics call it; nobody owns it.
class GuiDiagnosticsRedaction {
public:
    GuiDiagnosticsRedaction() = delete;

    static constexpr int kMaxDepth = 32;

    static QString redactedText() { return QStringLiteral("[REDACTED]"); }
    static QString maxDepthText() { return QStringLiteral("[MAX_DEPTH]"); }

    // Masks secret-looking pieces inside one text.
    static QString text(const QString &value);

    // Walks a JSON-like value (maps, ordered maps, lists, sets, texts, numbers) and returns a masked copy: values of
    // secret-looking keys become "[REDACTED]", every text is masked, and the result can always be written as JSON.
    // The given value is never changed.
    static QVariant redact(const QVariant &value, int depth = 0);

    // `redact` for a JSON value, giving the same masked value without converting it to variants and back.
    static QJsonValue redactJson(const QJsonValue &value, int depth = 0);

private:
    static const QRegularExpression &_privateKey();
    static const QRegularExpression &_urlCredentials();
    static const QRegularExpression &_authorization();
    static const QRegularExpression &_assignment();
    static const QRegularExpression &_sensitiveKey();

    static bool _isSensitiveKey(const QString &key);
    static QVariant _redactMap(const QVariant &value, int depth);
    static QVariant _redactOrderedMap(const OrderedVariantMap &value, int depth);
    static QVariant _redactList(const QVariant &value, int depth);
    static QVariant _redactFloatingPoint(const QVariant &value);
};

} // namespace kestrix
