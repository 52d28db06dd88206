#pragma once

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace kestrix::testing {

// The control-session side of the fake controller: the exact form of "session_open", "resume" and
// every "api_request" (keys, their order, values), the open sessions with their resume values, and
// the request sequences a real controller checks against replays. A request of the wrong form is a
// contract violation that the fake refuses, so that a drift of the client shows up as a failing
// test. Owned by `FakeController`.
class FakeControlSessions {
public:
    struct Identity {
        QString serial;
        QString resource;
        QString runtimeId;
    };

    struct Verdict {
        bool accepted = false;
        QString reason;
        QString sessionId;
        QString resumeSecret;
    };

    // Empty when the frame is a well-formed request of its kind, else what is wrong with it.
    static QString checkForm(const QString &text, const QJsonObject &request, const Identity &identity);

    Verdict open(const QJsonObject &request, const QString &runtimeId);
    Verdict resume(const QJsonObject &request, const QString &runtimeId);
    // An "api_request": empty when its session (if it carries one) and its sequence are current,
    // else the controller's reason for refusing it.
    QString admit(const QJsonObject &request);
    // Forgets every session, as a restarted controller does.
    void forget() { _sessions.clear(); }
    int openedCount() const { return _openedCount; }

    // Commands that move or hold the arm, which travel with a time anchor unless they switch off.
    static bool isPhysical(const QString &method);

private:
    struct Session {
        QString owner;
        QString resumeSecret;
        QString runtimeId;
        qint64 lastRequestSeq = 0;
    };

    QMap<QString, Session> _sessions;
    qint64 _lastQuerySeq = 0;
    int _openedCount = 0;
};

} // namespace kestrix::testing
