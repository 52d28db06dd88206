/*
 * Supplies the firmware tests with a loopback HTTPS update server, manifests to publish on it and
 * a FirmwareOtaService that trusts its certificate. A test builds a manifest from the package
 * bytes and packageUrl, publishes it, serves the package and runs a service from makeService.
 * Server and client rely on the same certificate authority, and downloads land in a temporary
 * folder that is removed together with the server object.
 */
#pragma once

#include "kestrix_gui_core/services/firmware_ota_service.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"

#include "support/loopback_http_server.h"
#include "support/task_outcome.h"
#include "support/test_certificate_authority.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <exception>
#include <functional>

namespace kestrix::test {

// The throw-away CA that signs the loopback update server of the firmware tests.
inline TestCertificateAuthority &firmwareTestAuthority()
{
    // One authority serves the whole process: the server's certificate and the CA given to the
    // client come from separate calls and must belong together.
    static TestCertificateAuthority instance;
    return instance;
}

// The text a failed task shows the operator: the message of its exception, "" when it succeeded.
template <typename T> QString failureText(const TaskOutcome<T> &outcome)
{
    // An unfinished task gets a text of its own, so it can't be mistaken for success, which gives
    // an empty string.
    if (!outcome.finished()) {
        return QStringLiteral("<still running>");
    }
    try {
        // The stored failure comes back as an exception; the KestrixException handler stands first
        // so that its message() is preferred to what().
        outcome.rethrow();
    } catch (const KestrixException &error) {
        return error.message();
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    return QString();
}

inline QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A manifest that publishes `package` for "rpi5" at `packageUrl`.
inline QJsonObject firmwareManifest(const QByteArray &package, const QUrl &packageUrl,
                                    const QString &version = QStringLiteral("2.5.0"))
{
    // Hash and size are computed from the same bytes, so the manifest agrees with the package
    // until editComponent changes it.
    const QJsonObject component{{"targetPlatform", "rpi5"}, {"name", "kestrix-rpi"},
                                {"arch", "arm64"},          {"sha256", sha256Hex(package)},
                                {"size", package.size()},   {"url", packageUrl.toString()}};
    return {{"product", "pelbay"},
            {"channel", "hardware-pelbay"},
            {"version", version},
            {"components", QJsonArray{component}},
            {"releaseNotes", QJsonArray{"更稳定的关节控制"}},
            {"minBootstrapVersion", "2.0.0"}};
}

// Edits the one component of a manifest.
inline void editComponent(QJsonObject &manifest, const std::function<void(QJsonObject &)> &edit)
{
    // Qt's JSON containers hand out copies here, so the edited component has to go back into the
    // array and the array into the manifest. The manifest must already hold a component.
    QJsonArray components = manifest.value("components").toArray();
    QJsonObject component = components.at(0).toObject();
    edit(component);
    components.replace(0, component);
    manifest.insert("components", components);
}

// The vendor's update server on loopback HTTPS and a firmware client that trusts its CA, downloading into a
// folder of the test's own.
class FirmwareUpdateServer {
public:
    FirmwareUpdateServer() : server(firmwareTestAuthority().serverConfiguration({"IP:127.0.0.1", "DNS:localhost"})) {}

    std::shared_ptr<FirmwareOtaService>
    makeService(FirmwareOtaService::Timings timings = {},
                QString manifestPath = QStringLiteral("/hardware-pelbay/current/manifest.json"))
    {
        FirmwareOtaService::Options options;
        // The path is captured by value, so the callback needs nothing from this object; the
        // folder itself still lasts only as long as downloads.
        const QString folder = downloads.path();
        options.temporaryFolder = [folder] { return folder; };
        options.extraCaCertificates = {firmwareTestAuthority().caCertificate()};
        options.timings = timings;
        return std::make_shared<FirmwareOtaService>(server.url(manifestPath), FirmwareOtaService::kProduct,
                                                    std::move(options));
    }

    // Fills the default manifestPath of makeService; a service made with another path asks for a
    // different address.
    void publish(const QJsonObject &manifest)
    {
        server.setReply("/hardware-pelbay/current/manifest.json", {.body = QJsonDocument(manifest).toJson()});
    }

    QUrl packageUrl() const { return server.url(QStringLiteral("/packages/kestrix-rpi.tar.gz")); }
    void servePackage(LoopbackHttpServer::Reply reply) { server.setReply("/packages/kestrix-rpi.tar.gz", reply); }

    // Hidden files and subfolders are not listed.
    QStringList downloadedFiles() const { return QDir(downloads.path()).entryList(QDir::Files); }

    LoopbackHttpServer server;
    QTemporaryDir downloads;
};

} // namespace kestrix::test
