#pragma once

#include "support/loopback_http_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace kestrix::test {

// The local workstation service as the grasp, assembly and print-bed pickup clients see it: a real HTTP
// server on 127.0.0.1 whose endpoints answer a valid default reply until a test scripts another. Requests
// (method, path, query, headers and the raw body) are recorded by the underlying server.
class FakeWorkstationService {
public:
    FakeWorkstationService();
    // On a fixed port of 127.0.0.1: the pages' default service address ("http://127.0.0.1:8893").
    explicit FakeWorkstationService(quint16 port);

    QString baseUrl() const;
    LoopbackHttpServer &server() { return _server; }

    // Scripts `path` to answer `status` with the JSON text of `reply`.
    void replyWith(const QByteArray &path, const QJsonObject &reply, int status = 200);
    void replyWithBody(const QByteArray &path, const QByteArray &body, int status = 200);

    // The health reply answers for the grasp and the assembly clients alike (one endpoint, both key sets).
    static QJsonObject healthReply();
    static QJsonObject scanReply();
    static QJsonObject reconstructionReply();
    static QJsonObject segmentationReply();
    static QJsonObject fitReply();

    // A pose as the service writes it: a 4 × 4 matrix with the translation (metres) in its last column.
    static QJsonObject poseReply(double x, double y, double z);
    static QJsonObject partReply();
    static QJsonObject processReply();
    static QJsonObject partsReply();
    static QJsonObject processesReply();
    static QJsonObject assemblyEstimateReply();
    static QJsonObject assemblyCandidateReply();
    static QJsonObject assemblyPlanReply();

    static QJsonObject pickupHealthReply();
    static QJsonObject printerReply();
    static QJsonObject recipeReply();
    static QJsonObject printersReply();
    static QJsonObject recipesReply();
    static QJsonObject readyCheckReply();
    static QJsonObject pickupEstimateReply();
    static QJsonObject pickupCandidateReply();
    static QJsonObject pickupPlanReply();
    static QJsonObject executeReply();

private:
    void _scriptDefaults();

    LoopbackHttpServer _server;
};

} // namespace kestrix::test
