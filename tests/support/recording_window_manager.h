#pragma once

#include "kestrix_gui_core/platform/window_manager.h"

namespace kestrix::testing {

// A window manager without a window that remembers what it was told: whether the close button
// is still intercepted and whether the window was destroyed. For tests of the exit flow.
class RecordingWindowManager : public WindowManager {
public:
    using WindowManager::WindowManager;

    void ensureInitialized() override {}
    void setPreventClose(bool prevent) override { _preventClose = prevent; }
    bool isPreventClose() const override { return _preventClose; }
    void setMinimumSize(QSize) override {}
    void setSize(QSize size) override { _size = size; }
    QSize size() const override { return _size; }
    void center() override {}
    void setTitle(const QString &) override {}
    void setTitleBarStyle(TitleBarStyle, bool) override {}
    void show() override { _visible = true; }
    bool isVisible() const override { return _visible; }
    void destroy() override
    {
        _visible = false;
        ++destroyCount;
    }

    int destroyCount = 0;

private:
    bool _preventClose = true;
    bool _visible = true;
    QSize _size{1200, 800};
};

} // namespace kestrix::testing
