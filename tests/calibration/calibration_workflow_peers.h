/*
 * Plays both sides of a hand-eye calibration for the controller tests: the arm that takes
 * commands, and the camera runtime with its gateway. The recorder turns each arm call into a
 * journal entry, while the rig scripts HTTP replies and counts the requests that arrive. A test
 * scripts the rig, lets it build a controller on the recorder's actions, and then reads the
 * journal. Runtime traffic enters that journal only through syncJournal, so a test that compares
 * order across both sides hooks it to beforeEachCall.
 */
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

// The answer to a start command carries this id, and _cancel compares what it gets with it, so a
// cancel for a different operation shows up as "cancel ?".
inline const QJsonObject kZeroGravityOperation{{"runtime_id", "0123456789abcdef0123456789abcdef"}, {"sequence", "7"}};

// The arm side of a calibration as the coordinator carries it, recorded in order. "enable_hold" is answered two
// event-loop turns later ("enable_hold answered"), so that a release racing it would show up in between.
// `journal` is shared with the runtime's side (see CalibrationRig) to keep one order across both. The actions
// share the recorder's state, so that steps still running after a test (a disposal's release) stay harmless.
class CalibrationArmRecorder {
    // Held by shared pointer from the recorder, from its actions and from the frames of commands
    // in progress, so it lives until the last of them is gone.
    struct Core {
        std::shared_ptr<QStringList> journal;
        std::function<void()> beforeEachCall;
        bool holdFails = false;
    };

public:
    explicit CalibrationArmRecorder(std::shared_ptr<QStringList> journal = std::make_shared<QStringList>())
        : _core(std::make_shared<Core>(Core{journal, {}, false})), journal(std::move(journal)),
          beforeEachCall(_core->beforeEachCall), holdFails(_core->holdFails)
    {
    }
    // What the hook points into goes with the test.
    ~CalibrationArmRecorder() { _core->beforeEachCall = nullptr; }
    // A copy would share the Core, and its destructor would clear the hook of the recorder it was
    // copied from.
    CalibrationArmRecorder(const CalibrationArmRecorder &) = delete;
    CalibrationArmRecorder &operator=(const CalibrationArmRecorder &) = delete;

private:
    // Has to stay declared before the public members: they are initialised in declaration order,
    // and beforeEachCall and holdFails are references into this Core.
    std::shared_ptr<Core> _core;

public:
    std::shared_ptr<QStringList> journal;
    std::function<void()> &beforeEachCall;
    bool &holdFails;

    HandEyeCalibrationService::ArmActions actions() const
    {
        // The actions capture this pointer and not the recorder, and each passes it by value into
        // a static coroutine, whose frame then keeps its own copy while suspended.
        const std::shared_ptr<Core> core = _core;
        return {[core](QJsonObject command) { return _command(core, std::move(command)); },
                [core](QJsonObject operationId) { return _cancel(core, std::move(operationId)); },
                [core] { return _release(core); }};
    }

private:
    // Suspends the caller until a 5 ms timer has fired, which leaves the event loop free to run
    // competing steps in the meantime.
    static QCoro::Task<void> _turns()
    {
        SharedPromise<void> later;
        QTimer::singleShot(5, [later] { later.complete(); });
        co_await later.future();
    }

    // Runs the hook before appending, so what the hook adds to the journal stands ahead of the arm
    // call that triggered it.
    static void _note(const std::shared_ptr<Core> &core, const QString &entry)
    {
        if (core->beforeEachCall) {
            core->beforeEachCall();
        }
        core->journal->append(entry);
    }

    static QCoro::Task<ArmCommandResult> _command(std::shared_ptr<Core> core, QJsonObject command)
    {
        const QString type = command.value("type").toString();
        _note(core, type);
        if (type == u"enable_hold") {
            co_await _turns();
            if (core->holdFails) {
                // Outcomes are appended directly, without the hook, so runtime traffic that
                // arrived during the wait is listed behind them at the next sync.
                core->journal->append(QStringLiteral("enable_hold failed"));
                throw ArmCommandException(QStringLiteral("transport_closed"));
            }
            core->journal->append(QStringLiteral("enable_hold answered"));
            co_return ArmCommandResult("r-hold", ArmCommandResultType::completed);
        }
        // Whatever is not "enable_hold" is answered at once as a completed start, with the
        // operation id a later cancel has to bring back.
        co_return ArmCommandResult("r-start", ArmCommandResultType::completed, 1, 1, std::nullopt,
                                   QJsonValue(kZeroGravityOperation));
    }

    static QCoro::Task<void> _cancel(std::shared_ptr<Core> core, QJsonObject operationId)
    {
        _note(core, operationId == kZeroGravityOperation ? QStringLiteral("cancel") : QStringLiteral("cancel ?"));
        co_await _turns();
        core->journal->append(QStringLiteral("wait stopped"));
    }

    static QCoro::Task<void> _release(std::shared_ptr<Core> core)
    {
        _note(core, QStringLiteral("release"));
        co_return;
    }
};

// A calibration runtime that is ready and offers one camera (two profiles, the second its default) and one board,
// with a loopback gateway for its start and stop commands.
class CalibrationRig {
public:
    // session/current, result/current and samples get no reply here; a test that needs them
    // scripts them before the controller asks.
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

    // Replaces the earlier reply, so a call in mid-test makes the runtime report another current
    // result than the one the controller shows.
    void haveResult(const QString &resultId)
    {
        runtime.replyJson(FakeCameraRuntime::calibrationPath("result/current"),
                          QJsonObject{{"resultId", resultId}, {"sampleCount", 9}});
    }

    // The environment points at the rig's own clock, so the rig must outlive each controller built
    // from it. That clock moves only when a test advances it, yet the readiness time-out set here
    // runs out without any advance.
    HandEyeCalibrationController::Environment environment()
    {
        HandEyeCalibrationController::Environment environment;
        environment.service.runtimePort = runtime.port();
        environment.service.eventPort = runtime.calibrationEvents().port();
        // Short enough that a readiness time-out takes a second, long enough for a busy machine.
        environment.service.timings.httpTimeout = 3000ms;
        environment.service.timings.readinessTimeout = 1000ms;
        environment.service.timings.readinessPollInterval = 50ms;
        environment.service.timings.controlReplyTimeout = 3000ms;
        environment.service.linkFactory = loopbackLinkFactory(gateway->gatewayPort());
        environment.clock = &clock;
        return environment;
    }

    std::shared_ptr<HandEyeCalibrationController> makeController(CalibrationArmRecorder &arm)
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
        // With one close already noted and three counted, two entries are added. Closes go in
        // ahead of stops within one call, so their order to each other shows only if a sync ran
        // between them.
        for (; _closesSeen < closes; ++_closesSeen) {
            journal.append(QStringLiteral("close_session"));
        }
        const QStringList frames = gateway->gatewayFirstFrames();
        for (; _framesSeen < frames.size(); ++_framesSeen) {
            const QString type =
                QJsonDocument::fromJson(frames.at(_framesSeen).toUtf8()).object().value("type").toString();
            // The counter moves past frames of other types too, so each frame is parsed once and
            // only the stop enters the journal.
            if (type == u"stop_calibration_runtime") {
                journal.append(type);
            }
        }
    }

    FakeCameraRuntime runtime;
    std::unique_ptr<testing::FakeController> gateway = startLoopbackController();
    kestrix::testing::ManualClock clock;
    // Counted by the callback that makeController passes in, which captures the rig by pointer.
    int resultChanges = 0;

private:
    int _closesSeen = 0;
    qsizetype _framesSeen = 0;
};

} // namespace kestrix::test
