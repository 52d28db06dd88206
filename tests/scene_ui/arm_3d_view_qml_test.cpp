#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/scene/arm_scene_model.h"
#include "kestrix_gui_core/screens/arm_3d_view.h"
#include "kestrix_gui_core/widgets/diag.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;

TEST(Arm3DViewQml, ThePageElementLoadsTheArmAndCarriesItsDiagnosticsKeys)
{
    ProviderScope scope;
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Kestrix
        Window {
            width: 480; height: 360; visible: true
            property alias view: arm
            Arm3DView { id: arm; anchors.fill: parent }
        })",
                      QUrl(QStringLiteral("qrc:/arm_3d_view_qml_test.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    ASSERT_NE(window, nullptr) << component.errorString().toStdString();
    auto *state = window->property("view").value<QObject *>()->property("viewState").value<Arm3DViewState *>();
    ASSERT_NE(state, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return state->model() != nullptr && state->statusText().isEmpty(); }, 60000))
        << state->statusText().toStdString();
    EXPECT_EQ(state->model()->jointNodes().size(), 6);
    EXPECT_NE(Diag::findByKey(window->contentItem(), QStringLiteral("3d.viewport")), nullptr);
    QObject *button = Diag::findByKey(window->contentItem(), QStringLiteral("3d.calibration-frame"));
    ASSERT_NE(button, nullptr);
    EXPECT_FALSE(button->property("enabled").toBool());
    EXPECT_EQ(state->calibrationTooltip(), QStringLiteral("当前没有已应用标定结果，请先在手眼标定页点击“应用结果”"));
}
