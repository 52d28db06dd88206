#pragma once

#include <QObject>
#include <QSize>
#include <QString>

namespace kestrix {

// How the title bar of the main window looks.
enum class TitleBarStyle { normal, hidden };

// The main window as the application sees it: size, position, title and whether its close
// button closes it. Implemented by the host's window plug-in (channel "kestrix/window");
// the host owns the instance, the application reaches it through PlatformRegistry.
class WindowManager : public QObject {
    Q_OBJECT

public:
    static constexpr auto kChannel = "kestrix/window";

    using QObject::QObject;

    virtual void ensureInitialized() = 0;
    // While on, the close button only emits closeRequested(); the window stays open.
    virtual void setPreventClose(bool prevent) = 0;
    virtual bool isPreventClose() const = 0;
    virtual void setMinimumSize(QSize size) = 0;
    virtual void setSize(QSize size) = 0;
    virtual QSize size() const = 0;
    // Centres the window in the available area of the screen under the pointer (primary screen if none).
    virtual void center() = 0;
    virtual void setTitle(const QString &title) = 0;
    virtual void setTitleBarStyle(TitleBarStyle style, bool windowButtonVisibility) = 0;
    virtual void show() = 0;
    virtual bool isVisible() const = 0;
    // Closes the window for good, bypassing the close interception (the exit flow's last step).
    virtual void destroy() = 0;

signals:
    // The operator pressed the close button while closing is prevented.
    void closeRequested();
};

} // namespace kestrix
