/*
 * Turns trouble in the 3D renderer into log entries, an on-screen failure text and a snack bar,
 * and lets the operator rebuild after it. A renderer's diagnostic records arrive by signal and are
 * sorted by level: errors set the current failure code, while an info record marked as recovered,
 * or a retry, clears it. That code is also what keeps a repeated failure from being announced
 * twice. The calibration button's state is read from the providers on demand, and a snapshot of
 * the viewport, camera and gizmo is published for GUI diagnostics while the view is visible.
 */
#include "kestrix_gui_core/screens/arm_3d_view.h"

#include "kestrix_gui_core/models/calibration/hand_eye_result_state.h"
#include "kestrix_gui_core/services/calibration/active_hand_eye_result_providers.h"
#include "kestrix_gui_core/scene/arm_transform_controls.h"
#include "kestrix_gui_core/scene/gizmo_diagnostics.h"
#include "kestrix_gui_core/scene/mesh.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/diagnostics/app_log_service.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/diagnostics/gui_route.h"
#include "kestrix_gui_core/rendering/scene_view.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"

#include <QQuickWindow>

namespace kestrix {

// The messenger is held through a QPointer, so the view does not own it and sees null once it is
// destroyed.
void Arm3DViewState::setMessenger(SnackBarMessenger *messenger)
{
    if (messenger != _messenger) {
        _messenger = messenger;
        emit messengerChanged();
    }
}

void Arm3DViewState::_attachGlDiagnostics()
{
    if (!_renderer) {
        return;
    }
    // The connection belongs to this renderer object and ends with it, so a newly created renderer
    // must be attached again. Attaching the same one twice would deliver each record twice.
    connect(_renderer, &SceneView::glDiagnostic, this, &Arm3DViewState::_handleGlDiagnostic);
}

void Arm3DViewState::_handleGlDiagnostic(const GlDiagnosticRecord &record)
{
    QVariantMap details{{QStringLiteral("operation"), record.operation}};
    if (record.textureId) {
        details.insert(QStringLiteral("texture_id"), *record.textureId);
    }
    // Merging the record's own details last lets them win: an "operation" or "texture_id" key in
    // there replaces the value put in above.
    details.insert(record.details);
    AppLogDetailsInput logDetails;
    for (auto it = details.constBegin(); it != details.constEnd(); ++it) {
        logDetails.append({it.key(), it.value()});
    }
    switch (record.level) {
    case GlDiagnosticLevel::error: {
        const QString code = details.value(QStringLiteral("code")).toString();
        // A record without a "code" detail is identified by its operation, so a failing
        // "create_texture" without a code is reported under the code "create_texture".
        _reportNativeRenderFailure(code.isEmpty() ? record.operation : code, details, record.message);
        break;
    }
    case GlDiagnosticLevel::warning:
        if (_log) {
            _log->warning(kNativeLogCategory, record.message, logDetails);
        }
        break;
    case GlDiagnosticLevel::info:
        if (_log) {
            _log->info(kNativeLogCategory, record.message, logDetails);
        }
        if (record.operation == QStringLiteral("create_texture")) {
            // The texture may come after the set-up: the view can show the scene only now.
            _requestBuild();
        }
        // Recovery is taken only from info records. The text and the code are cleared together
        // before the signal, so that bindings read the empty text and a later failure with the
        // same code is announced again.
        if (details.value(QStringLiteral("recovered")).toBool() && _isMounted()) {
            _nativeFailureText.clear();
            _nativeFailureCode.reset();
            emit viewChanged();
            _requestBuild();
        }
        break;
    }
}

void Arm3DViewState::_reportNativeRenderFailure(const QString &code, const QVariantMap &details, const QString &message)
{
    if (_log) {
        AppLogDetailsInput logDetails{{QStringLiteral("code"), code}};
        for (auto it = details.constBegin(); it != details.constEnd(); ++it) {
            logDetails.append({it.key(), it.value()});
        }
        _log->error(kNativeLogCategory, message, {}, {}, logDetails, true);
    }
    // Logging comes before this check, so repeats and failures of an unmounted view still reach
    // the log. Only the latest code is remembered: A, A, B, A is announced three times, for the
    // first A, for B and for the last A.
    if (!_isMounted() || _nativeFailureCode == code) {
        return;
    }
    _nativeFailureCode = code;
    _nativeFailureText = message + QStringLiteral("（") + code + QStringLiteral("）");
    emit viewChanged();
    _requestBuild();
    QPointer<SnackBarMessenger> messenger(_messenger);
    // The bar is shown from the event loop, not inside the renderer's signal. The call is dropped
    // if the view is destroyed first, and the captured QPointer covers a messenger that goes away
    // in between.
    QTimer::singleShot(0, this, [messenger, message] {
        if (!messenger) {
            return;
        }
        messenger->removeCurrentSnackBar();
        SnackBar bar;
        bar.key = QStringLiteral("3d.render-failure");
        bar.content.lines = {QStringLiteral("3D 渲染异常：") + message};
        bar.tone = QStringLiteral("critical");
        messenger->showSnackBar(std::move(bar));
    });
}

// Logs the previous code before clearing it, then drops both kinds of error and the renderer. An
// unmounted view stops there; a mounted one gets a new viewport identity and a build request.
void Arm3DViewState::retry3dRendering()
{
    if (_log) {
        _log->info(
            kLogCategory, QStringLiteral("用户请求重建 3D 渲染上下文"),
            {{QStringLiteral("previous_error"), _nativeFailureCode ? QVariant(*_nativeFailureCode) : QVariant()}});
    }
    _nativeFailureText.clear();
    _nativeFailureCode.reset();
    _setupErrorText.reset();
    _disposeRendererForReload();
    emit viewChanged();
    if (_isMounted()) {
        ++_viewportIdentity;
        _requestBuild();
    }
}

bool Arm3DViewState::calibrationLoading() const
{
    return _container && _container->read(activeHandEyeResultProvider).loading;
}

// A result that is still loading does not count, nor does one without a gripper-to-camera matrix.
bool Arm3DViewState::calibrationAvailable() const
{
    if (!_container) {
        return false;
    }
    const HandEyeResultState state = _container->read(activeHandEyeResultProvider);
    return !state.loading && state.result && state.result->gripperToCameraMatrix;
}

bool Arm3DViewState::calibrationFrameShown() const
{
    return _container && _container->read(showCalibrationCameraFrameProvider);
}

QString Arm3DViewState::calibrationTooltip() const
{
    if (calibrationLoading()) {
        return QStringLiteral("正在读取已应用标定结果");
    }
    if (calibrationAvailable()) {
        return calibrationFrameShown() ? QStringLiteral("隐藏标定相机坐标系") : QStringLiteral("显示标定相机坐标系");
    }
    return QStringLiteral("当前没有已应用标定结果，请先在手眼标定页点击“应用结果”");
}

void Arm3DViewState::toggleCalibrationFrame()
{
    // This also covers a missing container, for which availability is false, so the container can
    // be used below without its own check.
    if (!calibrationAvailable()) {
        return;
    }
    _container->set(showCalibrationCameraFrameProvider, !calibrationFrameShown());
}

void Arm3DViewState::_refreshCalibrationButton()
{
    // The button's properties read the providers directly; the build only announces them.
    emit viewChanged();
}

QString Arm3DViewState::_guiDiagnosticSource() const
{
    // The object's address in hexadecimal keeps the entries of several live views apart.
    // Publishing and removing must use this same string.
    return QStringLiteral("arm3d:") + QString::number(quintptr(this), 16);
}

void Arm3DViewState::_publishGuiDiagnostics()
{
    GuiDiagnostics *diagnostics = GuiDiagnostics::current();
    // Being mounted also guarantees a non-null viewport, which the code below dereferences.
    if (!diagnostics || _disposed || !_isMounted()) {
        return;
    }
    const QString source = _guiDiagnosticSource();
    try {
        const bool visible = _viewport->isVisible() && _viewport->window() && _viewport->window()->isVisible() &&
                             GuiRoute::isOnCurrentRoute(_viewport);
        // Hidden views, and those without a renderer or camera, withdraw their entry so that no
        // outdated controls stay published.
        if (!visible || !_renderer || !_renderer->camera()) {
            diagnostics->removeCustomControls(source);
            return;
        }
        // Bounds are in scene coordinates: an unscaled 800 by 600 viewport placed at (200, 50)
        // gives x 200, y 50, width 800, height 600.
        const QRectF bounds = _viewport->mapRectToScene(QRectF(0, 0, _viewport->width(), _viewport->height()));
        const PerspectiveCamera &camera = *_renderer->camera();
        const QVector3D position = camera.worldPosition();
        const QQuaternion turn = camera.worldQuaternion();
        // The quaternion is listed with its scalar last, so no rotation reads 0, 0, 0, 1, whereas
        // QQuaternion's constructor takes the scalar first.
        QVariantMap control{
            {QStringLiteral("id"), QStringLiteral("key:3d.viewport")},
            {QStringLiteral("key"), QStringLiteral("3d.viewport")},
            {QStringLiteral("identity"), QStringLiteral("explicit")},
            {QStringLiteral("kind"), QStringLiteral("viewport")},
            {QStringLiteral("role"), QStringLiteral("viewport")},
            {QStringLiteral("label"), QStringLiteral("3D view")},
            {QStringLiteral("visible"), true},
            {QStringLiteral("enabled"), true},
            {QStringLiteral("bounds"), QVariantMap{{QStringLiteral("x"), bounds.x()},
                                                   {QStringLiteral("y"), bounds.y()},
                                                   {QStringLiteral("width"), bounds.width()},
                                                   {QStringLiteral("height"), bounds.height()}}},
            {QStringLiteral("camera_position"), QVariantList{position.x(), position.y(), position.z()}},
            {QStringLiteral("camera_quaternion"), QVariantList{turn.x(), turn.y(), turn.z(), turn.scalar()}},
            {QStringLiteral("calibration_frame_visible"), _cameraFrameGroup && _cameraFrameGroup->isVisible()},
        };
        if (_gizmoTarget) {
            const OrderedVariantMap target = describeGizmoTarget(*_gizmoTarget);
            for (const auto &[key, value] : target.entries()) {
                control.insert(key, value);
            }
        }
        QVariantList controls;
        if (_gizmoControls) {
            control.insert(QStringLiteral("transform_space"), TransformGizmo::spaceName(_gizmoControls->space()));
        }
        // The list receives a copy of the map, so every viewport key must be inserted before this
        // point.
        controls.append(control);
        if (_gizmoControls) {
            for (const OrderedVariantMap &handle :
                 describeGizmoControls(camera, *_gizmoControls, bounds, _showGizmo && _gizmoEnabled)) {
                controls.append(QVariant::fromValue(handle));
            }
        }
        diagnostics->setCustomControls(source, controls);
        // Forgetting the last error after a success makes the same error count as new: A, A
        // records one event, but A, success, A records two.
        _lastDiagnosticsError.clear();
    } catch (const std::exception &error) {
        // A snapshot that failed midway must not leave the previous one standing as if it were
        // current.
        diagnostics->removeCustomControls(source);
        const QString text = QString::fromUtf8(error.what());
        if (text != _lastDiagnosticsError) {
            _lastDiagnosticsError = text;
            diagnostics->record(QStringLiteral("ui_snapshot_error"),
                                QVariantMap{{QStringLiteral("source"), QStringLiteral("3d")},
                                            {QStringLiteral("error"), text},
                                            {QStringLiteral("stack"), QString()}});
        }
    }
}

} // namespace kestrix
