/*
 * Runs a small QML window for tests: builds it from source text, finds items and popups in it,
 * sends clicks, keys and wheel turns, and checks or saves a picture of the result. load() has to
 * succeed first, since keyed(), click() and the other input helpers use the window unchecked. A
 * click finds its item by key, brings it into view, lets frames pass with settle() and then sends
 * the event, as positions come from the laid-out scene. type() and choose() both start with such a
 * click.
 */
#include "support/dialog_window_fixture.h"

#include "support/event_loop_wait.h"
#include "support/keyed_controls.h"
#include "support/text_contrast.h"
#include "support/visible_texts.h"
#include "support/window_reachability.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace kestrix::testing {
namespace {

using namespace std::chrono_literals;

// Walks the item tree parent before child and goes on below a popup it has found. A hidden item
// ends its branch, since its children are not visible either.
void collectOpenPopupItems(QQuickItem *item, QList<QQuickItem *> &found)
{
    if (!item->isVisible()) {
        return;
    }
    // The class is private to Qt Quick Controls, so it is matched by name.
    if (item->inherits("QQuickPopupItem")) {
        found.append(item);
    }
    for (QQuickItem *child : item->childItems()) {
        collectOpenPopupItems(child, found);
    }
}

// The entry (a delegate button) of an open drop-down list whose text is `text`.
QQuickItem *entryReading(QQuickItem *item, const QString &text)
{
    if (!item->isVisible()) {
        return nullptr;
    }
    if (item->inherits("QQuickAbstractButton") && item->property("text").toString() == text) {
        return item;
    }
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *entry = entryReading(child, text)) {
            return entry;
        }
    }
    return nullptr;
}

QRectF sceneRectOf(const QQuickItem *item)
{
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// What a turn of the mouse wheel over the view does: the view's content moves until the control stands a
// third down the view. Nothing moves when the control is already in view or lies in no scrolling view.
void scrollIntoView(QQuickItem *item)
{
    for (QQuickItem *view = item->parentItem(); view; view = view->parentItem()) {
        if (!view->inherits("QQuickFlickable")) {
            continue;
        }
        if (sceneRectOf(view).contains(sceneRectOf(item))) {
            return;
        }
        auto *content = view->property("contentItem").value<QQuickItem *>();
        // Measured inside the content item, because contentY counts in that system and this
        // position stays the same however far the view has scrolled.
        const double top = item->mapToItem(content, QPointF(0, 0)).y();
        const double maxY = std::max(0.0, view->property("contentHeight").toDouble() - view->height());
        // With a view 300 high over content of 1000, a control at 600 gives contentY 500; one at
        // 950 would give 850 and stops at 700, and one at 50 stops at 0.
        view->setProperty("contentY", std::clamp(top - view->height() / 3, 0.0, maxY));
        return;
    }
}

QByteArray windowSource(const QByteArray &body, const QVariantMap &properties, QSize size, const QByteArray &imports)
{
    QByteArray source =
        "import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Layouts\nimport Kestrix\n" + imports +
        "\nApplicationWindow {\n    id: root\n    visible: true\n    width: " + QByteArray::number(size.width()) +
        "; height: " + QByteArray::number(size.height()) + "\n";
    // Required properties make creation fail when a value is missing; load() uses the same map for
    // the declarations and the values.
    for (auto property = properties.cbegin(); property != properties.cend(); ++property) {
        source += "    required property var " + property.key().toUtf8() + "\n";
    }
    return source + body + "\n}\n";
}

} // namespace

