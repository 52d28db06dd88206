#pragma once

#include "kestrix_gui_core/models/camera/camera_preview_view_state.h"
#include "kestrix_gui_core/models/camera_preview_overlay_state.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/camera/camera_preview_presentation.h"
#include "kestrix_gui_core/utils/clock.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kestrix {

class CameraPreviewController;
class CameraPreviewOverlayController;

// State of the camera page (the "camera" tab, CameraViewScreen.qml): the status card's badge, summary, chips and
// hint, and its two buttons, "刷新" and the floating-window switch. Tells the preview controller that the page is
// shown from its first drawn frame until it is removed. Created by the view; lives as long as the page.
class CameraViewScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY cardChanged)
    Q_PROPERTY(QString badge READ badge NOTIFY cardChanged)
    Q_PROPERTY(QString summary READ summary NOTIFY cardChanged)
    Q_PROPERTY(QString lastUpdate READ lastUpdate NOTIFY cardChanged)
    Q_PROPERTY(QString rate READ rate NOTIFY cardChanged)
    Q_PROPERTY(QString windowText READ windowText NOTIFY cardChanged)
    Q_PROPERTY(QString hint READ hint NOTIFY cardChanged)
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY cardChanged)
    Q_PROPERTY(bool windowSwitchEnabled READ windowSwitchEnabled NOTIFY cardChanged)
    Q_PROPERTY(bool windowShowing READ windowShowing NOTIFY cardChanged)
    Q_PROPERTY(QString windowButtonText READ windowButtonText NOTIFY cardChanged)

public:
    static constexpr std::chrono::milliseconds kFreshnessCheck{500};

    explicit CameraViewScreenState(QObject *parent = nullptr);
    CameraViewScreenState(ProviderContainer &container, Clock &clock, QObject *parent = nullptr);
    ~CameraViewScreenState() override;

    QString statusMessage() const { return _view.statusMessage; }
    QString badge() const { return _card.badge; }
    QString summary() const { return _card.summary; }
    QString lastUpdate() const { return _card.lastUpdate; }
    QString rate() const { return _card.rate; }
    QString windowText() const { return _card.windowText; }
    QString hint() const { return _card.hint; }
    bool refreshEnabled() const { return _view.hasTarget(); }
    bool windowSwitchEnabled() const
    {
        return _view.hasTarget() && _view.cameraConnectionMode != CameraConnectionMode::disconnected;
    }
    bool windowShowing() const { return _overlay.showing(); }
    QString windowButtonText() const { return windowShowing() ? QStringLiteral("关闭小窗") : QStringLiteral("打开小窗"); }

    // The end of the page's first drawn frame: from now on it counts as a viewer.
    Q_INVOKABLE void pageShown();
    Q_INVOKABLE void refresh();
    Q_INVOKABLE void toggleWindow();

signals:
    void cardChanged();

private:
    void _rebuild(bool stateChanged);

    Clock &_clock;
    std::shared_ptr<CameraPreviewController> _previewController;
    std::shared_ptr<CameraPreviewOverlayController> _overlayController;
    CameraPreviewViewState _view;
    CameraPreviewOverlayState _overlay;
    CameraPreviewPresentation::CardTexts _card;
    bool _shown = false;
    std::unique_ptr<ClockTimer> _freshnessTimer;
    ProviderSubscription _viewSubscription;
    ProviderSubscription _overlaySubscription;
};

} // namespace kestrix
