/*
 * Judges control requests in two stages. checkForm is stateless and compares a frame with the
 * fixed contract: exact keys in exact order, then identity and value formats. The stateful stage
 * issues session ids and secrets in open, matches them in resume, and lets admit check each later
 * request against the stored session and a rising sequence number. Queries share one counter for
 * the whole controller, whereas commands count per session. Callers are expected to check the form
 * first, because the second stage reads missing fields as empty values.
 */
#include "support/fake_control_sessions.h"

#include "support/json_key_order.h"

#include <QRegularExpression>

namespace kestrix::testing {

namespace {

// These lists give the order of the keys on the wire as well as their names, because they are
// compared as whole lists.
const QStringList kOpenKeys{"protocol_version", "type", "serial", "resource", "owner", "runtime_id", "request_id"};
const QStringList kResumeKeys{"protocol_version", "type",          "serial",     "resource",  "owner",
                              "session_id",       "resume_secret", "runtime_id", "request_id"};
const QStringList kCommandHead{"protocol_version", "type",   "kind",  "runtime_id", "session_id", "resume_secret",
                               "resource",         "serial", "owner", "request_id", "request_seq"};
const QStringList kQueryKeys{"protocol_version", "type",        "kind",   "runtime_id",
                             "request_id",       "request_seq", "method", "params"};
// Operation polls of a coordinator that holds a session carry that session's fields as well.
const QStringList kSessionPollKeys{
    "protocol_version", "type",          "kind",  "runtime_id", "request_id", "request_seq",
    "session_id",       "resume_secret", "owner", "method",     "params"};

// Accepts lowercase digits only, and the anchored pattern rejects longer strings that merely
// contain 32 of them.
bool isRequestId(const QJsonValue &value)
{
    static const QRegularExpression pattern(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}")));
    return value.isString() && pattern.match(value.toString()).hasMatch();
}

bool isSequence(const QJsonValue &value)
{
    // A fraction such as 2.5 makes toInteger return its default, 0, and so fails the lower bound.
    // Strings fail on isDouble.
    return value.isDouble() && value.toInteger(0) >= 1 && value.toInteger(0) == value.toInteger(1);
}

QString keysText(const QStringList &keys)
{
    return keys.join(QLatin1Char(','));
}

QString checkKeys(const QString &kind, const QStringList &actual, const QStringList &expected)
{
    if (actual == expected) {
        return {};
    }
    return kind + QStringLiteral(" keys [") + keysText(actual) + QStringLiteral("], expected [") + keysText(expected) +
           QLatin1Char(']');
}

// Reports the first mismatch it meets. The runtime id is left to open and resume, which refuse a
// wrong one with a reason of their own.
QString checkIdentity(const QJsonObject &request, const FakeControlSessions::Identity &identity)
{
    if (request.value("protocol_version") != QJsonValue(3)) {
        return QStringLiteral("protocol_version is not 3");
    }
    if (request.value("serial").toString() != identity.serial) {
        return QStringLiteral("serial is not the arm's");
    }
    if (request.value("resource").toString() != identity.resource) {
        return QStringLiteral("resource is not the arm's");
    }
    if (!isRequestId(request.value("request_id"))) {
        return QStringLiteral("request_id is not 32 hexadecimal digits");
    }
    if (request.value("owner").toString().isEmpty()) {
        return QStringLiteral("owner is empty");
    }
    return {};
}

// Checks what all api requests share first, then picks the key list by method. Queries return
// early because their key lists hold no serial or resource to compare.
QString checkApiRequest(const QStringList &keys, const QJsonObject &request,
                        const FakeControlSessions::Identity &identity)
{
    if (request.value("kind").toString() != u"api_request" || request.value("protocol_version") != QJsonValue(3)) {
        return QStringLiteral("api_request without kind or protocol_version 3");
    }
    if (!isRequestId(request.value("request_id")) || !isSequence(request.value("request_seq"))) {
        return QStringLiteral("api_request without a request id or a request_seq from 1");
    }
    const QString method = request.value("method").toString();
    const QJsonObject params = request.value("params").toObject();
    // Keys with a leading underscore, or named type, belong to the client's own bookkeeping and
    // must not reach the wire.
    for (auto it = params.begin(); it != params.end(); ++it) {
        if (it.key().startsWith(u'_') || it.key() == u"type") {
            return QStringLiteral("params carry the client key ") + it.key();
        }
    }
    if (method == u"get_status" || method == u"get_request_outcome") {
        return checkKeys(QStringLiteral("query"), keys, kQueryKeys);
    }
    if (method == u"get_operation") {
        // Either of two key lists is right here. On a mismatch the message names the plain query
        // list, even for a poll that meant to carry session fields.
        if (keys != kQueryKeys && keys != kSessionPollKeys) {
            return checkKeys(QStringLiteral("get_operation"), keys, kQueryKeys);
        }
        return params.keys() == QStringList{"operation_id"}
                   ? QString()
                   : QStringLiteral("get_operation params are not {operation_id}");
    }
    QStringList expected = kCommandHead;
    // Only an explicit JSON false switches off; a missing enable is undefined and compares
    // unequal. So move_once needs 11 + 2 + 2 = 15 keys, while set_gripper with enable false needs
    // 13, without the anchor fields.
    const bool switchesOff = params.value("enable") == QJsonValue(false);
    if (FakeControlSessions::isPhysical(method) && !switchesOff) {
        expected << "anchor_id"
                 << "valid_for_ns";
    }
    expected << "method"
             << "params";
    if (const QString wrong = checkKeys(method, keys, expected); !wrong.isEmpty()) {
        return wrong;
    }
    if (request.value("serial").toString() != identity.serial ||
        request.value("resource").toString() != identity.resource) {
        return QStringLiteral("command for another serial or resource");
    }
    return {};
}

} // namespace

bool FakeControlSessions::isPhysical(const QString &method)
{
    static const QStringList physical{"move_once",          "enable_hold",  "start_gravity_compensation",
                                      "set_gripper_torque", "set_gripper",  "set_screwdriver",
                                      "start_stream",       "stream_update"};
    return physical.contains(method);
}

QString FakeControlSessions::checkForm(const QString &text, const QJsonObject &request, const Identity &identity)
{
    // The order has to come from the raw text, since QJsonObject keeps its keys sorted and forgets
    // how they were sent.
    const QStringList keys = topLevelJsonKeys(text);
    const QString type = request.value("type").toString();
    if (type == u"session_open") {
        const QString wrong = checkKeys(type, keys, kOpenKeys);
        return wrong.isEmpty() ? checkIdentity(request, identity) : wrong;
    }
    if (type == u"resume") {
        const QString wrong = checkKeys(type, keys, kResumeKeys);
        return wrong.isEmpty() ? checkIdentity(request, identity) : wrong;
    }
    if (type == u"api_request") {
        return checkApiRequest(keys, request, identity);
    }
    // Other types have no contract here and pass as well-formed.
    return {};
}

FakeControlSessions::Verdict FakeControlSessions::open(const QJsonObject &request, const QString &runtimeId)
{
    if (request.value("runtime_id").toString() != runtimeId) {
        return {false, QStringLiteral("runtime_mismatch"), {}, {}};
    }
    // The count goes on after forget, so a session opened later never gets the id or secret of a
    // forgotten one. A refused open does not use up a number.
    ++_openedCount;
    const QString sessionId = QStringLiteral("session-%1").arg(_openedCount);
    const QString secret = QStringLiteral("resume-secret-%1").arg(_openedCount);
    _sessions.insert(sessionId, Session{request.value("owner").toString(), secret, runtimeId, 0});
    return {true, {}, sessionId, secret};
}

// Leaves the session's last sequence as it was, so a client that resumes must go on counting where
// it stopped.
FakeControlSessions::Verdict FakeControlSessions::resume(const QJsonObject &request, const QString &runtimeId)
{
    const QString sessionId = request.value("session_id").toString();
    if (request.value("runtime_id").toString() != runtimeId) {
        return {false, QStringLiteral("runtime_mismatch"), {}, {}};
    }
    const auto session = _sessions.constFind(sessionId);
    if (session == _sessions.constEnd() || session->resumeSecret != request.value("resume_secret").toString() ||
        session->owner != request.value("owner").toString()) {
        return {false, QStringLiteral("wrong_session"), {}, {}};
    }
    return {true, {}, sessionId, session->resumeSecret};
}

// Checks the session before the sequence and stores the sequence only on success, so a refused
// request does not use up its number. Gaps are fine: after 5, a second 5 is a replay and 9 is
// admitted.
QString FakeControlSessions::admit(const QJsonObject &request)
{
    const qint64 sequence = request.value("request_seq").toInteger();
    const QString method = request.value("method").toString();
    const bool query = method == u"get_status" || method == u"get_request_outcome" || method == u"get_operation";
    if (query) {
        // A poll that carries session fields must name a session this controller holds, with its secret.
        if (request.contains("session_id")) {
            const auto session = _sessions.constFind(request.value("session_id").toString());
            if (session == _sessions.constEnd() || session->resumeSecret != request.value("resume_secret").toString() ||
                session->owner != request.value("owner").toString()) {
                return QStringLiteral("wrong_session");
            }
        }
        // This counter spans sessions and is not reset by forget, so query sequences must keep
        // rising across reconnects and new sessions.
        if (sequence <= _lastQuerySeq) {
            return QStringLiteral("replayed_sequence");
        }
        _lastQuerySeq = sequence;
        return {};
    }
    const auto session = _sessions.find(request.value("session_id").toString());
    if (session == _sessions.end() || session->resumeSecret != request.value("resume_secret").toString() ||
        session->owner != request.value("owner").toString()) {
        return QStringLiteral("wrong_session");
    }
    if (sequence <= session->lastRequestSeq) {
        return QStringLiteral("replayed_sequence");
    }
    session->lastRequestSeq = sequence;
    return {};
}

} // namespace kestrix::testing
