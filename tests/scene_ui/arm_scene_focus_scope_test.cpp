/*
 * Checks who may hold the keyboard focus inside an ArmSceneFocusScope, using a small QML window
 * with a StackView and a modal popup. The tests cover and uncover the page through the window's
 * QML functions, ask for the focus on the text input and then see whether the scope lets it stay.
 * The scope's answer can come after the request, so focus is read only once events have run.
 */
#include "kestrix_gui_core/rendering/arm_scene_focus_scope.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;

namespace {

constexpr int kWaitMs = 5000;

// A stack whose first page holds a focus scope with a text input, and a page and a modal popup that can
// cover that page.
class FocusScopeWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Qt Quick Controls takes its style before the first QML that imports it is loaded. SetUp
        // runs for each test, so a style that is already set is left alone.
        if (QQuickStyle::name().isEmpty()) {
            QQuickStyle::setStyle(QStringLiteral("Material"));
        }
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // The window's functions exist so that a test can call them by name. The empty scope lies
        // outside the StackView, so a pushed page does not replace it.
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import Kestrix
            Window {
                width: 320; height: 240; visible: true
                function pushCover() { stack.push(cover) }
                function popCover() { stack.pop() }
                function openModal() { modal.open() }
                function closeModal() { modal.close() }
                StackView {
                    id: stack
                    anchors.fill: parent
                    initialItem: Item {
                        ArmSceneFocusScope {
                            objectName: "scope"
                            anchors.fill: parent
                            TextInput { objectName: "input"; width: 100; height: 20 }
                        }
                    }
                }
                ArmSceneFocusScope {
                    objectName: "emptyScope"
                    width: 10; height: 10
                }
                Component { id: cover; Rectangle { color: "gray" } }
                Popup { id: modal; modal: true; width: 100; height: 80 }
            })",
                          QUrl(QStringLiteral("qrc:/arm_scene_focus_scope_test.qml")));
        // The cast gives null when creation fails or the root is no window, and the error string
        // then explains the former.
        window.reset(qobject_cast<QQuickWindow *>(component.create()));
        ASSERT_NE(window, nullptr) << component.errorString().toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        scope = window->findChild<ArmSceneFocusScope *>(QStringLiteral("scope"));
        input = window->findChild<QQuickItem *>(QStringLiteral("input"));
        ASSERT_NE(scope, nullptr);
        ASSERT_NE(input, nullptr);
    }

    // Asks for the focus, lets the scope answer, and tells whether the input kept it.
    bool inputKeepsFocusWhenAsked()
    {
        // The request may succeed for a moment before the scope takes the focus away, so pending
        // events run before the result is read.
        input->forceActiveFocus();
        QTest::qWait(0);
        QCoreApplication::processEvents();
        return input->hasActiveFocus();
    }

    // Declared before the window so that the window, whose objects belong to this engine, is
    // destroyed first.
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    ArmSceneFocusScope *scope = nullptr;
    QQuickItem *input = nullptr;
};

TEST_F(FocusScopeWindowTest, TheScopeItselfNeverKeepsTheFocus)
{
    auto *empty = window->findChild<ArmSceneFocusScope *>(QStringLiteral("emptyScope"));
    ASSERT_NE(empty, nullptr);
    empty->forceActiveFocus();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->activeFocusItem() != empty; }, kWaitMs));
    EXPECT_FALSE(empty->hasActiveFocus());
    EXPECT_FALSE(empty->activeFocusOnTab());
}

TEST_F(FocusScopeWindowTest, ItsItemsHoldTheFocusOnlyWhileTheirPageIsInFront)
{
    struct Cover {
        const char *name;
        const char *cover;
        const char *uncover;
    };
    // Both rows use the same window, so each must undo its cover before the next one starts with
    // the scope focusable again.
    for (const Cover &row : {Cover{"a page pushed over it", "pushCover", "popCover"},
                             Cover{"a modal popup over it", "openModal", "closeModal"}}) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(scope->descendantsFocusable());
        ASSERT_TRUE(inputKeepsFocusWhenAsked());

        QMetaObject::invokeMethod(window.get(), row.cover);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !input->hasActiveFocus(); }, kWaitMs)) << "covering takes it away";
        EXPECT_FALSE(scope->descendantsFocusable());
        EXPECT_FALSE(inputKeepsFocusWhenAsked()) << "no focus while covered";

        QMetaObject::invokeMethod(window.get(), row.uncover);
        EXPECT_TRUE(QTest::qWaitFor([&] { return scope->descendantsFocusable(); }, kWaitMs));
        // The condition asks for the focus again on each poll, since a single request could come
        // while the cover is still closing.
        EXPECT_TRUE(QTest::qWaitFor([&] { return inputKeepsFocusWhenAsked(); }, kWaitMs)) << "in front again";
    }
}

} // namespace
