/*
 * Loads the page element through QML, the way a page would hold it, and checks its diagnostics
 * keys, its handling of window changes and the record it publishes. A helper builds a window with
 * a stack and a popup and hands out the view state behind the element; the tests change the window
 * or cover the page and wait for the state or the recorder to follow. A provider scope must exist
 * before the page and outlive it, and a recorder has to be started before the page whose records
 * it takes.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/scene/perspective_camera.h"
#include "kestrix_gui_core/screens/arm_3d_view.h"
#include "kestrix_gui_core/diagnostics/gui_diagnostics.h"
#include "kestrix_gui_core/utils/ordered_variant_map.h"
#include "kestrix_gui_core/diagnostics/diag.h"
#include "kestrix_gui_core/diagnostics/gui_snapshot_collector.h"
#include "kestrix_gui_core/rendering/scene_view.h"

#include "support/await_task.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

using namespace kestrix;
using namespace kestrix::test;

namespace {

// An upper limit, not a delay: a wait ends as soon as its condition holds.
constexpr int kWaitMs = 60000;

// The page element in a window of its own, on the first page of a stack, with a page and a modal popup that
// can cover it.
class Arm3DViewPage {
public:
    Arm3DViewPage()
    {
        // Qt Quick Controls takes its style before the first QML that imports it is loaded. A
        // later page in the same process finds a name already set and leaves it.
        if (QQuickStyle::name().isEmpty()) {
            QQuickStyle::setStyle(QStringLiteral("Material"));
        }
        // Lets the engine find the Kestrix module among the compiled-in resources; it must be set
        // before the component below is loaded.
        _engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&_engine);
        component.setData(R"(
            import QtQuick
            import QtQuick.Controls
            import Kestrix
            Window {
                width: 480; height: 360; visible: true
                property alias view: arm
                function pushCover() { stack.push(cover) }
                function popCover() { stack.pop() }
                function openModal() { modal.open() }
                function closeModal() { modal.close() }
                StackView {
                    id: stack
                    anchors.fill: parent
                    initialItem: Item {
                        objectName: "viewPage"
                        Arm3DView { id: arm; anchors.fill: parent }
                    }
                }
                Component { id: cover; Rectangle { color: "gray" } }
                Popup { id: modal; modal: true; width: 100; height: 80 }
            })",
                          QUrl(QStringLiteral("qrc:/arm_3d_view_qml_test.qml")));
        _window.reset(qobject_cast<QQuickWindow *>(component.create()));
        // A QML error is recorded without ending the test and leaves the element and state null,
        // so tests check window() before anything else.
        if (!_window) {
            ADD_FAILURE() << component.errorString().toStdString();
            return;
        }
        // The alias on the window's root leads to the element inside the stack's first page, and
        // the element's property leads to its state.
        _element = _window->property("view").value<QQuickItem *>();
        _state = _element->property("viewState").value<Arm3DViewState *>();
    }

    QQuickWindow *window() const { return _window.get(); }
    Arm3DViewState *state() const { return _state; }
    // Looked up on each call instead of being kept, because a change of the window's metrics
    // rebuilds the viewport.
    QQuickItem *viewport() const { return _window->findChild<QQuickItem *>(QStringLiteral("arm3dViewport")); }
    // Calls one of the functions declared on the QML root by its name, so the text has to match
    // the QML exactly.
    void call(const char *function) { QMetaObject::invokeMethod(_window.get(), function); }
    void close() { _window.reset(); }

    // Waits until the installed model is on screen.
    bool waitUntilShown() const
    {
        return QTest::qWaitFor([&] { return _state->model() && _state->statusText().isEmpty(); }, kWaitMs);
    }

private:
    // Declared before the window, so the window and its items are destroyed while their engine
    // still exists.
    QQmlEngine _engine;
    std::unique_ptr<QQuickWindow> _window;
    // Both pointers are borrowed from the loaded page and are of use only as long as the window
    // lives.
    QQuickItem *_element = nullptr;
    Arm3DViewState *_state = nullptr;
};

// Returns a copy of the first record with this id, or nullopt if there is none, so callers can
// poll for a record to come or go.
std::optional<QVariantMap> customControl(const GuiDiagnostics &recorder, const QString &id)
{
    for (const QVariant &control : recorder.customControls()) {
        if (control.toMap().value(QStringLiteral("id")).toString() == id) {
            return control.toMap();
        }
    }
    return std::nullopt;
}

// Takes a fresh snapshot of the window on each call and searches its controls, so the result shows
// the moment of the call.
std::optional<OrderedVariantMap> snapshotControl(QQuickWindow &window, const QString &id)
{
    // toList() returns the list by value, so the loop keeps it alive after the snapshot it came
    // from is gone.
    for (const QVariant &entry : collectGuiSnapshot(window.contentItem()).value(QStringLiteral("controls")).toList()) {
        const OrderedVariantMap control = entry.value<OrderedVariantMap>();
        if (control.value(QStringLiteral("id")).toString() == id) {
            return control;
        }
    }
    return std::nullopt;
}

// Checks the page as it stands after loading, with no calibration result applied: the button can
// be found by its key but is disabled.
TEST(Arm3DViewQml, ThePageElementLoadsTheArmAndCarriesItsDiagnosticsKeys)
{
    ProviderScope scope;
    Arm3DViewPage page;
    ASSERT_NE(page.window(), nullptr);
    ASSERT_NE(page.state(), nullptr);
    ASSERT_TRUE(page.waitUntilShown()) << page.state()->statusText().toStdString();
    EXPECT_EQ(page.state()->model()->jointNodes().size(), 6);
    EXPECT_NE(Diag::findByKey(page.window()->contentItem(), QStringLiteral("3d.viewport")), nullptr);
    QObject *button = Diag::findByKey(page.window()->contentItem(), QStringLiteral("3d.calibration-frame"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->property("enabled").toBool());
    // A drawn camera, outlined while there is no frame to show: no glyph that a desktop's fonts may lack.
    EXPECT_TRUE(button->property("text").toString().isEmpty());
    QObject *icon = button->findChild<QObject *>(QStringLiteral("calibrationFrameIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->property("name").toString(), QStringLiteral("camera"));
    EXPECT_FALSE(icon->property("filled").toBool());
    // The text says that no calibration result has been applied and sends the user to the hand-eye
    // calibration page first.
    EXPECT_EQ(page.state()->calibrationTooltip(),
              QStringLiteral("当前没有已应用标定结果，请先在手眼标定页点击“应用结果”"));
}

// Changes the window in three ways and expects a new viewport identity each time while the one
// renderer stays in use.
TEST(Arm3DViewQml, AChangeOfTheWindowMetricsRebuildsTheViewportAndResizesTheSameRenderer)
{
    ProviderScope scope;
    Arm3DViewPage page;
    ASSERT_NE(page.window(), nullptr);
    ASSERT_TRUE(page.waitUntilShown());
    Arm3DViewState &state = *page.state();
    // Kept to compare with the state's renderer after each change; an equal pointer means it was
    // not replaced.
    SceneView *renderer = state.renderer();
    ASSERT_NE(renderer, nullptr);
    QQuickWindow &window = *page.window();

    struct Case {
        const char *name;
        std::function<void()> change;
        QSizeF expectedSize;
    };
    // The rows build on each other: the width of 560 from the first remains in the second, and the
    // third keeps the size of 560 by 420.
    const std::vector<Case> cases{
        {"wider window", [&] { window.setWidth(560); }, QSizeF(560, 360)},
        {"taller window", [&] { window.setHeight(420); }, QSizeF(560, 420)},
        // Under Xvfb there is one screen at a fixed ratio: the window's own notification stands for a new one.
        {"another screen or pixel ratio", [&] { emit window.screenChanged(window.screen()); }, QSizeF(560, 420)},
    };
    for (const Case &row : cases) {
        SCOPED_TRACE(row.name);
        // Read before the change, so that the increase can be put down to this row.
        const int identity = state.viewportIdentity();
        // A stale aspect shows whether the renderer was brought up to date after the change.
        renderer->camera()->setAspect(1.0);
        row.change();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // In the last row the size matches before the change, so the aspect has to show
                // the update: it must go from 1.0 to 560 / 420, about 1.333. None of the expected
                // aspects is 1.0.
                return renderer->renderSize() == row.expectedSize &&
                       qFuzzyCompare(renderer->camera()->aspect(),
                                     row.expectedSize.width() / row.expectedSize.height());
            },
            kWaitMs))
            << renderer->renderSize().width() << "x" << renderer->renderSize().height() << " aspect "
            << renderer->camera()->aspect();
        EXPECT_GT(state.viewportIdentity(), identity) << "a fresh viewport identity";
        // The viewport item is found anew here, so this compares the rebuilt item with the state's
        // current number.
        EXPECT_EQ(page.viewport()->property("identity").toInt(), state.viewportIdentity());
        EXPECT_EQ(state.renderer(), renderer) << "the renderer is resized, not replaced";
        EXPECT_EQ(state.renderersCreated(), 1);
    }
}

TEST(Arm3DViewQml, TheViewportIsAPinchControlAndPublishesItsRecordOnlyWhileItsPageIsInFront)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Started before the page is built, so the recorder is already there when the viewport
    // publishes its record.
    std::unique_ptr<GuiDiagnostics> recorder =
        awaitTask(GuiDiagnostics::start(folder.filePath(QStringLiteral("run")), QStringLiteral("arm3d")));
    ASSERT_NE(recorder, nullptr);
    ProviderScope scope;
    // Held by pointer so that the page can be destroyed in mid-test while recorder and scope are
    // still alive.
    auto page = std::make_unique<Arm3DViewPage>();
    ASSERT_NE(page->window(), nullptr);
    ASSERT_TRUE(page->waitUntilShown());
    const QString viewportId = QStringLiteral("key:3d.viewport");
    // The record may arrive after the model is shown, so it is awaited before it is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return customControl(*recorder, viewportId).has_value(); }, kWaitMs));

    const QVariantMap viewport = *customControl(*recorder, viewportId);
    EXPECT_EQ(viewport.value("key").toString(), QStringLiteral("3d.viewport"));
    EXPECT_EQ(viewport.value("kind").toString(), QStringLiteral("viewport"));
    EXPECT_EQ(viewport.value("identity").toString(), QStringLiteral("explicit"));
    EXPECT_EQ(viewport.value("label").toString(), QStringLiteral("3D view"));
    EXPECT_TRUE(viewport.value("source").toString().startsWith(QStringLiteral("arm3d:")));
    // The element fills the stack and the stack fills the window, so the bounds equal the window's
    // 480 by 360.
    EXPECT_EQ(viewport.value("bounds").toMap().value("width").toDouble(), 480);
    EXPECT_EQ(viewport.value("bounds").toMap().value("height").toDouble(), 360);
    EXPECT_EQ(viewport.value("camera_position").toList().size(), 3);
    EXPECT_EQ(viewport.value("camera_quaternion").toList().size(), 4);
    EXPECT_FALSE(viewport.value("calibration_frame_visible").toBool());

    // The pinch control is looked up in the window's snapshot, not among the recorder's custom
    // controls where the viewport's record is found.
    const std::optional<OrderedVariantMap> pinch =
        snapshotControl(*page->window(), QStringLiteral("key:3d.viewport.pinch"));
    ASSERT_TRUE(pinch);
    EXPECT_EQ(pinch->value(QStringLiteral("role")).toString(), QStringLiteral("gesture"));
    EXPECT_EQ(pinch->value(QStringLiteral("input_method")).toString(), QStringLiteral("multitouch_scale"));

    struct Cover {
        const char *name;
        const char *cover;
        const char *uncover;
    };
    // Each row uncovers the page again and waits for the record to return, so the next one starts
    // with the page in front.
    for (const Cover &row : {Cover{"a page pushed over it", "pushCover", "popCover"},
                             Cover{"a modal popup over it", "openModal", "closeModal"}}) {
        SCOPED_TRACE(row.name);
        page->call(row.cover);
        // Waits for the record to be gone altogether; a record that merely changed would not
        // satisfy this.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !customControl(*recorder, viewportId); }, kWaitMs));
        page->call(row.uncover);
        EXPECT_TRUE(QTest::qWaitFor([&] { return customControl(*recorder, viewportId).has_value(); }, kWaitMs));
    }

    // The page goes before the recorder is closed, so the recorder can still be asked what the
    // page left. There is no wait: the record has to be withdrawn while the page is being
    // destroyed.
    page.reset();
    EXPECT_TRUE(recorder->customControls().isEmpty()) << "a disposed view leaves nothing behind";
    awaitTask(recorder->close());
}

} // namespace
