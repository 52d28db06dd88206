#pragma once

#include "kestrix_gui_core/utils/ordered_variant_map.h"

#include <QList>
#include <QProcessEnvironment>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

class QNetworkRequest;

// Hardware-in-the-loop runs replace the vendor's update server by a local HTTPS test server with its own
// certificate authority. These routines allow that without opening a general back door: a source address may
// be replaced only by an HTTPS address on the loopback interface at the explicitly configured test origin, and
// only during a diagnostics run with a test CA; and the test CA is trusted only for requests to that one origin
// (never for any other host, so a test certificate can never pass for the vendor's real servers).
// Refusals are StateExceptions with fixed texts; nothing is logged here.

namespace kestrix {

namespace GuiDiagnosticTlsEnv {
inline const QString kDiagnosticsDir = QStringLiteral("KESTRIX_GUI_DIAGNOSTICS_DIR");
inline const QString kCaCert = QStringLiteral("KESTRIX_HIL_CA_CERT");
inline const QString kHttpsOrigin = QStringLiteral("KESTRIX_HIL_HTTPS_ORIGIN");
inline const QString kGuiUpdateManifestUrl = QStringLiteral("KESTRIX_HIL_GUI_UPDATE_MANIFEST_URL");
inline const QString kFirmwareManifestUrl = QStringLiteral("KESTRIX_HIL_FIRMWARE_MANIFEST_URL");
inline const QString kPluginCatalogUrl = QStringLiteral("KESTRIX_HIL_PLUGIN_CATALOG_URL");
} // namespace GuiDiagnosticTlsEnv

inline constexpr qint64 kGuiDiagnosticCaMaxBytes = 1048576;

// The default address, or the override named by `variable` when one is set; throws StateException
// "Private fixture source requires an explicit diagnostic HTTPS loopback origin and CA" for an override that is
// not an HTTPS loopback address at the configured test origin of a diagnostics run with a test CA.
QString resolveGuiDiagnosticSource(const QString &defaultAddress, const QString &variable,
                                   const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());

// Installs the test CA for the configured test origin when `KESTRIX_HIL_CA_CERT` is set; returns
// {"origin", "ca_sha256", "scope"} then, and nothing when no test CA is configured. Throws StateException for a
// configuration it refuses and FileSystemException when the CA file cannot be read.
QCoro::Task<std::optional<OrderedVariantMap>> configureGuiDiagnosticTls(QProcessEnvironment environment,
                                                                        QStringList allowedSources);

// "scheme://host[:port]" (the port only when it is not the scheme's default; IPv6 hosts in brackets).
QString guiDiagnosticOrigin(const QUrl &url);

// Lets the installed test CA verify `request` when, and only when, it goes to the configured test origin; such
// a request also refuses redirects to other origins. Every HTTP request of the application passes through
// here (sendHttpRequestWithLimit); requests to any other origin are left untouched.
void applyGuiDiagnosticTrust(QNetworkRequest &request);

// The installed test trust, for inspection: the origin (empty when none) and its certificates.
QString guiDiagnosticTrustedOrigin();
QList<QSslCertificate> guiDiagnosticTrustedCertificates();

} // namespace kestrix
