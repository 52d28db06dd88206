#pragma once

#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/widgets/operation_preflight_dialog_state.h"
#include "kestrix_gui_core/widgets/snack_bar_messenger.h"
#include "pelbay_gui/screens/function_panel_tile.h"
#include "pelbay_gui/screens/function_panel_tile_list_model.h"
#include "pelbay_gui/screens/function_panel_tile_state.h"

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <vector>

namespace pelbay {

// State of the home panel "功能中心" (FunctionPanelScreen.qml): the nine feature tiles with their gates, status lines
// and plug-in badges, rebuilt from the providers it follows (the connection, the selected robot, the camera's
// capabilities and the plug-in manager state), and the tap on a tile: camera notice, preflight dialog, plug-in
// hint, page or development notice, in that order. The pages themselves are pushed by the view on
// `pageRequested`. The view creates one per build of the apps tab; it keeps nothing between builds.
class FunctionPanelScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    // One map per tile, role "tile": id, key ("app." and the id), title, icon, iconColor, titleColor, usable,
    // statusLine, hasBadge, badgeText, badgeColor.
    Q_PROPERTY(QAbstractListModel *tiles READ tiles CONSTANT)
    Q_PROPERTY(kestrix::OperationPreflightDialogState *preflight READ preflight CONSTANT)
    // Where the notices go: the shell's notice area when the view is given one, else the panel's own.
    Q_PROPERTY(kestrix::SnackBarMessenger *messenger READ messenger WRITE setMessenger NOTIFY messengerChanged)

public:
    static inline const QString kCameraNoticeFamily = QStringLiteral("capabilities.camera-notice");
    static inline const QString kDevelopmentNoticeFamily = QStringLiteral("capabilities.development-notice");
    static inline const QString kPluginHintKey = QStringLiteral("app.plugin-hint");
    static inline const QString kCameraNotice = QStringLiteral("当前 Product Profile 未提供此功能所需的相机能力");
    static inline const QString kOpenCapabilityCenter = QStringLiteral("打开能力中心");
    static constexpr std::chrono::milliseconds kCameraNoticeDuration{4000};
    static constexpr std::chrono::milliseconds kDevelopmentNoticeDuration{2000};
    static constexpr std::chrono::milliseconds kPluginHintDuration{2000};

    // Takes the container of the application's provider scope (as QML creates it).
    explicit FunctionPanelScreenState(QObject *parent = nullptr);
    explicit FunctionPanelScreenState(kestrix::ProviderContainer &container, QObject *parent = nullptr);
    ~FunctionPanelScreenState() override;

    bool connected() const { return _inputs.connected; }
    QAbstractListModel *tiles() { return &_tileModel; }
    kestrix::OperationPreflightDialogState *preflight() { return &_preflight; }
    kestrix::SnackBarMessenger *messenger() { return _messenger ? _messenger.data() : &_ownMessenger; }
    void setMessenger(kestrix::SnackBarMessenger *messenger);

    const QList<FunctionPanelTile> &tileTable() const { return _tiles; }
    FunctionPanelTileState tileState(int index) const;

    // A tap on the tile at that grid position, usable or not.
    Q_INVOKABLE void tapTile(int index);
    // The title bar's buttons.
    Q_INVOKABLE void openAppStore();
    Q_INVOKABLE void openCapabilityCenter();

    // The module address of a page's view; empty for a page this build does not have yet.
    static QUrl pageUrl(const FunctionPanelPage &page);

signals:
    void changed();
    void messengerChanged();
    // Push that page as a full page over the panel; `page` is empty for a page still to come, which the view
    // replaces by one that says so under the title.
    void pageRequested(const QString &title, const QUrl &page);

private:
    QCoro::Task<> _tap(int index);
    void _showPluginHint(const FunctionPanelTile &tile, const kestrix::WorkstationPluginView &view);
    void _open(const FunctionPanelPage &page);
    void _rebuild();

    kestrix::ProviderContainer &_container;
    const QList<FunctionPanelTile> _tiles;
    FunctionPanelInputs _inputs;
    FunctionPanelTileListModel _tileModel;
    kestrix::OperationPreflightDialogState _preflight;
    kestrix::SnackBarMessenger _ownMessenger;
    QPointer<kestrix::SnackBarMessenger> _messenger;
    std::vector<kestrix::ProviderSubscription> _subscriptions;
};

} // namespace pelbay
