#pragma once

#include "kestrix_gui_core/models/calibration/calibration_target.h"
#include "kestrix_gui_core/models/calibration/hand_eye_calibration_view_state.h"
#include "kestrix_gui_core/models/device_config_enums.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/utils/clock.h"
#include "kestrix_gui_core/utils/ordered_text_map.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace kestrix {

class CameraFrameDecoder;
class HandEyeCalibrationController;
class HandEyeCalibrationService;

namespace detail {
std::function<QCoro::Task<void>()> recoverCameraPreviewAfterCalibration(Ref &ref);
} // namespace detail

// What the page awaits, after the workflow's shutdown, to hand the camera back to the preview: the preview
// controller's recovery.
inline const Provider<std::function<QCoro::Task<void>()>> handEyeCalibrationCameraRecoveryProvider{
    "handEyeCalibrationCameraRecovery", [](Ref &ref) { return detail::recoverCameraPreviewAfterCalibration(ref); }};

// State of the hand-eye calibration page (HandEyeCalibrationScreen.qml), opened as a full page for the arm that is
// selected when it opens. Decides which of its three states it shows (no arm, camera configured as absent, the
// calibration), polls the calibration runtime's picture every 33 ms (one request at a time), keeps the display
// brightness, turns the workflow controller's view state into the texts and switches of the three panels, and runs
// the way out: the confirmed exit and the back button both await the workflow's shutdown (session closed, arm held,
// runtime stopped) and then hand the camera back to the preview. A page closed any other way starts that shutdown
// itself. Created by the view; holds its controller until that shutdown has ended.
class HandEyeCalibrationScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(PageMode pageMode READ pageMode CONSTANT)
    Q_PROPERTY(QString serial READ serial CONSTANT)
    Q_PROPERTY(QString cameraModeText READ cameraModeText CONSTANT)
    Q_PROPERTY(kestrix::SnackBarMessenger *messenger READ messenger CONSTANT)

    Q_PROPERTY(QImage frame READ frame NOTIFY frameChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameChanged)
    Q_PROPERTY(bool liveFrameReceived READ liveFrameReceived NOTIFY frameChanged)
    Q_PROPERTY(bool waitingForFrame READ waitingForFrame NOTIFY frameChanged)

    Q_PROPERTY(double brightness READ brightness WRITE setBrightness NOTIFY brightnessChanged)
    Q_PROPERTY(QString brightnessText READ brightnessText NOTIFY brightnessChanged)
    Q_PROPERTY(bool brightnessResetEnabled READ brightnessResetEnabled NOTIFY brightnessChanged)
    Q_PROPERTY(QVariantList brightnessColorMatrix READ brightnessColorMatrix NOTIFY brightnessChanged)

    Q_PROPERTY(bool exiting READ exiting NOTIFY exitingChanged)

    Q_PROPERTY(QVariantMap view READ view NOTIFY viewChanged)

public:
    enum class PageMode { Disconnected, CameraDisabled, Calibration };
    Q_ENUM(PageMode)

    struct Timings {
        std::chrono::milliseconds frameInterval{33};
    };

    static constexpr double kMinimumBrightness = 0.55;
    static inline const QString kNoticeFamily = QStringLiteral("calibration.notice");

    explicit HandEyeCalibrationScreenState(QObject *parent = nullptr);
    HandEyeCalibrationScreenState(ProviderContainer &container, Clock &clock, Timings timings,
                                  QObject *parent = nullptr);
    ~HandEyeCalibrationScreenState() override;

    PageMode pageMode() const;
    QString serial() const { return _target ? _target->serial : QString(); }
    QString cameraModeText() const;
    SnackBarMessenger *messenger() { return &_messenger; }

    QImage frame() const { return _frame; }
    bool hasFrame() const { return !_frame.isNull(); }
    bool liveFrameReceived() const { return _liveFrameReceived; }
    // A request was outstanding when the picture was last redrawn (marking one does not redraw).
    bool waitingForFrame() const { return _waitingShown; }

    double brightness() const { return _brightness; }
    void setBrightness(double brightness);
    QString brightnessText() const;
    bool brightnessResetEnabled() const;
    QVariantList brightnessColorMatrix() const;

    bool exiting() const { return _exiting; }
    // Everything the three panels and the camera panel show of the workflow, recomputed with its state.
    QVariantMap view() const { return _view; }

    // The page's first frame is drawn: the workflow is prepared (never while the camera is configured as absent).
    Q_INVOKABLE void pageShown();
    Q_INVOKABLE void resetBrightness();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void selectCamera(const QString &cameraId);
    Q_INVOKABLE void selectProfile(const QString &profileId);
    Q_INVOKABLE void selectBoard(const QString &boardId);
    Q_INVOKABLE void startSession();
    Q_INVOKABLE void restartCalibration();
    Q_INVOKABLE void solve();
    Q_INVOKABLE void applyResult();
    Q_INVOKABLE void rollbackResult();
    // The operator confirmed "退出标定" in the dialog, or pressed the back button: the way out, then leaveRequested.
    Q_INVOKABLE void confirmExit();
    // Whether the exit button may open its dialog (a controller and no exit running).
    Q_INVOKABLE bool canExit() const { return _controller && !_exiting; }

    HandEyeCalibrationController *controller() const { return _controller.get(); }

signals:
    void frameChanged();
    void brightnessChanged();
    void exitingChanged();
    void viewChanged();
    // The page is to close: its way out has ended, or the arm is gone.
    void leaveRequested();

private:
    void _readSelectedRobot(const std::optional<OrderedTextMap> &record);
    void _bindController(std::shared_ptr<HandEyeCalibrationController> controller);
    void _onSelectedRobot(const std::optional<OrderedTextMap> &record);
    void _startPreviewLoop();
    void _tickPreviewFrame();
    static QCoro::Task<void> _fetchFrame(QPointer<HandEyeCalibrationScreenState> self,
                                         std::shared_ptr<HandEyeCalibrationService> service, QString host);
    static QCoro::Task<void> _runExit(QPointer<HandEyeCalibrationScreenState> self,
                                      std::shared_ptr<HandEyeCalibrationController> controller,
                                      std::function<QCoro::Task<void>()> recoverCamera);
    static QCoro::Task<void> _shutdownThenDispose(std::shared_ptr<HandEyeCalibrationController> controller);
    void _run(QCoro::Task<void> task) const;
    void _rebuildView();
    QString _displayName() const;

    ProviderContainer &_container;
    Clock &_clock;
    Timings _timings;
    std::optional<CalibrationTarget> _target;
    CameraConnectionMode _cameraMode = CameraConnectionMode::autoDetect;
    std::optional<QString> _remoteDisplayName;
    std::shared_ptr<HandEyeCalibrationController> _controller;
    std::shared_ptr<HandEyeCalibrationService> _previewService;
    std::unique_ptr<CameraFrameDecoder> _decoder;
    std::unique_ptr<ClockTimer> _frameTimer;
    SnackBarMessenger _messenger;

    QImage _frame;
    bool _frameRequestInFlight = false;
    bool _waitingShown = false;
    bool _liveFrameReceived = false;
    bool _shown = false;
    bool _exiting = false;
    bool _exitCompleted = false;
    double _brightness = 1.0;
    QVariantMap _view;

    ProviderSubscription _robotSubscription;
    ProviderSubscription _controllerSubscription;
    ProviderSubscription _aliasesSubscription;
    ProviderSubscription _acknowledgedSubscription;
    QMetaObject::Connection _stateConnection;
};

} // namespace kestrix
