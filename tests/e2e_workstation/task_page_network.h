#pragma once

#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/providers/selected_robot_provider.h"

#include "support/fake_camera_runtime.h"
#include "support/fake_controller.h"
#include "support/fake_workstation_service.h"
#include "support/loopback_http_server.h"
#include "support/test_address_pool.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

namespace kestrix::test {

// What a workstation task page meets on the test network, at the ports the application uses: the arm on its own
// address with its gateway on 8888 and its capture runtime on 8894, the workstation service on 127.0.0.1:8893.
// The selected robot is that arm. The page is built as the application builds it (its own clients, its default
// service address).
class TaskPageNetwork : public ::testing::Test {
protected:
    static inline const QString kSerial = QStringLiteral("KX6A-000123");

    void SetUp() override
    {
        KESTRIX_TAKE_TEST_ADDRESS(pooled);
        address = pooled;
        testing::FakeController::Options options;
        options.address = address;
        options.gatewayPort = 8888;
        options.serial = kSerial;
        controller = std::make_unique<testing::FakeController>(options);
        ASSERT_TRUE(controller->start()) << controller->errorString().toStdString();
        captureRuntime = std::make_unique<LoopbackHttpServer>(address, 8894);
        captureRuntime->setReply(
            FakeCameraRuntime::kCaptureHealthPath,
            FakeCameraRuntime::jsonReply({{"ok", true}, {"status", "ready"}, {"serial", kSerial}}));
        workstation = std::make_unique<FakeWorkstationService>(8893);
        OrderedTextMap robot;
        robot.set(QStringLiteral("ip"), address.toString());
        robot.set(QStringLiteral("serial"), kSerial);
        scope.container().set(selectedRobotProvider, std::optional<OrderedTextMap>(robot));
    }

    // The body of the last request the workstation service had on `path`.
    QJsonObject lastRequestBody(const QByteArray &path) const
    {
        const QList<LoopbackHttpServer::Request> requests = workstation->server().requestsFor(path);
        return requests.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(requests.last().body).object();
    }

    QHostAddress address;
    std::unique_ptr<testing::FakeController> controller;
    std::unique_ptr<LoopbackHttpServer> captureRuntime;
    std::unique_ptr<FakeWorkstationService> workstation;
    ProviderScope scope;
};

} // namespace kestrix::test
