#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QWebSocketServer>

#include <optional>

namespace kestrix::test {

// A controller gateway on 127.0.0.1 that answers each request with the scripted reply (or stays silent when
// there is none), recording the requests and how many links opened and closed. The test's peer for the
// one-request exchanges of the naming service.
class ScriptedGateway : public QObject {
    Q_OBJECT

public:
    ScriptedGateway();

    quint16 port() const { return _server.serverPort(); }

    std::optional<QJsonObject> reply;
    QList<QJsonObject> requests;
    int connections = 0;
    int disconnections = 0;

signals:
    void socketClosed();

private:
    QWebSocketServer _server;
};

} // namespace kestrix::test
