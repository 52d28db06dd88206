#pragma once

#include "kestrix_gui_core/utils/gui_diagnostics_tls.h"
#include "support/loopback_http_server.h"
#include "support/task_outcome.h"
#include "support/test_certificate_authority.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace kestrix::test {

// The vendor's update server replaced by an HTTPS server on 127.0.0.1 whose certificate only this test's CA
// vouches for, configured as a diagnostics run's test origin (the CA is trusted for that origin only).
class PluginTestOrigin {
public:
    PluginTestOrigin()
    {
        EXPECT_TRUE(authority().isValid()) << authority().error().toStdString();
        server = std::make_unique<LoopbackHttpServer>(authority().serverConfiguration({"IP:127.0.0.1"}));
        environment.insert(GuiDiagnosticTlsEnv::kDiagnosticsDir, diagnostics.path());
        environment.insert(GuiDiagnosticTlsEnv::kCaCert, authority().caCertificatePath());
        environment.insert(GuiDiagnosticTlsEnv::kHttpsOrigin, origin());
        runToOutcome(configureGuiDiagnosticTls(environment, {origin() + "/"})).rethrow();
    }

    static TestCertificateAuthority &authority()
    {
        static TestCertificateAuthority instance;
        return instance;
    }

    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(server->port()); }

    QTemporaryDir diagnostics;
    std::unique_ptr<LoopbackHttpServer> server;
    QProcessEnvironment environment;
};

} // namespace kestrix::test
