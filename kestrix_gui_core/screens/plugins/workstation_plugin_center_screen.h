#pragma once

#include "kestrix_gui_core/models/plugins/workstation_plugin_manager_state.h"
#include "kestrix_gui_core/providers/provider_container.h"
#include "kestrix_gui_core/screens/plugins/workstation_plugin_card_list_model.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kestrix {

class WorkstationPluginManagerNotifier;

// State and commands of the capability centre ("能力中心", WorkstationPluginCenterScreen.qml): the plug-ins of
// the plug-in manager state as cards with their permitted actions, and the confirmation that installing or
// updating a native program asks for. It keeps nothing of its own beyond the open confirmation: every card is
// rebuilt from workstationPluginManagerProvider. Created by the page's view; lives as long as the page.
class WorkstationPluginCenterScreenState : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    // The last refresh failure, empty when there is none to show.
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY stateChanged)
    Q_PROPERTY(bool showsBodyProgress READ showsBodyProgress NOTIFY stateChanged)
    // One card per plug-in, role "card": pluginId, title, description, categoryLabel, categoryColor, versionText,
    // installedText (empty when not installed), message (empty when none), statusLabel, statusColor, hasManifest
    // and the five permission flags.
    Q_PROPERTY(QAbstractItemModel *cards READ cards CONSTANT)
    Q_PROPERTY(bool confirmationOpen READ confirmationOpen NOTIFY confirmationChanged)
    Q_PROPERTY(QString confirmationTitle READ confirmationTitle NOTIFY confirmationChanged)
    Q_PROPERTY(QString confirmationAction READ confirmationAction NOTIFY confirmationChanged)
    Q_PROPERTY(QColor headerIconColor READ headerIconColor CONSTANT)
    Q_PROPERTY(QColor warningColor READ warningColor CONSTANT)
    Q_PROPERTY(QColor installedColor READ installedColor CONSTANT)
    Q_PROPERTY(QColor mutedColor READ mutedColor CONSTANT)

public:
    // Takes the container of the application's provider scope (as QML creates it).
    explicit WorkstationPluginCenterScreenState(QObject *parent = nullptr);
    explicit WorkstationPluginCenterScreenState(ProviderContainer &container, QObject *parent = nullptr);
    ~WorkstationPluginCenterScreenState() override;

    bool isLoading() const { return _state.isLoading; }
    QString errorMessage() const;
    bool showsBodyProgress() const { return _state.plugins.isEmpty() && _state.isLoading; }
    QAbstractItemModel *cards() { return &_cards; }
    const QList<QVariantMap> &cardList() const { return _cards.cards(); }
    bool confirmationOpen() const { return _pendingManifest.has_value(); }
    QString confirmationTitle() const;
    QString confirmationAction() const { return _pendingAction; }
    QColor headerIconColor() const;
    QColor warningColor() const;
    QColor installedColor() const;
    QColor mutedColor() const;

    Q_INVOKABLE void refresh();
    // Install and update ask first (confirmationOpen); the others act at once.
    Q_INVOKABLE void install(const QString &pluginId);
    Q_INVOKABLE void update(const QString &pluginId);
    Q_INVOKABLE void start(const QString &pluginId);
    Q_INVOKABLE void stop(const QString &pluginId);
    Q_INVOKABLE void restart(const QString &pluginId);
    Q_INVOKABLE void uninstall(const QString &pluginId);
    Q_INVOKABLE void rollback(const QString &pluginId);
    // The dialog's answer; any way of closing it but the confirm button is false.
    Q_INVOKABLE void answerConfirmation(bool confirmed);

signals:
    void stateChanged();
    void confirmationChanged();

private:
    void _onState(const WorkstationPluginManagerState &state);
    void _askToInstall(const QString &pluginId, const QString &action);
    const WorkstationPluginView *_view(const QString &pluginId) const;

    ProviderContainer &_container;
    WorkstationPluginManagerNotifier &_notifier;
    ProviderSubscription _subscription;
    WorkstationPluginManagerState _state;
    WorkstationPluginCardListModel _cards;
    std::optional<WorkstationPluginManifest> _pendingManifest;
    QString _pendingAction;
};

} // namespace kestrix
