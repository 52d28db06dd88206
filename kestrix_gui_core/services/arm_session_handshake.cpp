/*
 * Checks a controller's reply field by field and either returns normally or throws a command
 * failure. Both checks share the same acceptance test and the same refusal, which prefers the
 * reply's own reason to a fixed fallback code.
 */
#include "kestrix_gui_core/services/arm_session_handshake.h"

namespace kestrix::ArmSessionHandshake {

using ArmCommandWire::failure;

namespace {

bool isAcceptedWithFence(const QJsonObject &reply)
{
    // Acceptance alone is not enough: a "fence_confirmed" that is missing or not a boolean counts
    // as false and refuses the reply.
    return reply.value(QLatin1String("result")).toString() == QLatin1String("accepted") &&
           reply.value(QLatin1String("fence_confirmed")).toBool(false);
}

bool hasText(const QJsonObject &reply, QLatin1String key, const QString &expected)
{
    // The type is tested first because a missing or numeric value reads as empty text, which would
    // match an empty expected id.
    const QJsonValue value = reply.value(key);
    return value.isString() && value.toString() == expected;
}

[[noreturn]] void refuse(const QJsonObject &reply, const QString &fallback)
{
    throw failure(ArmCommandWire::reasonText(reply.value(QLatin1String("reason"))).value_or(fallback));
}

} // namespace

ArmControlSession openedSession(const QJsonObject &reply, const QString &owner, const QString &runtimeId)
{
    const QJsonValue sessionId = reply.value(QLatin1String("session_id"));
    const QJsonValue resumeSecret = reply.value(QLatin1String("resume_secret"));
    // An accepted reply without a string id or secret is refused as well, since a later resume has
    // an id to compare with only if one was stored here.
    if (!isAcceptedWithFence(reply) || !sessionId.isString() || !resumeSecret.isString()) {
        refuse(reply, QStringLiteral("session_open_rejected"));
    }
    return {owner, sessionId.toString(), runtimeId, resumeSecret.toString(), 0};
}

void checkResumed(const QJsonObject &reply, const ArmControlSession &session)
{
    // Both ids have to match: the same session id under another runtime is still a refusal.
    if (!isAcceptedWithFence(reply) || !hasText(reply, QLatin1String("session_id"), session.sessionId) ||
        !hasText(reply, QLatin1String("runtime_id"), session.runtimeId)) {
        refuse(reply, QStringLiteral("session_resume_rejected"));
    }
}

bool requiresReopen(const QString &code)
{
    return code == QLatin1String("resume_window_expired") || code == QLatin1String("wrong_session") ||
           code == QLatin1String("runtime_mismatch");
}

} // namespace kestrix::ArmSessionHandshake
