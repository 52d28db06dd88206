/*
 * Checks that the page registry compiles the built-in pages from the application's resources and
 * takes the product's own pages from a composition. Both tests share a fixture that ties the
 * registry to a QML engine, without which there is nothing to compile with.
 */
#include "kestrix_gui_core/providers/provider_scope.h"
#include "kestrix_gui_core/shell/control_app_composition.h"
#include "kestrix_gui_core/shell/page_registry.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace kestrix;

namespace {

class PageRegistryTest : public ::testing::Test {
protected:
    PageRegistryTest()
    {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Gives a registry created in C++ the context it would have had if QML had made it, which
        // is how qmlEngine() finds an engine for an object.
        QQmlEngine::setContextForObject(&registry, engine.rootContext());
    }

    // Declared before the registry so that it outlives it.
    QQmlEngine engine;
    PageRegistry registry;
};

} // namespace

TEST_F(PageRegistryTest, EveryCorePageIsInTheBuildAndCompiles)
{
    EXPECT_TRUE(PageRegistry::missingCorePages().isEmpty()) << PageRegistry::missingCorePages().join(", ").toStdString();
    for (const PageRegistry::CorePage &page : PageRegistry::corePages()) {
        QQmlComponent *component = registry.pageFor(QString::fromUtf8(page.tab));
        ASSERT_NE(component, nullptr) << page.tab;
        EXPECT_EQ(component->status(), QQmlComponent::Ready) << page.tab << ": " << component->errorString().toStdString();
        // The same pointer shows that a second request reuses the component.
        EXPECT_EQ(registry.pageFor(QString::fromUtf8(page.tab)), component) << "compiled once and kept";
    }
}

TEST_F(PageRegistryTest, ProductPagesComeFromTheCompositionAndUnwrittenPagesAreNone)
{
    const struct {
        const char *tab;
    } unwritten[] = {{"camera"}, {"apps"}, {"connection"}, {"nonsense"}};
    for (const auto &row : unwritten) {
        EXPECT_EQ(registry.pageFor(QString::fromUtf8(row.tab)), nullptr) << row.tab;
    }

    ControlAppComposition composition;
    QQmlComponent connectionPage(&engine);
    connectionPage.setData("import QtQuick\nItem {}", QUrl(QStringLiteral("qrc:/connection_page_test.qml")));
    QSignalSpy changed(&registry, &PageRegistry::changed);
    registry.setComposition(&composition);
    composition.setConnectionPageBuilder(&connectionPage);
    // One signal for setting the composition and one for the builder set afterwards, so later
    // changes are followed too.
    EXPECT_EQ(changed.count(), 2) << "the shell rebuilds its page when the product's builders change";
    EXPECT_EQ(registry.pageFor(QStringLiteral("connection")), &connectionPage);
    EXPECT_EQ(registry.pageFor(QStringLiteral("apps")), nullptr);
}
