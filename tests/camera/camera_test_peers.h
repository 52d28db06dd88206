#pragma once

#include "kestrix_gui_core/communication/create_communicator.h"
#include "kestrix_gui_core/services/camera/camera_preview_service.h"
#include "kestrix_gui_core/services/camera/capture_runtime_service.h"

#include "support/fake_camera_runtime.h"
#include "support/fake_controller.h"

#include <QHostAddress>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace kestrix::test {

using namespace std::chrono_literals;

inline const QString kSerial = QStringLiteral("KX6A-000123");
inline const QString kCameraId = QStringLiteral("wrist-0");

// A fake controller on 127.0.0.1 whose gateway listens on a free port (the fixed 8888 is for the test network).
inline std::unique_ptr<testing::FakeController> startLoopbackController()
{
    testing::FakeController::Options options;
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.gatewayPort = 0;
    options.serial = kSerial;
    auto controller = std::make_unique<testing::FakeController>(options);
    EXPECT_TRUE(controller->start()) << controller->errorString().toStdString();
    return controller;
}

// The link factory of the runtime clients pointed at that gateway: same validation, same link, other port.
inline ControlLinkFactory loopbackLinkFactory(quint16 gatewayPort)
{
    return [gatewayPort](QString ip, QString serial) {
        return createCommunicator(robotLinkRecord(ip, gatewayPort, serial), false);
    };
}

// Limits short enough that time-out cases take a fraction of a second.
template <typename Timings> Timings shortTimings()
{
    Timings timings;
    timings.httpTimeout = 400ms;
    timings.readinessTimeout = 600ms;
    timings.readinessPollInterval = 50ms;
    timings.controlReplyTimeout = 400ms;
    return timings;
}

inline std::unique_ptr<CameraPreviewService> previewService(quint16 runtimePort, quint16 gatewayPort = 0)
{
    CameraPreviewService::Options options;
    options.runtimePort = runtimePort;
    options.timings = shortTimings<CameraPreviewService::Timings>();
    if (gatewayPort != 0) {
        options.linkFactory = loopbackLinkFactory(gatewayPort);
    }
    return std::make_unique<CameraPreviewService>(nullptr, options);
}

inline std::unique_ptr<CaptureRuntimeService> captureService(quint16 runtimePort, quint16 gatewayPort = 0)
{
    CaptureRuntimeService::Options options;
    options.runtimePort = runtimePort;
    options.timings = shortTimings<CaptureRuntimeService::Timings>();
    if (gatewayPort != 0) {
        options.linkFactory = loopbackLinkFactory(gatewayPort);
    }
    return std::make_unique<CaptureRuntimeService>(nullptr, options);
}

} // namespace kestrix::test
