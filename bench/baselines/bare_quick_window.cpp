// The bare baseline of the start-up memory benchmark: a Qt Quick window of the application's size with dark
// Material controls, a title, a line of Chinese text and a button, and nothing of the application.
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>

namespace {

constexpr auto kWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    width: 1200
    height: 800
    visible: true
    Material.theme: Material.Dark
    Column {
        anchors.centerIn: parent
        spacing: 16
        Label { text: "连接机械臂"; font.pixelSize: 24; font.bold: true }
        Label { text: "已联网设备直接搜索，新设备先配网" }
        Button { text: "重新搜索" }
    }
}
)";

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(QByteArray(kWindow));
    if (engine.rootObjects().isEmpty()) {
        return 1;
    }
    return application.exec();
}
