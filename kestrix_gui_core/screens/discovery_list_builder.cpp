/*
 * Turns one snapshot of discovery, connection and preference data into the plain maps that the
 * search view draws. Services without a controller id are dropped first, the rest are scored and
 * stably sorted, and each then becomes a single-arm or a multi-arm card. armFacts gathers the
 * state of one arm, and the quick-connect card, the single card and the rows all derive their
 * texts and enabled flags from it. The builder keeps only a reference to its inputs and never
 * changes them, so they must outlive it.
 */
#include "kestrix_gui_core/screens/discovery_list_builder.h"

#include "kestrix_gui_core/models/product_provisioning_status.h"
#include "kestrix_gui_core/models/robot_display_name.h"
#include "kestrix_gui_core/screens/mdns_service_readers.h"
#include "kestrix_gui_core/services/manual_robot_discovery_service.h"

#include <algorithm>

namespace kestrix {

using namespace mdns_service_readers;

namespace {

const QString kArmTitlePrefix = QStringLiteral("机械臂 ");
// Takes the place of the connect button's text while the provisioning status blocks the arm; the
// longer reason goes into blockedText.
const QString kBlockedLabel = QStringLiteral("待配置产品档案");

// A display name equal to the serial carries no name of its own, so the serial gets a prefix:
// serial "A1" named "A1" becomes "机械臂 A1", while "A1" named "Bench" stays "Bench".
QString armTitle(const QString &displayName, const QString &serial)
{
    return displayName == serial ? kArmTitlePrefix + serial : displayName;
}

// Reads the provisioning status from the TXT data again, because DiscoveryArmFacts keeps only the
// blocked flag and not the reason. A service that does not block gives an empty string.
QString blockedTextFor(const MdnsService &service)
{
    const ProductProvisioningStatus status = ProductProvisioningStatus::fromMdns(service.txt);
    return status.blocksConnection() ? ManualRobotDiscoveryService::provisioningBlockText(status.reason()) : QString();
}

} // namespace

QString DiscoveryListBuilder::slotLabel(ArmSlot slot)
{
    return label(slot);
}

QList<MdnsService> DiscoveryListBuilder::listedServices() const
{
    QList<MdnsService> listed;
    for (const MdnsService &service : _inputs.services) {
        // This filter is what lets showUnreachableBanner dereference controllerIdOf without a
        // test; loosening it would break that loop.
        if (controllerIdOf(service)) {
            listed.append(service);
        }
    }
    return listed;
}

// The parts add up: 100 for holding the last connected arm, 50 for being just provisioned and 10
// for each favorite serial. A controller with the last arm, which is also a favorite, and one more
// favorite scores 100 + 10 + 10 = 120 and stands above a just provisioned one with 50. Six
// favorites, at 60, would also outrank that one.
int DiscoveryListBuilder::displayScore(const MdnsService &service) const
{
    const QStringList serials = getAvailableSerials(service);
    const RobotQuickAccessState &memory = _inputs.quickAccess;
    int score = 0;
    // Serial and controller id must both match, so an arm that now shows up under another
    // controller does not lift that controller by 100.
    if (memory.lastConnectedSerial && serials.contains(*memory.lastConnectedSerial) &&
        controllerIdOf(service) == memory.lastConnectedControllerId) {
        score += 100;
    }
    for (const QString &serial : serials) {
        if (memory.favoriteSerials.contains(serial)) {
            score += 10;
        }
    }
    if (_inputs.justProvisionedKey && getServiceKey(service) == *_inputs.justProvisionedKey) {
        score += 50;
    }
    return score;
}

QList<MdnsService> DiscoveryListBuilder::sortedForDisplay() const
{
    QList<MdnsService> ordered = listedServices();
    // Controllers with equal scores keep the order in which discovery listed them, so with most
    // scores at 0 the list does not shuffle on a rebuild.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [this](const MdnsService &a, const MdnsService &b) { return displayScore(a) > displayScore(b); });
    return ordered;
}

// Orders the arms inside one controller by the same 100 and 10 weights, but looks at the serial
// alone. For B, A, C with B last connected and C a favorite the result is B (100), C (10), A (0).
QStringList DiscoveryListBuilder::sortSerialsForDisplay(const QStringList &serials) const
{
    const RobotQuickAccessState &memory = _inputs.quickAccess;
    auto score = [&memory](const QString &serial) {
        // An absent last serial compares unequal to every string, so no separate test is needed
        // before the comparison.
        return (memory.lastConnectedSerial == serial ? 100 : 0) + (memory.favoriteSerials.contains(serial) ? 10 : 0);
    };
    QStringList sorted = serials;
    std::stable_sort(sorted.begin(), sorted.end(), [&score](const QString &a, const QString &b) {
        const int scoreA = score(a);
        const int scoreB = score(b);
        // Equal scores fall back to the serial in ascending order, which makes the result
        // independent of the order the controller reports.
        return scoreA != scoreB ? scoreA > scoreB : a < b;
    });
    return sorted;
}

// Looks for the controller that still lists the remembered arm. Stored but empty strings count as
// nothing remembered, so they cannot match a service by accident. The first hit in the given order
// wins, which is why _rebuild passes the sorted list.
std::optional<std::pair<MdnsService, QString>>
DiscoveryListBuilder::findLastConnectedMatch(const QList<MdnsService> &ordered) const
{
    const RobotQuickAccessState &memory = _inputs.quickAccess;
    if (!memory.lastConnectedSerial || memory.lastConnectedSerial->isEmpty() || !memory.lastConnectedControllerId ||
        memory.lastConnectedControllerId->isEmpty()) {
        return std::nullopt;
    }
    for (const MdnsService &service : ordered) {
        if (controllerIdOf(service) == memory.lastConnectedControllerId &&
            getAvailableSerials(service).contains(*memory.lastConnectedSerial)) {
            return std::make_pair(service, *memory.lastConnectedSerial);
        }
    }
    return std::nullopt;
}

// One unreachable listed controller is enough for the banner; services without a controller id
// have no influence on it.
bool DiscoveryListBuilder::showUnreachableBanner() const
{
    for (const MdnsService &service : listedServices()) {
        if (_inputs.health.statusFor(*controllerIdOf(service)) == MdnsEndpointHealth::unreachable) {
            return true;
        }
    }
    return false;
}

// Collects what the cards and rows need to know about one arm, so that name, slot and block rules
// are worked out in one place. The arm is identified by its serial; the service supplies only the
// remote name and the TXT data.
DiscoveryArmFacts DiscoveryListBuilder::armFacts(const MdnsService &service, const QString &serial) const
{
    DiscoveryArmFacts facts;
    facts.serial = serial;
    facts.remoteName = getRemoteRobotDisplayName(service, serial);
    facts.displayName = resolveRobotDisplayName(_inputs.acknowledgedNames, _inputs.aliases, facts.remoteName, serial);
    // A serial without a saved configuration gets a default DeviceConfig, and that default's slot
    // is then the one tested for occupancy below.
    facts.config = _inputs.deviceConfigs.value(serial, DeviceConfig());
    // Searches all slots by serial instead of looking only at the configured one, since the arm
    // may be connected in a slot other than the one its configuration now names.
    for (const auto &[slot, connection] : _inputs.connectedArms) {
        if (connection.serial() == serial) {
            facts.connectedSlot = slot;
            break;
        }
    }
    // An arm that is connected itself is never marked as occupied. Otherwise the slot it is
    // configured for decides: with arm A set to left and arm B connected there, A is occupied;
    // with that slot empty, it is not.
    if (!facts.connectedSlot) {
        const std::optional<ArmConnection> holder = _inputs.connectedArms.get(facts.config.armSlot());
        facts.occupied = holder && holder->serial() != serial;
    }
    facts.blocked = ProductProvisioningStatus::fromMdns(service.txt).blocksConnection();
    facts.favorite = _inputs.quickAccess.favoriteSerials.contains(serial);
    return facts;
}

// Joins all addresses for use inside a longer line, so it has no "IP:" prefix, unlike
// buildIpSummary.
QString DiscoveryListBuilder::buildIpLabel(const QStringList &addresses)
{
    return addresses.isEmpty() ? QStringLiteral("无可用 IP") : addresses.join(QStringLiteral(" / "));
}

// Makes a complete detail line. One address reads "IP: a", two read "可用 IP: a / b", and none reads
// as the network not being ready.
QString DiscoveryListBuilder::buildIpSummary(const QStringList &addresses)
{
    if (addresses.isEmpty()) {
        return QStringLiteral("IP: 网络未就绪");
    }
    if (addresses.size() == 1) {
        return QStringLiteral("IP: ") + addresses.first();
    }
    return QStringLiteral("可用 IP: ") + addresses.join(QStringLiteral(" / "));
}

// Capability is tested first, so a controller without OTA gets the "not enabled" text whatever
// state it reports. A state missing from the table, "idle" among them, is shown as 空闲.
QString DiscoveryListBuilder::formatOtaStateLabel(const QString &state, bool capable)
{
    if (!capable) {
        return QStringLiteral("未启用 OTA");
    }
    static const QMap<QString, QString> labels{{QStringLiteral("uploading"), QStringLiteral("上传中")},
                                               {QStringLiteral("uploaded"), QStringLiteral("已上传")},
                                               {QStringLiteral("applying"), QStringLiteral("应用中")},
                                               {QStringLiteral("success"), QStringLiteral("成功")},
                                               {QStringLiteral("failed"), QStringLiteral("失败")},
                                               {QStringLiteral("rollback_failed"), QStringLiteral("恢复失败")},
                                               {QStringLiteral("rolled_back"), QStringLiteral("已回滚")}};
    return labels.value(state, QStringLiteral("空闲"));
}

// The OTA part is added only when it tells something new: a capable controller in state "failed"
// gives "固件: X | OTA: 失败", while "idle" and "success" leave just the version. A state outside the
// label table still gets the suffix, with the text 空闲.
QString DiscoveryListBuilder::buildFirmwareSummary(const MdnsService &service)
{
    QString line = QStringLiteral("固件: ") + getServiceFirmwareVersion(service);
    const bool capable = isServiceOtaCapable(service);
    const QString state = getServiceOtaState(service);
    if (capable && state != QStringLiteral("idle") && state != QStringLiteral("success")) {
        line += QStringLiteral(" | OTA: ") + formatOtaStateLabel(state, capable);
    }
    return line;
}

// Builds the card for the pair found by findLastConnectedMatch. Its button depends on an address,
// the block and a wired connect flow; unlike the list cards it does not look at connectedSlot or
// occupied.
QVariantMap DiscoveryListBuilder::quickConnectCard(const MdnsService &service, const QString &serial) const
{
    const QStringList addresses = getIpsFromService(service);
    const std::optional<QString> primary = getPrimaryIpFromService(service);
    const QString hostName = getServiceDisplayName(service, primary);
    const DiscoveryArmFacts facts = armFacts(service, serial);
    const QString version = getServiceFirmwareVersion(service);

    QString addressPart;
    // The host name can be the primary address itself; that address is then printed once. With a
    // real name the line reads "name · a / b".
    if (addresses.isEmpty()) {
        addressPart = QStringLiteral("网络未就绪");
    } else if (primary && hostName == *primary) {
        addressPart = *primary;
    } else {
        addressPart = hostName + QStringLiteral(" · ") + buildIpLabel(addresses);
    }
    QString firstLine = QStringLiteral("上次连接 · ") + addressPart;
    if (!version.isEmpty()) {
        firstLine += QStringLiteral(" · 固件 ") + version;
    }
    const bool connectEnabled = primary.has_value() && !facts.blocked && _inputs.canConnect;
    // The same arm can also appear in the controller list, so the keys here use the "saved"
    // prefixes to stay distinct from the "discovery.config." and "discovery.host." keys there.
    return {{QStringLiteral("serial"), serial},
            {QStringLiteral("controllerId"), controllerIdOf(service).value_or(QString())},
            {QStringLiteral("title"), armTitle(facts.displayName, serial)},
            {QStringLiteral("addressLine"), firstLine},
            {QStringLiteral("configSummary"), describeDeviceConfig(facts.config)},
            {QStringLiteral("blockedText"), facts.blocked ? blockedTextFor(service) : QString()},
            {QStringLiteral("configKey"), QStringLiteral("discovery.saved-config.") + serial},
            {QStringLiteral("connectKey"), QStringLiteral("discovery.saved.") + serial},
            {QStringLiteral("connectLabel"), facts.blocked ? kBlockedLabel : QStringLiteral("连接")},
            {QStringLiteral("connectEnabled"), connectEnabled}};
}

// Adds the favorite, settings and rename entries shared by single cards and rows. Renaming needs
// both the caller's condition and a wired naming flow: a single card passes whether it has a
// primary address, a row passes true.
void DiscoveryListBuilder::_addArmButtons(QVariantMap &entry, const DiscoveryArmFacts &facts, bool renameEnabled) const
{
    entry.insert(QStringLiteral("favorite"), facts.favorite);
    entry.insert(QStringLiteral("favoriteKey"), QStringLiteral("discovery.favorite.") + facts.serial);
    entry.insert(QStringLiteral("favoriteTooltip"),
                 facts.favorite ? QStringLiteral("取消常用") : QStringLiteral("设为常用"));
    entry.insert(QStringLiteral("configKey"), QStringLiteral("discovery.config.") + facts.serial);
    entry.insert(QStringLiteral("renameKey"), QStringLiteral("discovery.rename.") + facts.serial);
    entry.insert(QStringLiteral("renameEnabled"), renameEnabled && _inputs.canRename);
}

// Upgrades belong to the controller and are tracked by service key, so a multi-arm card carries
// one button for all its arms.
void DiscoveryListBuilder::_addFirmwareButton(QVariantMap &entry, const MdnsService &service) const
{
    const QString key = getServiceKey(service);
    const bool running = _inputs.firmwareUpgradesRunning.contains(key);
    entry.insert(QStringLiteral("firmwareKey"), QStringLiteral("discovery.firmware.") + key);
    entry.insert(QStringLiteral("firmwareLabel"), running ? QStringLiteral("升级中") : QStringLiteral("固件升级"));
    // The accent only marks OTA capability; it does not decide whether the button is enabled.
    entry.insert(QStringLiteral("firmwareAccent"), isServiceOtaCapable(service));
    entry.insert(QStringLiteral("firmwareEnabled"),
                 getPrimaryIpFromService(service).has_value() && !running && _inputs.canStartFirmware);
}

// Merges controller and arm into one card, since a controller with a single arm needs no nested
// row.
QVariantMap DiscoveryListBuilder::_singleArmCard(const MdnsService &service, const QString &serial) const
{
    const QStringList addresses = getIpsFromService(service);
    const std::optional<QString> primary = getPrimaryIpFromService(service);
    const QString hostName = getServiceDisplayName(service, primary);
    const DiscoveryArmFacts facts = armFacts(service, serial);

    QStringList details;
    // A name that merely repeats the primary address is left out, because the IP line below
    // already shows it.
    if (primary && hostName != *primary) {
        details << QStringLiteral("设备: ") + hostName;
    }
    details << buildIpSummary(addresses) << buildFirmwareSummary(service);

    // The first matching state names the button: blocked, then connected, then occupied. A blocked
    // arm therefore shows 待配置产品档案 here even while it is connected.
    QString connectLabel = QStringLiteral("连接机械臂");
    if (facts.blocked) {
        connectLabel = kBlockedLabel;
    } else if (facts.connectedSlot) {
        connectLabel = QStringLiteral("已连接") + slotLabel(*facts.connectedSlot);
    } else if (facts.occupied) {
        connectLabel = slotLabel(facts.config.armSlot()) + QStringLiteral("已占用");
    }
    // Kept apart from the label: without an address or a connect flow the text stays 连接机械臂, but
    // the button is disabled.
    const bool enabled = primary && !facts.blocked && !facts.connectedSlot && !facts.occupied && _inputs.canConnect;
    QVariantMap card{{QStringLiteral("kind"), QStringLiteral("single")},
                     {QStringLiteral("serial"), serial},
                     {QStringLiteral("controllerId"), getServiceKey(service)},
                     {QStringLiteral("title"), armTitle(facts.displayName, serial)},
                     {QStringLiteral("serialLine"), QStringLiteral("序列号 ") + serial},
                     {QStringLiteral("detailLines"), details},
                     {QStringLiteral("blockedText"), facts.blocked ? blockedTextFor(service) : QString()},
                     {QStringLiteral("configSummary"), describeDeviceConfig(facts.config)},
                     {QStringLiteral("connectKey"), QStringLiteral("discovery.host.") + serial},
                     {QStringLiteral("connectLabel"), connectLabel},
                     {QStringLiteral("connectEnabled"), enabled}};
    _addArmButtons(card, facts, primary.has_value());
    _addFirmwareButton(card, service);
    return card;
}

// Builds one arm's entry inside a multi-arm card. Connected and occupied come before blocked in
// the label, so a connected arm that is also blocked shows its slot here, where _singleArmCard
// would show the block. blockedText is filled in either case.
QVariantMap DiscoveryListBuilder::_armRow(const MdnsService &service, const QString &serial) const
{
    const DiscoveryArmFacts facts = armFacts(service, serial);
    QString connectLabel = QStringLiteral("连接");
    if (facts.connectedSlot) {
        connectLabel = QStringLiteral("已连接") + slotLabel(*facts.connectedSlot);
    } else if (facts.occupied) {
        connectLabel = slotLabel(facts.config.armSlot()) + QStringLiteral("已占用");
    } else if (facts.blocked) {
        connectLabel = kBlockedLabel;
    }
    // Any address of the controller will do here, whereas the single card asks for a primary one.
    const bool enabled = !getIpsFromService(service).isEmpty() && !facts.blocked && !facts.connectedSlot &&
                         !facts.occupied && _inputs.canConnect;
    QVariantMap row{
        {QStringLiteral("serial"), serial},
        {QStringLiteral("controllerId"), getServiceKey(service)},
        {QStringLiteral("key"), QStringLiteral("discovery.arm.") + serial},
        {QStringLiteral("title"), armTitle(facts.displayName, serial)},
        {QStringLiteral("serialLine"), QStringLiteral("序列号 ") + serial},
        {QStringLiteral("configSummary"), describeDeviceConfig(facts.config)},
        {QStringLiteral("blockedText"), facts.blocked ? blockedTextFor(service) : QString()},
        {QStringLiteral("connectKey"), QStringLiteral("discovery.arm.") + serial + QStringLiteral(".connect")},
        {QStringLiteral("connectLabel"), connectLabel},
        {QStringLiteral("connectEnabled"), enabled}};
    _addArmButtons(row, facts, true);
    return row;
}

// Also serves a controller that lists no arms: the count line then says 0 and arms is an empty
// list. The title is the controller's name, as each arm has its own title in its row.
QVariantMap DiscoveryListBuilder::_multiArmCard(const MdnsService &service) const
{
    const QStringList serials = sortSerialsForDisplay(getAvailableSerials(service));
    const std::optional<QString> primary = getPrimaryIpFromService(service);
    QVariantList rows;
    for (const QString &serial : serials) {
        rows.append(_armRow(service, serial));
    }
    QVariantMap card{{QStringLiteral("kind"), QStringLiteral("multi")},
                     {QStringLiteral("controllerId"), getServiceKey(service)},
                     {QStringLiteral("key"), QStringLiteral("discovery.host.") + getServiceKey(service)},
                     {QStringLiteral("title"), getServiceDisplayName(service, primary)},
                     {QStringLiteral("countLine"),
                      QStringLiteral("可连接机械臂 ") + QString::number(serials.size()) + QStringLiteral(" 台")},
                     {QStringLiteral("detailLines"),
                      QStringList{buildIpSummary(getIpsFromService(service)), buildFirmwareSummary(service)}},
                     {QStringLiteral("arms"), rows}};
    _addFirmwareButton(card, service);
    return card;
}

// Exactly one serial selects the single card; none or several select the multi card. The highlight
// is added afterwards so that both kinds carry the same keys.
QVariantMap DiscoveryListBuilder::controllerCard(const MdnsService &service) const
{
    const QStringList serials = getAvailableSerials(service);
    QVariantMap card = serials.size() == 1 ? _singleArmCard(service, serials.first()) : _multiArmCard(service);
    const bool justProvisioned = _inputs.justProvisionedKey && getServiceKey(service) == *_inputs.justProvisionedKey;
    card.insert(QStringLiteral("highlighted"), justProvisioned);
    card.insert(QStringLiteral("justProvisionedChip"),
                justProvisioned ? QStringLiteral("刚完成配网，选择后连接") : QString());
    return card;
}

// Keeps the order it is given, so the caller must sort first.
QVariantList DiscoveryListBuilder::controllerCards(const QList<MdnsService> &ordered) const
{
    QVariantList cards;
    for (const MdnsService &service : ordered) {
        cards.append(controllerCard(service));
    }
    return cards;
}

} // namespace kestrix
