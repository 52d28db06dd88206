import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Kestrix

// The notice area at the bottom of a window: draws the messenger's current notice and forwards
// the operator's swipe, tap and action. Its keys are the notice's own, for the diagnostics.
Item {
    id: host

    property SnackBarMessenger messenger

    anchors.left: parent ? parent.left : undefined
    anchors.right: parent ? parent.right : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    height: bar.visible ? bar.height + 2 * AppTheme.elementSpacing : 0

    function toneColor(tone) {
        switch (tone) {
        case "error":
        case "critical":
            return AppTheme.error;
        case "warning":
            return Material.color(Material.Orange);
        case "info":
            return Material.color(Material.BlueGrey);
        case "success":
            return Material.color(Material.Green);
        default:
            return AppTheme.card;
        }
    }

    Rectangle {
        id: bar
        Diag.key: host.messenger ? host.messenger.currentKey : ""
        visible: host.messenger !== null && host.messenger.hasCurrent
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: AppTheme.elementSpacing
        width: Math.min(parent.width - 2 * AppTheme.pagePadding, 720 * AppTheme.wScale)
        height: column.implicitHeight + 2 * AppTheme.elementSpacing
        radius: AppTheme.buttonRadius
        color: host.messenger ? host.toneColor(host.messenger.currentTone) : AppTheme.card

        Column {
            id: column
            Diag.key: host.messenger ? host.messenger.currentControlId : ""
            anchors.left: parent.left
            anchors.right: action.visible ? action.left : parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.margins: AppTheme.elementSpacing

            Repeater {
                model: host.messenger ? host.messenger.currentLines : []
                Label {
                    width: column.width
                    text: modelData
                    wrapMode: Text.WordWrap
                    font.bold: index === 0 && host.messenger.currentBoldFirstLine
                    font.pixelSize: AppTheme.bodySize
                    color: AppTheme.textOnSurface
                }
            }
        }

        AppButton {
            id: action
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            anchors.rightMargin: AppTheme.elementSpacing
            visible: host.messenger !== null && host.messenger.currentActionLabel !== ""
            text: host.messenger ? host.messenger.currentActionLabel : ""
            flat: true
            onClicked: host.messenger.triggerCurrentAction()
        }

        TapHandler {
            onTapped: host.messenger.dismissCurrent("dismiss")
        }
        DragHandler {
            id: swipe
            target: null
            xAxis.enabled: true
            yAxis.enabled: false
            onActiveChanged: {
                if (!active && Math.abs(translation.x) > bar.width / 4)
                    host.messenger.dismissCurrent("swipe");
            }
        }
    }
}
