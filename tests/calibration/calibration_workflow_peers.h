#pragma once

#include "kestrix_gui_core/models/arm_command_exception.h"
#include "kestrix_gui_core/services/calibration/hand_eye_calibration_controller.h"

#include "calibration_test_peers.h"
#include "models/json_literal.h"
#include "support/event_loop_wait.h"
#include "support/manual_clock.h"

#include <QTimer>

#include <memory>

namespace kestrix::test {

inline const QJsonObject kZeroGravityOperation{{"runtime_id", "0123456789abcdef0123456789abcdef"}, {"sequence", "7"}};

// The arm side of a calibration as the coordinator carries it, recorded in order. "enable_hold" is answered two
// event-loop turns later ("enable_hold answered"), so that a release racing it would show up in between.
// `journal` is shared with the runtime's side (see CalibrationJournal) to keep one order across both.
class RecordingArm {
public:
    explicit RecordingArm(std::shared_ptr<QStringList> journal = std::make_shared<QStringList>())
        : journal(std::move(journal))
    {
    }

    std::shared_ptr<QStringList> journal;
    std::function<void()> beforeEachCall;
    bool holdFails = false;

    HandEyeCalibrationService::ArmActions actions()
    {
        return {[this](QJsonObject command) { return _command(std::move(command)); },
                [this](QJsonObject operationId) { return _cancel(std::move(operationId)); },
                [this] { return _release(); }};
    }

private:
    static QCoro::Task<void> _turns()
    {
        SharedPromise<void> later;
        QTimer::singleShot(5, [later] { later.complete(); });
        co_await later.future();
    }

    void _note(const QString &entry)
    {
        if (beforeEachCall) {
            beforeEachCall();
        }
        journal->append(entry);
    }

    QCoro::Task<ArmCommandResult> _command(QJsonObject command)
    {
        const QString type = command.value("type").toString();
        _note(type);
        if (type == u"enable_hold") {
            co_await _turns();
            if (holdFails) {
                journal->append(QStringLiteral("enable_hold failed"));
                throw ArmCommandException(QStringLiteral("transport_closed"));
            }
            journal->append(QStringLiteral("enable_hold answered"));
            co_return ArmCommandResult("r-hold", ArmCommandResultType::completed);
        }
        co_return ArmCommandResult("r-start", ArmCommandResultType::completed, 1, 1, std::nullopt,
                                   QJsonValue(kZeroGravityOperation));
    }

    QCoro::Task<void> _cancel(QJsonObject operationId)
    {
        _note(operationId == kZeroGravityOperation ? QStringLiteral("cancel") : QStringLiteral("cancel ?"));
        co_await _turns();
        journal->append(QStringLiteral("wait stopped"));
    }

    QCoro::Task<void> _release()
    {
        _note(QStringLiteral("release"));
        co_return;
    }
};

// A calibration runtime that is ready and offers one camera (two profiles, the second its default) and one board,
// with a loopback gateway for its start and stop commands.
class CalibrationRig {
public:
    CalibrationRig()
    {
        runtime.replyJson(FakeCameraRuntime::calibrationPath("runtime/health"),
                          jsonObject(R"({"status": "ready", "ok": true, "serial": "KX6A-000123"})"));
        runtime.replyJson(FakeCameraRuntime::calibrationPath("cameras"),
                          jsonObject(R"({"cameras": [{"cameraId": "wrist-0", "backend": "v4l2",
                              "displayName": "腕部相机", "status": "ok", "defaultProfileId": "p-default"}]})"));
        runtime.replyJson(FakeCameraRuntime::calibrationPath("profiles"),
                          profiles({{"p-first", "wrist-0"}, {"p-default", "wrist-0"}}));
        runtime.replyJson(FakeCameraRuntime::calibrationPath("boards"),
                          jsonObject(R"({"boards": [{"boardId": "b1", "dictionary": "DICT_5X5_100",
                              "squaresX": 7, "squaresY": 5, "squareLengthMm": 30, "markerLengthMm": 22}]})"));
        runtime.replyJson(FakeCameraRuntime::calibrationPath("runtime/heartbeat"), {});
        runtime.replyJson(FakeCameraRuntime::calibrationPath("session/close"), {});
    }

    static QJsonObject profiles(const QList<std::pair<QString, QString>> &profileAndCamera)
    {
        QJsonArray list;
        for (const auto &[profileId, cameraId] : profileAndCamera) {
            QJsonObject profile = jsonObject(R"({"imageWidth": 640, "imageHeight": 480,
                "cameraMatrix": [[600, 0, 320], [0, 600, 240], [0, 0, 1]]})");
            profile.insert("profileId", profileId);
            profile.insert("cameraId", cameraId);
            list.append(profile);
        }
        return {{"profiles", list}};
    }

    void haveSession(int accepted)
    {
        QJsonObject session = jsonObject(R"({"sessionId": "s1", "status": "active"})");
        session.insert("acceptedSamples", accepted);
        runtime.replyJson(FakeCameraRuntime::calibrationPath("session/current"), session);
    }

    void haveResult(const QString &resultId)
    {
        runtime.replyJson(FakeCameraRuntime::calibrationPath("result/current"),
                          QJsonObject{{"resultId", resultId}, {"sampleCount", 9}});
    }

    HandEyeCalibrationController::Environment environment()
    {
        HandEyeCalibrationController::Environment environment;
        environment.service.runtimePort = runtime.port();
        environment.service.eventPort = runtime.calibrationEvents().port();
        environment.service.timings = shortTimings<HandEyeCalibrationService::Timings>();
        environment.service.linkFactory = loopbackLinkFactory(gateway->gatewayPort());
        environment.clock = &clock;
        return environment;
    }

    std::shared_ptr<HandEyeCalibrationController> makeController(RecordingArm &arm)
    {
        return std::make_shared<HandEyeCalibrationController>(
            CalibrationTarget{FakeCameraRuntime::host(), kSerial, 8889}, arm.actions(), [this] { ++resultChanges; },
            environment());
    }

    int requestCount(const QByteArray &tail)
    {
        return static_cast<int>(runtime.server().requestsFor(FakeCameraRuntime::calibrationPath(tail)).size());
    }

    // Appends what reached the runtime and the gateway since the last call, so that one list orders both sides.
    void syncJournal(QStringList &journal)
    {
        const int closes = requestCount("session/close");
        for (; _closesSeen < closes; ++_closesSeen) {
            journal.append(QStringLiteral("close_session"));
        }
        const QStringList frames = gateway->gatewayFirstFrames();
        for (; _framesSeen < frames.size(); ++_framesSeen) {
            const QString type =
                QJsonDocument::fromJson(frames.at(_framesSeen).toUtf8()).object().value("type").toString();
            if (type == u"stop_calibration_runtime") {
                journal.append(type);
            }
        }
    }

    FakeCameraRuntime runtime;
    std::unique_ptr<testing::FakeController> gateway = startLoopbackController();
    kestrix::testing::ManualClock clock;
    int resultChanges = 0;

private:
    int _closesSeen = 0;
    qsizetype _framesSeen = 0;
};

} // namespace kestrix::test
