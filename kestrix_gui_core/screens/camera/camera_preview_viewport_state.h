#pragma once

#include "kestrix_gui_core/models/camera/camera_preview_view_state.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/camera/camera_frame_decoder.h"
#include "kestrix_gui_core/screens/camera/camera_preview_presentation.h"
#include "kestrix_gui_core/utils/clock.h"

#include <QColor>
#include <QImage>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace kestrix {

// What one preview viewport shows (CameraPreviewViewport.qml, full on the camera page, compact in the floating
// window): the decoded picture and the badge, tone, freshness, rate, centre message and title derived from the
// preview's view state. Re-checks the freshness every 500 ms while a picture is shown, so that a hung request
// still turns the badge to "画面冻结" on time. Created by the view; lives as long as it.
class CameraPreviewViewportState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool compact READ compact WRITE setCompact NOTIFY textsChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY textsChanged)
    Q_PROPERTY(QImage image READ image NOTIFY imageChanged)
    Q_PROPERTY(QString badge READ badge NOTIFY textsChanged)
    Q_PROPERTY(QColor statusColor READ statusColor NOTIFY textsChanged)
    Q_PROPERTY(QString freshness READ freshness NOTIFY textsChanged)
    Q_PROPERTY(QString rate READ rate NOTIFY textsChanged)
    Q_PROPERTY(QString centerMessage READ centerMessage NOTIFY textsChanged)
    Q_PROPERTY(bool spinner READ spinner NOTIFY textsChanged)
    Q_PROPERTY(QString title READ title NOTIFY textsChanged)

public:
    static constexpr std::chrono::milliseconds kFreshnessCheck{500};

    explicit CameraPreviewViewportState(QObject *parent = nullptr);
    CameraPreviewViewportState(ProviderContainer &container, Clock &clock, QObject *parent = nullptr);
    ~CameraPreviewViewportState() override;

    bool compact() const { return _compact; }
    void setCompact(bool compact);
    bool hasFrame() const { return _view.hasFrame(); }
    QImage image() const { return _image; }
    QString badge() const { return _texts.badge; }
    QColor statusColor() const { return CameraPreviewPresentation::toneColor(_texts.tone); }
    QString freshness() const { return _texts.freshness; }
    QString rate() const { return _texts.rate; }
    QString centerMessage() const { return _texts.centerMessage; }
    bool spinner() const { return _texts.spinner; }
    QString title() const { return _texts.title; }

signals:
    void textsChanged();
    void imageChanged();

private:
    void _onView(const CameraPreviewViewState &view);
    void _refreshTexts();

    Clock &_clock;
    CameraPreviewViewState _view;
    CameraPreviewPresentation::ViewportTexts _texts;
    bool _compact = false;
    QImage _image;
    CameraFrameDecoder _decoder;
    std::unique_ptr<ClockTimer> _freshnessTimer;
    ProviderSubscription _subscription;
};

} // namespace kestrix
