#include <QColor>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr int kWaitMs = 20000;
// The icons are drawn at twice their 24-unit grid.
constexpr int kScale = 2;

// Two cameras side by side on black, the left one filled with a cut-out lens, the right one outlined.
std::unique_ptr<QQuickWindow> cameraIcons(QQmlEngine &engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&engine);
    component.setData(R"(
        import QtQuick
        import Kestrix
        Window {
            width: 96; height: 48; visible: true; color: "black"
            Row {
                ShellIcon { width: 48; height: 48; name: "camera"; color: "#67E8F9"; filled: true; cutoutColor: "black" }
                ShellIcon { width: 48; height: 48; name: "camera"; color: "#67E8F9" }
            }
        })",
                      QUrl(QStringLiteral("qrc:/shell_icon_test.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window) {
        ADD_FAILURE() << component.errorString().toStdString();
    }
    return window;
}

bool isIconColour(const QImage &image, int iconIndex, double x, double y)
{
    const QColor pixel = image.pixelColor(iconIndex * 24 * kScale + qRound(x * kScale), qRound(y * kScale));
    return pixel.green() > 150 && pixel.blue() > 150;
}

} // namespace

// The 3D view's camera button shows the calibration frame with a filled camera and hides it with an outlined one.
TEST(ShellIcon, AFilledIconPaintsInsideItsOutlineAndCutsItsRingsOut)
{
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window = cameraIcons(engine);
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    QImage image;
    // The camera's left edge runs at x = 3; both icons have painted once it shows.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            image = window->grabWindow();
            return isIconColour(image, 0, 3, 14) && isIconColour(image, 1, 3, 14);
        },
        kWaitMs));

    // Inside the body, away from its edges and the lens.
    EXPECT_TRUE(isIconColour(image, 0, 6, 17));
    EXPECT_FALSE(isIconColour(image, 1, 6, 17));
    // On the lens ring (centre 12, 13.5, radius 3.5).
    EXPECT_FALSE(isIconColour(image, 0, 15.5, 13.5)) << "cut out of the filled body";
    EXPECT_TRUE(isIconColour(image, 1, 15.5, 13.5));
}
