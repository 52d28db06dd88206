/*
 * Samples a window for the diagnostics recorder and logs pointer presses. The timer and pointer
 * releases call scheduleSnapshot(), which sets _scheduled and asks the window for a frame;
 * _onFrameEnd() then clears the flag and takes the snapshot, started by the frame swap or by the
 * fallback timer, whichever comes first. Presses skip this path and are recorded from the event
 * filter at once, together with the items under the pointer.
 */
#include "kestrix_gui_core/diagnostics/gui_diagnostics_scope.h"

#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/utils/kestrix_exception.h"
#include "kestrix_gui_core/diagnostics/gui_snapshot_collector.h"

#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTouchEvent>

#include <algorithm>
#include <exception>

namespace kestrix {

namespace {

constexpr qsizetype kMaxHitTargets = 20;
constexpr std::chrono::milliseconds kFrameFallback{1000};

// Strips the suffix that the QML engine adds to class names, so "SideBar_QMLTYPE_12" and
// "SideBar_QML_3" both give "SideBar".
QString typeNameOf(const QObject *object)
{
    static const QRegularExpression suffix(QStringLiteral("_QML(TYPE)?_\\d+$"));
    return QString::fromLatin1(object->metaObject()->className()).remove(suffix);
}

// The topmost visible item under the scene position, searched from `item` down. Children may lie outside their
// parent's rectangle, so every branch is searched, topmost first.
QQuickItem *deepestAt(QQuickItem *item, const QPointF &scenePosition)
{
    if (!item->isVisible()) {
        return nullptr;
    }
    // The sort is stable so that siblings with equal z keep their order, in which the later one is
    // painted on top. With z values 0, 1, 0 for a, b, c the sorted order is a, c, b, and the
    // reverse loop tries b, c, a.
    QList<QQuickItem *> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    for (auto child = children.crbegin(); child != children.crend(); ++child) {
        if (QQuickItem *hit = deepestAt(*child, scenePosition)) {
            return hit;
        }
    }
    return item->contains(item->mapFromScene(scenePosition)) ? item : nullptr;
}

QString stackOf(const std::exception_ptr &failure)
{
    // C++ exceptions carry no stack trace; the type tells where to look.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        return QString::fromLatin1(typeid(error).name());
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

} // namespace

GuiDiagnosticsScope::GuiDiagnosticsScope(QQuickWindow *window, GuiDiagnostics *recorder,
                                         std::chrono::milliseconds interval, QObject *parent)
    : QObject(parent), _window(window), _interval(interval)
{
    _timer.setInterval(_interval);
    connect(&_timer, &QTimer::timeout, this, &GuiDiagnosticsScope::scheduleSnapshot);
    _frameFallback.setSingleShot(true);
    // The fallback must outlast a normal wait for a frame, so it is at least two intervals: 200 ms
    // gives 1000 ms, 800 ms gives 1600 ms.
    _frameFallback.setInterval(std::max(kFrameFallback, _interval * 2));
    connect(&_frameFallback, &QTimer::timeout, this, &GuiDiagnosticsScope::_onFrameEnd);
    if (_window) {
        // Frames may end on the render thread; the snapshot is always taken on the UI thread.
        connect(_window, &QQuickWindow::frameSwapped, this, &GuiDiagnosticsScope::_onFrameEnd, Qt::QueuedConnection);
        _window->installEventFilter(this);
    }
    setRecorder(recorder);
}

GuiDiagnosticsScope::~GuiDiagnosticsScope()
{
    _timer.stop();
    // The window is held by a QPointer and may already be gone here.
    if (_window) {
        _window->removeEventFilter(this);
    }
}

// Stopping first makes a null recorder end the sampling. A snapshot still waiting at a change of
// recorder goes to the new one, because _recorder is read only when it is taken.
void GuiDiagnosticsScope::setRecorder(GuiDiagnostics *recorder)
{
    _timer.stop();
    _recorder = recorder;
    if (_recorder) {
        _timer.start();
        scheduleSnapshot();
    }
}

void GuiDiagnosticsScope::scheduleSnapshot()
{
    if (!_window || !_recorder || _scheduled) {
        return;
    }
    _scheduled = true;
    _frameFallback.start();
    // An idle scene draws nothing by itself, so a frame must be requested for frameSwapped to
    // arrive.
    _window->update();
}

void GuiDiagnosticsScope::_onFrameEnd()
{
    // Frames that nobody asked for end here, as does the later of the two signals for one request.
    if (!_scheduled) {
        return;
    }
    _scheduled = false;
    _frameFallback.stop();
    if (_window && _recorder && !_recorder->isClosed()) {
        _takeSnapshot();
    }
}

void GuiDiagnosticsScope::_takeSnapshot()
{
    try {
        OrderedVariantMap snapshot = collectGuiSnapshot(_window->contentItem());
        // Read when the snapshot is taken, so one that was already waiting at a release still
        // carries the new count.
        snapshot.insert(QStringLiteral("pointer_release_sequence"), _pointerReleaseSequence);
        _recorder->publishUi(snapshot);
        emit snapshotPublished();
    } catch (...) {
        // The next tick tries again.
        const std::exception_ptr failure = std::current_exception();
        QString text;
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception &error) {
            text = displayErrorText(error);
        } catch (...) {
            text = QStringLiteral("unknown failure");
        }
        _recorder->record(QStringLiteral("ui_snapshot_error"),
                          QVariantMap{{QStringLiteral("error"), text}, {QStringLiteral("stack"), stackOf(failure)}});
    }
}

bool GuiDiagnosticsScope::eventFilter(QObject *watched, QEvent *event)
{
    // Returning false passes the event on.
    if (watched != _window || !_recorder) {
        return false;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        _recordPress(mouse->scenePosition(), static_cast<int>(mouse->buttons()));
        break;
    }
    case QEvent::TouchBegin: {
        const auto *touch = static_cast<QTouchEvent *>(event);
        if (!touch->points().isEmpty()) {
            // A touch has no button state, so the first point is logged as a left press.
            _recordPress(touch->points().first().scenePosition(), static_cast<int>(Qt::LeftButton));
        }
        break;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
        // Counted before scheduling, so the snapshot that follows shows this release.
        ++_pointerReleaseSequence;
        scheduleSnapshot();
        break;
    default:
        break;
    }
    return false; // the controls get every event as usual
}

void GuiDiagnosticsScope::_recordPress(const QPointF &position, int buttons)
{
    _recorder->record(QStringLiteral("root_pointer_down"), QVariant::fromValue(OrderedVariantMap{
                                                               {QStringLiteral("x"), position.x()},
                                                               {QStringLiteral("y"), position.y()},
                                                               {QStringLiteral("buttons"), buttons},
                                                               {QStringLiteral("hit_targets"), _hitTargets(position)},
                                                           }));
}

QVariantList GuiDiagnosticsScope::_hitTargets(const QPointF &position) const
{
    QVariantList targets;
    if (!_window) {
        return targets;
    }
    QQuickItem *hit = deepestAt(_window->contentItem(), position);
    // Lists type names from the innermost item outwards, at most kMaxHitTargets of them. Without a
    // hit the list starts at the content item.
    for (QQuickItem *item = hit ? hit : _window->contentItem(); item && targets.size() < kMaxHitTargets;
         item = item->parentItem()) {
        targets.append(typeNameOf(item));
    }
    return targets;
}

} // namespace kestrix
