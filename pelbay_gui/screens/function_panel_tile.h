#pragma once

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace pelbay {

// A full page that the home panel opens: its title and its view's QML file inside the Kestrix module.
struct FunctionPanelPage {
    QString title;
    QString file;
};

// One feature tile of the home panel: what it shows, the page it opens (none for a feature in development) and
// what it needs before that page can be used.
struct FunctionPanelTile {
    QString id;
    QString title;
    QString subtitle;
    QString icon;
    QColor color;
    std::optional<FunctionPanelPage> screen;
    bool requiresConnection = false;
    bool requiresCamera = false;
    std::optional<QString> requiredCameraCapability;
    std::optional<QString> pluginId;
};

// The nine tiles in grid order.
QList<FunctionPanelTile> functionPanelTiles();

// The pages of the title bar.
FunctionPanelPage appStorePage();
FunctionPanelPage capabilityCenterPage();

} // namespace pelbay
