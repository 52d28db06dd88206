#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace kestrix {

// The tabs of the main window, in their order.
enum class ControlAppTab { connection, joints, pose, interaction, camera, apps, logs };

QString controlAppTabName(ControlAppTab tab);

// The visible tabs: connection first, joints and pose only in a wide window, camera only while
// available, apps and logs always.
QList<ControlAppTab> controlAppTabsForLayout(bool compact, bool cameraAvailable);

// What the shell reads of the robot state to decide which tabs exist and what they show.
struct ShellConnectionInputs {
    QStringList connectedSlots;  // slot names of the connected arms ("left", "right")
    QStringList connectedArmIds; // their arm ids, in the same order (may be empty texts)
    QString activeArmStatus;     // the active arm's status text
    QVariantMap selectedRobot;   // the selected-robot record ("camera_connection_mode", "camera_id")

    int connectedArmCount() const { return int(connectedSlots.size()); }
    bool connected() const;
    bool cameraAvailable() const;
};

// Where the selection goes when the visible tabs change: the same tab when it is still there;
// joints and pose fall back to interaction, any other lost tab to apps. Returns the new index.
int syncedTabIndex(const QList<ControlAppTab> &previous, int selectedIndex, const QList<ControlAppTab> &next);

} // namespace kestrix