DialogWindow::DialogWindow()
{
    _engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

DialogWindow::~DialogWindow()
{
    // The window and its dialogs go before the states a test keeps beside the fixture.
    _window.reset();
}

bool DialogWindow::load(const QByteArray &body, const QVariantMap &properties, QSize size, const QByteArray &imports)
{
    QQmlComponent component(&_engine);
    // The text comes from memory; the URL names it in error messages and is the base for relative
    // addresses in the body.
    component.setData(windowSource(body, properties, size, imports),
                      QUrl::fromLocalFile(QStringLiteral("/dialog_window.qml")));
    if (component.isError()) {
        // Qt 6.4 crashes when a component with errors is created with initial properties.
        ADD_FAILURE() << component.errorString().toStdString();
        return false;
    }
    _window.reset(qobject_cast<QQuickWindow *>(component.createWithInitialProperties(properties)));
    if (!_window) {
        ADD_FAILURE() << component.errorString().toStdString();
        return false;
    }
    // settle() counts drawn frames, and an unexposed window draws none.
    if (!QTest::qWaitForWindowExposed(_window.get())) {
        ADD_FAILURE() << "the window was never exposed";
        return false;
    }
    settle();
    return true;
}

bool DialogWindow::loadPushedPage(const QString &moduleFile, QSize size)
{
    const QByteArray body = "property alias navigator: navigator\n"
                            "Binding { target: AppTheme; property: \"windowWidth\"; value: root.width }\n"
                            "Binding { target: AppTheme; property: \"windowHeight\"; value: root.height }\n"
                            "StackView {\n"
                            "    id: navigator\n"
                            "    anchors.fill: parent\n"
                            "    initialItem: Item {}\n"
                            "    Component.onCompleted: push(Qt.resolvedUrl(\"qrc:/qt/qml/Kestrix/" +
                            moduleFile.toUtf8() + "\"))\n}\n";
    if (!load(body, {}, size)) {
        return false;
    }
    QObject *navigator = object("navigator");
    // The empty initial item has no pageState, so pushedPage() stays null until the real page is
    // current; busy then covers the rest of the transition.
    const bool atRest = waitOnEventLoop([&] { return pushedPage() && !navigator->property("busy").toBool(); }, 10s);
    EXPECT_TRUE(atRest) << "the page did not come to rest: " << moduleFile.toStdString();
    settle();
    return atRest;
}

QQuickItem *DialogWindow::pushedPage() const
{
    QObject *navigator = object("navigator");
    auto *item = navigator ? navigator->property("currentItem").value<QQuickItem *>() : nullptr;
    return item && item->property("pageState").isValid() ? item : nullptr;
}

// Depth first, the root included, hidden items too. A null root comes back as null.
QQuickItem *DialogWindow::itemNamed(QQuickItem *root, const QString &name)
{
    if (!root || root->objectName() == name) {
        return root;
    }
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = itemNamed(child, name)) {
            return found;
        }
    }
    return nullptr;
}

