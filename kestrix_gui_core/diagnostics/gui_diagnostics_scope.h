#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>

class QQuickItem;
class QQuickWindow;

namespace kestrix {

class GuiDiagnostics;

// Wraps the whole interface of a window for a diagnostics run: after a frame every interval (200 ms at the
// entry) and after every pointer release it collects a snapshot of the window (collectGuiSnapshot) and hands it
// to the recorder's publishUi; it records every pointer press as "root_pointer_down". It watches the window's
// events without taking any from the controls. Without a recorder it does nothing at all. Created by the
// application entry for the main window and owned by it (a QObject child); tests create their own.
class GuiDiagnosticsScope : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kDefaultInterval{200};

    GuiDiagnosticsScope(QQuickWindow *window, GuiDiagnostics *recorder,
                        std::chrono::milliseconds interval = kDefaultInterval, QObject *parent = nullptr);
    ~GuiDiagnosticsScope() override;

    // Starts sampling for the new recorder (or stops, with none) and takes a snapshot at once.
    void setRecorder(GuiDiagnostics *recorder);
    GuiDiagnostics *recorder() const { return _recorder; }
    qint64 pointerReleaseSequence() const { return _pointerReleaseSequence; }

    // Asks for a snapshot after the next frame (at most one waits at a time).
    void scheduleSnapshot();

signals:
    // A snapshot was handed to the recorder.
    void snapshotPublished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _onFrameEnd();
    void _takeSnapshot();
    void _recordPress(const QPointF &position, int buttons);
    QVariantList _hitTargets(const QPointF &position) const;

    QPointer<QQuickWindow> _window;
    QPointer<GuiDiagnostics> _recorder;
    std::chrono::milliseconds _interval;
    QTimer _timer;
    // A window that draws no frame (hidden, minimised) still gets its snapshot after this.
    QTimer _frameFallback;
    bool _scheduled = false;
    qint64 _pointerReleaseSequence = 0;
};

} // namespace kestrix
