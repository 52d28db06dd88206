/*
 * Window operations are passed on to one QQuickWindow held through a QPointer, so they do nothing,
 * or return an empty or false value, once that window is gone. Close interception rests on an
 * event filter: setPreventClose installs it on first use, and eventFilter then turns a close event
 * into closeRequested while prevention is on. destroy lifts the prevention before it closes, or
 * its own close would be held back too.
 */
#include "host/plugins/quick_window_manager.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>

namespace kestrix::host {

QuickWindowManager::QuickWindowManager(QQuickWindow *window, QObject *parent) : WindowManager(parent), _window(window)
{
}

void QuickWindowManager::ensureInitialized()
{
    if (_initialized || !_window) {
        return;
    }
    _window->installEventFilter(this);
    _initialized = true;
}

void QuickWindowManager::setPreventClose(bool prevent)
{
    ensureInitialized();
    _preventClose = prevent;
}

void QuickWindowManager::setMinimumSize(QSize size)
{
    if (_window) {
        _window->setMinimumSize(size);
    }
}

void QuickWindowManager::setSize(QSize size)
{
    if (_window) {
        // Each dimension is raised to the minimum set so far: 300x900 with a minimum of 400x600
        // becomes 400x900.
        _window->resize(size.expandedTo(_window->minimumSize()));
    }
}

QSize QuickWindowManager::size() const
{
    return _window ? _window->size() : QSize();
}

void QuickWindowManager::center()
{
    if (!_window) {
        return;
    }
    // The window goes to the screen under the cursor; screenAt gives null when the cursor is on
    // none.
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    if (!screen) {
        return;
    }
    const QRect area = screen->availableGeometry();
    QRect frame(QPoint(), _window->size());
    // For an available area of 1920x1040 at the origin and a window of 800x600, the top left
    // corner becomes (560, 220).
    frame.moveCenter(area.center());
    _window->setScreen(screen);
    _window->setPosition(frame.topLeft());
}

void QuickWindowManager::setTitle(const QString &title)
{
    if (!_window) {
        return;
    }
    // On X11 an empty title leaves WM_NAME empty (Qt fills only _NET_WM_NAME with the application name), and
    // window lists and tools that read WM_NAME lose the window: the application's name stands in for it.
    _window->setTitle(title.isEmpty() ? QGuiApplication::applicationDisplayName() : title);
}

void QuickWindowManager::setTitleBarStyle(TitleBarStyle style, bool windowButtonVisibility)
{
    if (!_window) {
        return;
    }
    // The flags are built afresh, so each call replaces the previous style; a hidden title bar
    // ignores windowButtonVisibility.
    Qt::WindowFlags flags = Qt::Window;
    if (style == TitleBarStyle::hidden) {
        flags |= Qt::FramelessWindowHint;
    } else {
        flags |= Qt::WindowTitleHint | Qt::WindowSystemMenuHint;
        if (windowButtonVisibility) {
            flags |= Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint;
        }
    }
    _window->setFlags(flags);
}

void QuickWindowManager::show()
{
    if (_window) {
        _window->show();
    }
}

bool QuickWindowManager::isVisible() const
{
    return _window && _window->isVisible();
}

void QuickWindowManager::destroy()
{
    _preventClose = false;
    if (_window) {
        _window->close();
    }
}

bool QuickWindowManager::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _window && event->type() == QEvent::Close && _preventClose) {
        event->ignore();
        emit closeRequested();
        // Returning true keeps the event from the window; ignoring it first marks the close as
        // refused.
        return true;
    }
    return WindowManager::eventFilter(watched, event);
}

} // namespace kestrix::host
