/*
 * Builds a small QML tree from inline source and checks the key lookup in both directions, from a
 * key to its control and from a control to its key.
 */
#include "kestrix_gui_core/diagnostics/diag.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrix;

TEST(DiagKey, ControlsAreFoundByTheirKeyAndUnkeyedOnesHaveNone)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Kestrix
        Item {
            Item { objectName: "plain" }
            Item { Item { objectName: "keyed"; Diag.key: "shell.refresh" } }
        })",
                      QUrl::fromLocalFile(QStringLiteral("/diag.qml")));
    // create() gives null when the source fails to compile; the root has no parent, so the pointer
    // owns the whole tree.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();

    // The keyed item is a grandchild of the root, so the search must descend past direct children.
    QObject *keyed = Diag::findByKey(root.get(), QStringLiteral("shell.refresh"));
    ASSERT_NE(keyed, nullptr);
    EXPECT_EQ(keyed->objectName(), QStringLiteral("keyed"));
    EXPECT_EQ(Diag::keyOf(keyed), QStringLiteral("shell.refresh"));

    QObject *plain = root->findChild<QObject *>(QStringLiteral("plain"));
    EXPECT_TRUE(Diag::keyOf(plain).isEmpty());
    EXPECT_EQ(plain->findChild<DiagAttached *>(), nullptr); // asking does not attach anything
    EXPECT_EQ(Diag::findByKey(root.get(), QStringLiteral("shell.exit-confirm")), nullptr);
}
