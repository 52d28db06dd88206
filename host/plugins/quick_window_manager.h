#pragma once

#include "kestrix_gui_core/platform/window_manager.h"

#include <QPointer>
#include <QQuickWindow>

namespace kestrix::host {

// The window plug-in ("kestrix/window"): the application's WindowManager over the host's one
// QQuickWindow. Owned by the host program; watches the window's close events to intercept them.
class QuickWindowManager : public WindowManager {
    Q_OBJECT

public:
    explicit QuickWindowManager(QQuickWindow *window, QObject *parent = nullptr);

    void ensureInitialized() override;
    void setPreventClose(bool prevent) override;
    bool isPreventClose() const override { return _preventClose; }
    void setMinimumSize(QSize size) override;
    void setSize(QSize size) override;
    QSize size() const override;
    void center() override;
    void setTitle(const QString &title) override;
    void setTitleBarStyle(TitleBarStyle style, bool windowButtonVisibility) override;
    void show() override;
    bool isVisible() const override;
    void destroy() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickWindow> _window;
    bool _initialized = false;
    bool _preventClose = false;
};

} // namespace kestrix::host
