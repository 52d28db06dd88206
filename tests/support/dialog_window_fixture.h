#pragma once

#include <QByteArray>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>

namespace kestrix::testing {

// A real window (under Xvfb) that hosts a dialog's QML, or the page that opens it, as the application does:
// the module's import path, the application's dark Material style, the window size asked for. Tests play the
// operator with mouse clicks and key presses on keyed controls, run the reachability and readability checks at
// the three window sizes and save screenshots into the build folder. One window per fixture.
class DialogWindow {
public:
    DialogWindow();
    ~DialogWindow();
    DialogWindow(const DialogWindow &) = delete;
    DialogWindow &operator=(const DialogWindow &) = delete;

    // Shows an ApplicationWindow (id `root`) holding `body`; each entry of `properties` is a required `var`
    // property of the window under its name, so `body` reads it as `root.<name>`. `imports` are extra import
    // lines. False, with the QML errors as a test failure, when the window could not be made or exposed.
    bool load(const QByteArray &body, const QVariantMap &properties = {}, QSize size = {1200, 800},
              const QByteArray &imports = {});

    // Shows a window whose navigator (window property "navigator") has pushed the page of `moduleFile` (its path in
    // the Kestrix module) above a first item, as the home panel does, with the theme following the window's size;
    // waits until the push has ended its transition, so that the operator meets the page at rest.
    bool loadPushedPage(const QString &moduleFile, QSize size = {1200, 800});
    // The page on top of the navigator once it stands there with its "pageState"; null before.
    QQuickItem *pushedPage() const;
    // The item named `name` in the tree below `root` (what repeaters made included); null when there is none.
    static QQuickItem *itemNamed(QQuickItem *root, const QString &name);

    QQuickWindow &window() const { return *_window; }
    // The object a window property of that name holds ("dialog" for `property alias dialog: dialog`).
    QObject *object(const char *name) const;

    // Opens the popup and waits until it stands fully opened (its opening transition is over).
    bool open(QObject *popup);
    // The item of the topmost open popup (the part of the window a modal dialog leaves to the operator).
    QQuickItem *topmostPopupItem() const;

    QQuickItem *keyed(const QString &key) const;
    // Whether that keyed control is on screen within a few seconds.
    bool shown(const QString &key) const;
    // Scrolls the control into its view when it lies in one and clicks its centre with the mouse.
    bool click(const QString &key);
    // Clicks the field, selects what it holds and types `text` over it key by key.
    bool type(const QString &key, const QString &text);
    // Opens the keyed drop-down with a click and clicks its entry that reads `text`, as the operator chooses.
    bool choose(const QString &key, const QString &text);
    // Texts of every visible text item, popups included.
    QStringList texts() const;
    bool showing(const QString &text) const { return texts().contains(text); }

    // At each of the three window sizes: the keyed controls below `root` (the topmost open popup when none is
    // given, else the whole window) that the operator cannot reach, and every text of the window that cannot
    // be read, each prefixed by the size. The window gets back its size afterwards.
    QStringList usabilityProblems(const std::function<QQuickItem *()> &root = {});

    // A grab of the window at 1200×800 saved as `name` next to the test program in the build folder; the path,
    // empty when it could not be saved.
    QString saveScreenshot(const QString &name);

    // Turns the mouse wheel by `steps` notches (positive: towards the operator, scrolling down) at a point of the
    // window, as a real wheel delivers it to the window.
    void wheelAt(const QPointF &scenePoint, int steps);

    // What the wheel did to a scrolling page around a view inside it (see wheelOverAndBeside).
    struct WheelAroundView {
        bool pointerSeenOverView = false;
        bool stoodStillOverView = false;
        bool pointerSeenBeside = false;
        bool scrolledBeside = false;
    };
    // Scrolls `scroller` until `view` stands in the window, rests the pointer on the view (until `pointerOverView`
    // says so) and turns the wheel; then rests it in the page's margin beside the view (until `pointerOverView`
    // says no more) and turns the wheel back. Stops at the first wait that does not end.
    WheelAroundView wheelOverAndBeside(QQuickItem *scroller, QQuickItem *view,
                                       const std::function<bool()> &pointerOverView);

    // Lets bindings, layouts and transitions settle for a few frames.
    void settle(int frames = 3);

private:
    QQmlEngine _engine;
    std::unique_ptr<QQuickWindow> _window;
};

} // namespace kestrix::testing