void DialogWindow::wheelAt(const QPointF &scenePoint, int steps)
{
    const QPointF global = _window->mapToGlobal(scenePoint);
    // One wheel notch is 120, and a negative angle turns towards the user: 3 steps give -360 and
    // scroll down, -3 scroll back up.
    QWheelEvent wheel(scenePoint, global, QPoint(), QPoint(0, -120 * steps), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(_window.get(), &wheel);
    settle();
}

// Works in stages that need the one before: place the view and move the pointer over it, turn the
// wheel there, then do the same beside it. When the pointer is not seen where it should be, the
// later fields keep their initial values.
DialogWindow::WheelAroundView DialogWindow::wheelOverAndBeside(QQuickItem *scroller, QQuickItem *view,
                                                               const std::function<bool()> &pointerOverView)
{
    WheelAroundView outcome;
    auto *content = scroller->property("contentItem").value<QQuickItem *>();
    const QPointF viewInContent = view->mapToItem(content, QPointF(0, 0));
    const double bottom = scroller->property("contentHeight").toDouble() - scroller->height();
    // Puts the view's top 100 below the scroller's, unless the content ends first: with a limit of
    // 900, a view at 700 gives 600 and one at 1200 gives 900.
    scroller->setProperty("contentY", std::min(viewInContent.y() - 100, bottom));
    settle();
    const QPointF overView = view->mapToScene(QPointF(view->width() / 2, 120));
    QTest::mouseMove(_window.get(), overView.toPoint());
    outcome.pointerSeenOverView = waitOnEventLoop(pointerOverView, 10s);
    if (!outcome.pointerSeenOverView) {
        return outcome;
    }
    const double before = scroller->property("contentY").toDouble();
    wheelAt(overView, 3);
    outcome.stoodStillOverView = scroller->property("contentY").toDouble() == before;

    const QPointF beside(4, overView.y());
    QTest::mouseMove(_window.get(), beside.toPoint());
    outcome.pointerSeenBeside = waitOnEventLoop([&] { return !pointerOverView(); }, 10s);
    if (!outcome.pointerSeenBeside) {
        return outcome;
    }
    // Turned the other way, since the content may already stand at its lower end, where a turn
    // down would move nothing.
    wheelAt(beside, -3);
    outcome.scrolledBeside = waitOnEventLoop([&] { return scroller->property("contentY").toDouble() != before; }, 10s);
    return outcome;
}

// Reads an object property of the root, such as an alias declared in the body; null for an unknown
// name or before load().
QObject *DialogWindow::object(const char *name) const
{
    return _window ? _window->property(name).value<QObject *>() : nullptr;
}

bool DialogWindow::open(QObject *popup)
{
    if (!popup) {
        return false;
    }
    QMetaObject::invokeMethod(popup, "open");
    const bool opened = waitOnEventLoop([popup] { return popup->property("opened").toBool(); }, 5s);
    settle();
    return opened;
}

QQuickItem *DialogWindow::topmostPopupItem() const
{
    QList<QQuickItem *> popups;
    // The search starts at the window's root item, which holds the overlay with the popups as well
    // as the page.
    collectOpenPopupItems(_window->contentItem(), popups);
    // Popups share the overlay: the one drawn last (highest z, then latest) is on top.
    std::stable_sort(popups.begin(), popups.end(),
                     [](const QQuickItem *a, const QQuickItem *b) { return a->z() < b->z(); });
    return popups.isEmpty() ? nullptr : popups.last();
}

QQuickItem *DialogWindow::keyed(const QString &key) const
{
    return keyedItem(*_window, key);
}

bool DialogWindow::shown(const QString &key) const
{
    return keyedShown(*_window, key);
}

bool DialogWindow::click(const QString &key)
{
    if (!shown(key)) {
        return false;
    }
    scrollIntoView(keyed(key));
    // Scrolling moves the control, so frames pass before its position is used for the click.
    settle(2);
    return clickKeyed(*_window, key);
}

bool DialogWindow::type(const QString &key, const QString &text)
{
    if (!click(key)) {
        return false;
    }
    // The click is there to give the field focus. Since the old text goes first, anything bound to
    // the field sees each stage: empty, "焊", then "焊接".
    QTest::keyClick(_window.get(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(_window.get(), Qt::Key_Backspace);
    // Key by key with the character as the key's text, so that any text (Chinese too) arrives as typed.
    for (const QChar character : text) {
        QTest::sendKeyEvent(QTest::Click, _window.get(), Qt::Key_unknown, QString(character), Qt::NoModifier);
    }
    return true;
}

bool DialogWindow::choose(const QString &key, const QString &text)
{
    if (!click(key)) {
        return false;
    }
    // The drop-down's list is a popup of its own that opens over the dialog.
    auto *list = keyed(key)->property("popup").value<QObject *>();
    if (!list || !waitOnEventLoop([list] { return list->property("opened").toBool(); }, 5s)) {
        return false;
    }
    settle(2);
    auto *content = list->property("contentItem").value<QQuickItem *>();
    QQuickItem *entry = content ? entryReading(content, text) : nullptr;
    if (!entry) {
        return false;
    }
    QTest::mouseClick(_window.get(), Qt::LeftButton, {},
                      entry->mapToScene(QPointF(entry->width() / 2, entry->height() / 2)).toPoint());
    // True only if the list closed after the click on the entry.
    const bool closed = waitOnEventLoop([list] { return !list->property("visible").toBool(); }, 5s);
    settle(2);
    return closed;
}

QStringList DialogWindow::texts() const
{
    return visibleTexts(_window->contentItem());
}

QStringList DialogWindow::usabilityProblems(const std::function<QQuickItem *()> &root)
{
    const QSize before = _window->size();
    QStringList problems;
    for (const QSize &size : kReachabilityWindowSizes) {
        const QString prefix = QStringLiteral("%1×%2: ").arg(size.width()).arg(size.height());
        if (!resizeWindowAndSettle(*_window, size)) {
            problems << prefix + QStringLiteral("the window did not take this size");
            continue;
        }
        settle();
        // Looked up again at each size, as a resize may rebuild the layout and replace the item.
        QQuickItem *scope = root ? root() : topmostPopupItem();
        for (const QString &problem : unreachableKeyedControls(*_window, scope)) {
            problems << prefix + problem;
        }
        // Goes over the whole window, whatever root was given.
        for (const QString &problem : unreadableTexts(*_window)) {
            problems << prefix + QStringLiteral("unreadable ") + problem;
        }
    }
    resizeWindowAndSettle(*_window, before);
    return problems;
}

QString DialogWindow::saveScreenshot(const QString &name)
{
    const QSize before = _window->size();
    // One fixed size, whatever the test used, with the former size asked for again after the grab.
    resizeWindowAndSettle(*_window, QSize(1200, 800));
    settle();
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
    const bool saved = _window->grabWindow().save(path);
    resizeWindowAndSettle(*_window, before);
    return saved ? path : QString();
}

void DialogWindow::settle(int frames)
{
    if (!_window || !_window->isExposed()) {
        QCoreApplication::processEvents();
        return;
    }
    QSignalSpy swapped(_window.get(), &QQuickWindow::frameSwapped);
    for (int frame = 0; frame < frames; ++frame) {
        // An idle scene draws nothing new, so each frame has to be asked for.
        _window->requestUpdate();
        // The count covers the whole call: frame 0 needs one swap, frame 1 a second. A frame that
        // does not come within two seconds is passed over, so settle() itself reports no failure.
        waitOnEventLoop([&] { return swapped.count() > frame; }, 2s);
    }
}

} // namespace kestrix::testing
