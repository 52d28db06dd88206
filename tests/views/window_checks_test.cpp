// The two window checks that every page and dialog test relies on find what an operator would meet: texts that
// cannot be read and keyed controls that cannot be reached.
#include "support/dialog_window_fixture.h"
#include "support/qt_test_printers.h"
#include "support/text_contrast.h"
#include "support/window_reachability.h"

#include <gtest/gtest.h>

using kestrix::testing::DialogWindow;

namespace {

// One QML body and the number of problems the check should find in it, shared by both tests below.
// The name labels a failing case.
struct WindowCase {
    const char *name;
    QByteArray body;
    int problems;
};

// Puts the item on a dark rectangle that fills its parent. The item is pasted in as QML source, so
// it has to be a complete object declaration.
QByteArray onDarkPanel(const QByteArray &item)
{
    return "Rectangle { anchors.fill: parent; color: \"#1E293B\"\n" + item + "\n}";
}

} // namespace

TEST(WindowChecks, UnreadableTextsAreTheOnesAnOperatorCannotRead)
{
    // The same white label is readable on #1E293B and unreadable on white, so the expected count
    // depends on what lies behind the text and not on its colour alone.
    const QList<WindowCase> cases{
        {"white on the dark panel", onDarkPanel("Label { x: 40; y: 40; text: \"确认退出\"; color: \"white\" }"), 0},
        {"grey on the dark panel", onDarkPanel("Label { x: 40; y: 40; text: \"确认退出\"; color: \"#94A3B8\" }"), 0},
        {"white on white", "Rectangle { anchors.fill: parent; color: \"white\"\n"
                           "Label { x: 40; y: 40; text: \"确认退出\"; color: \"white\" } }",
         1},
        // Drawn at 12 % the white text is nearly the panel's colour, whatever colour it names.
        {"faint white on the dark panel",
         onDarkPanel("Label { x: 40; y: 40; text: \"确认退出\"; color: Qt.rgba(1, 1, 1, 0.12) }"), 1},
        {"white in a white popup", R"(
            Popup { Component.onCompleted: open(); x: 40; y: 40; width: 300; height: 120
                background: Rectangle { color: "white" }
                Label { text: "确认退出"; color: "white" } })",
         1},
    };
    for (const WindowCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // A window for each case keeps an open popup or a covering item from affecting the next
        // one.
        DialogWindow window;
        ASSERT_TRUE(window.load(testCase.body, {}, QSize(800, 600)));
        window.settle(6);
        const QStringList problems = kestrix::testing::unreadableTexts(window.window());
        EXPECT_EQ(problems.size(), testCase.problems) << problems.join('\n').toStdString();
    }
}

TEST(WindowChecks, UnreachableControlsAreTheCoveredTheClippedAndTheOutsideOnes)
{
    // A covering rectangle is declared after the button, so it paints on top of it. In the
    // Flickable the button at y 900 lies below the 200-high view, but scrolling by up to 1000 -
    // 200 = 800 brings it to y 100, so it is reachable. The plain clipping Item has no such
    // movement, and its button at y 500 stays hidden.
    const QList<WindowCase> cases{
        {"free", "Button { Diag.key: \"a\"; x: 40; y: 40; text: \"确定\" }", 0},
        {"covered", "Button { Diag.key: \"a\"; x: 40; y: 40; text: \"确定\" }\n"
                    "Rectangle { x: 0; y: 0; width: 400; height: 200; color: \"#1E293B\" }",
         1},
        // Each raised button draws itself through a layer far wider than itself, over its neighbours.
        {"beside raised buttons", R"(
            Column { x: 40; y: 40; spacing: 4
                Button { Diag.key: "a"; text: "确定"; highlighted: true }
                Button { Diag.key: "b"; text: "取消"; highlighted: true }
                Button { Diag.key: "c"; text: "重试"; highlighted: true } })",
         0},
        {"partly outside", "Button { Diag.key: \"a\"; x: 760; y: 40; text: \"确定\" }", 1},
        {"scrolled out of a view that shows it when scrolled", R"(
            Flickable { width: 300; height: 200; clip: true; contentHeight: 1000
                Button { Diag.key: "a"; y: 900; text: "确定" } })",
         0},
        {"clipped away by a view that does not scroll", R"(
            Item { width: 300; height: 200; clip: true
                Button { Diag.key: "a"; y: 500; text: "确定" } })",
         1},
    };
    for (const WindowCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        DialogWindow window;
        ASSERT_TRUE(window.load(testCase.body, {}, QSize(800, 600)));
        const QStringList problems = kestrix::testing::unreachableKeyedControls(window.window());
        // A count alone would not tell which control was reported, so the problems found are
        // printed when the numbers differ.
        EXPECT_EQ(problems.size(), testCase.problems) << problems.join('\n').toStdString();
    }
}
