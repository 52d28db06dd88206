/*
 * Registers the font files compiled into the resources and appends their family to the
 * application's default font, where it serves only characters the families before it lack.
 */
#include "kestrix_gui_core/widgets/interface_font.h"

#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QStringList>

namespace kestrix {

namespace {

constexpr const char *kInterfaceFontFiles[] = {":/fonts/KestrixUiCJK-Regular.otf", ":/fonts/KestrixUiCJK-Bold.otf"};

bool registerInterfaceFontFiles()
{
    // A family already known skips loading, so a repeated call registers no file twice.
    if (QFontDatabase::families().contains(kInterfaceFontFamily)) {
        return true;
    }
    for (const char *file : kInterfaceFontFiles) {
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0) {
            return false;
        }
    }
    return true;
}

} // namespace

bool installInterfaceFont()
{
    // Applies even when registration fails below and false is returned.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
    if (!registerInterfaceFontFiles()) {
        return false;
    }
    QFont font = QGuiApplication::font();
    QStringList families = font.families();
    if (families.contains(kInterfaceFontFamily)) {
        return true;
    }
    families.append(kInterfaceFontFamily);
    font.setFamilies(families);
    QGuiApplication::setFont(font);
    return true;
}

} // namespace kestrix
