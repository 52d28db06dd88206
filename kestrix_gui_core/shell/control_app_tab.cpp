/*
 * Turns what the shell knows of the connection into a tab list and keeps the selection on a
 * sensible tab when that list changes. The inputs struct answers whether an arm and its camera are
 * there, the layout function builds the ordered list, and the sync function maps an index from the
 * old list to the new one. Nothing here holds state.
 */
#include "kestrix_gui_core/shell/control_app_tab.h"

#include <algorithm>

namespace kestrix {

namespace {

constexpr auto kConnectedStatus = "已连接";

} // namespace

QString controlAppTabName(ControlAppTab tab)
{
    switch (tab) {
    case ControlAppTab::connection:
        return QStringLiteral("connection");
    case ControlAppTab::joints:
        return QStringLiteral("joints");
    case ControlAppTab::pose:
        return QStringLiteral("pose");
    case ControlAppTab::interaction:
        return QStringLiteral("interaction");
    case ControlAppTab::camera:
        return QStringLiteral("camera");
    case ControlAppTab::apps:
        return QStringLiteral("apps");
    case ControlAppTab::logs:
        break;
    }
    return QStringLiteral("logs");
}

QList<ControlAppTab> controlAppTabsForLayout(bool compact, bool cameraAvailable)
{
    QList<ControlAppTab> tabs{ControlAppTab::connection};
    if (!compact) {
        tabs << ControlAppTab::joints << ControlAppTab::pose;
    }
    tabs << ControlAppTab::interaction;
    if (cameraAvailable) {
        tabs << ControlAppTab::camera;
    }
    tabs << ControlAppTab::apps << ControlAppTab::logs;
    return tabs;
}

bool ShellConnectionInputs::connected() const
{
    // Either sign is enough: an active arm with exactly this status text counts as connected even
    // when no slot is listed.
    return connectedArmCount() > 0 || activeArmStatus == QString::fromUtf8(kConnectedStatus);
}

bool ShellConnectionInputs::cameraAvailable() const
{
    const QString mode = selectedRobot.value(QStringLiteral("camera_connection_mode")).toString();
    const bool cameraDisconnected = mode == QStringLiteral("disconnected");
    const bool hasCameraId = !selectedRobot.value(QStringLiteral("camera_id")).toString().isEmpty();
    return connected() && !cameraDisconnected && hasCameraId;
}

int syncedTabIndex(const QList<ControlAppTab> &previous, int selectedIndex, const QList<ControlAppTab> &next)
{
    if (previous.isEmpty() || next.isEmpty()) {
        return std::max(0, selectedIndex);
    }
    // The early return above guarantees a last index, so the clamp has a valid range: 9 in a list
    // of six tabs becomes 5.
    ControlAppTab tab = previous.at(std::clamp(selectedIndex, 0, int(previous.size()) - 1));
    if (!next.contains(tab)) {
        // Example: pose at index 2 of a wide list is lost in the compact list connection,
        // interaction, apps, logs, so the result is 1.
        tab = (tab == ControlAppTab::joints || tab == ControlAppTab::pose) ? ControlAppTab::interaction
                                                                           : ControlAppTab::apps;
    }
    return int(next.indexOf(tab));
}

} // namespace kestrix
