#pragma once

#include "kestrix_gui_core/models/arm_connection.h"
#include "kestrix_gui_core/models/device_config.h"
#include "kestrix_gui_core/models/robot_quick_access_state.h"
#include "kestrix_gui_core/platform/mdns_service.h"
#include "kestrix_gui_core/services/mdns_endpoint_health_tracker.h"
#include "kestrix_gui_core/utils/ordered_map.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

namespace kestrix {

// Everything the controller list of the connection page is drawn from, gathered by the page.
struct DiscoveryListInputs {
    QList<MdnsService> services;
    MdnsEndpointHealthTracker health;
    RobotQuickAccessState quickAccess;
    std::optional<QString> justProvisionedKey;
    QString provisioningHint;
    QSet<QString> firmwareUpgradesRunning;
    QMap<QString, DeviceConfig> deviceConfigs;
    OrderedMap<ArmSlot, ArmConnection> connectedArms;
    QMap<QString, QString> aliases;
    QMap<QString, QString> acknowledgedNames;
    // Whether a connect flow is wired; without one no connect button is offered as usable.
    bool canConnect = true;
    // Whether a firmware update run is wired; without one the firmware buttons stay disabled.
    bool canStartFirmware = true;
    // Whether the naming flow is wired; without it the naming buttons stay disabled.
    bool canRename = false;
};

// What one listed arm is and may do, before it is turned into a card or a row.
struct DiscoveryArmFacts {
    QString serial;
    QString displayName;
    std::optional<QString> remoteName;
    DeviceConfig config;
    std::optional<ArmSlot> connectedSlot;
    bool occupied = false;
    bool blocked = false;
    bool favorite = false;
};

// Turns the page's state into the view model of the search view: banners, the quick-connect card and
// one card per controller in display order, as plain maps that the QML view binds to. Pure functions
// of their inputs; the connection page state calls them on every rebuild.
class DiscoveryListBuilder {
public:
    explicit DiscoveryListBuilder(const DiscoveryListInputs &inputs) : _inputs(inputs) {}

    // The listed controllers (those with a controller id), in page order.
    QList<MdnsService> listedServices() const;
    // The listed controllers sorted by descending score (stable).
    QList<MdnsService> sortedForDisplay() const;
    int displayScore(const MdnsService &service) const;
    QStringList sortSerialsForDisplay(const QStringList &serials) const;
    // The controller and serial of the quick-connect card, or none.
    std::optional<std::pair<MdnsService, QString>> findLastConnectedMatch(const QList<MdnsService> &ordered) const;

    bool showUnreachableBanner() const;
    QVariantMap quickConnectCard(const MdnsService &service, const QString &serial) const;
    QVariantMap controllerCard(const MdnsService &service) const;
    QVariantList controllerCards(const QList<MdnsService> &ordered) const;

    DiscoveryArmFacts armFacts(const MdnsService &service, const QString &serial) const;

    static QString buildIpLabel(const QStringList &addresses);
    static QString buildIpSummary(const QStringList &addresses);
    static QString buildFirmwareSummary(const MdnsService &service);
    static QString formatOtaStateLabel(const QString &state, bool capable);
    static QString slotLabel(ArmSlot slot);

private:
    QVariantMap _armRow(const MdnsService &service, const QString &serial) const;
    QVariantMap _singleArmCard(const MdnsService &service, const QString &serial) const;
    QVariantMap _multiArmCard(const MdnsService &service) const;
    void _addArmButtons(QVariantMap &entry, const DiscoveryArmFacts &facts, bool renameEnabled) const;
    void _addFirmwareButton(QVariantMap &entry, const MdnsService &service) const;

    const DiscoveryListInputs &_inputs;
};

} // namespace kestrix
