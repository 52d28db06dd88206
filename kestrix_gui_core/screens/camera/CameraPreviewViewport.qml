import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Kestrix

// The camera picture, full on the camera page and compact in the floating window: the decoded frame filling a
// black rounded area, or a spinner or camera-off icon with the centre message, status pills along the bottom and
// a title pill in the top-left corner. Stateless: CameraPreviewViewportState derives every text.
Rectangle {
    id: viewport

    property bool compact: false
    property real cornerRadius: 20
    readonly property alias viewportState: viewportState

    color: "black"
    radius: cornerRadius
    border.width: 1
    border.color: Qt.rgba(1, 1, 1, 0.12)
    clip: true

    CameraPreviewViewportState {
        id: viewportState
        compact: viewport.compact
    }

    // The picture stays inside the border; the rounded corners are the frame's own black.
    Item {
        id: pictureArea
        anchors.fill: parent
        anchors.margins: 1

        CameraFrameItem {
            id: frameItem
            objectName: "cameraFrame"
            anchors.fill: parent
            visible: viewportState.hasFrame
            image: viewportState.image
            cornerRadius: Math.max(0, viewport.cornerRadius - 1)
        }
    }

    ColumnLayout {
        anchors.centerIn: parent
        width: parent.width - 2 * AppTheme.pagePadding
        visible: !viewportState.hasFrame
        spacing: AppTheme.elementSpacing

        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            visible: viewportState.spinner
            running: visible
            Layout.preferredWidth: (viewport.compact ? 48 : 60) * AppTheme.rScale
            Layout.preferredHeight: Layout.preferredWidth
        }
        ShellIcon {
            Layout.alignment: Qt.AlignHCenter
            visible: !viewportState.spinner
            name: "videocam_off"
            color: Qt.rgba(1, 1, 1, 0.45)
            width: (viewport.compact ? 68 : 108) * AppTheme.rScale
            height: width
        }
        Label {
            objectName: "centerMessage"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: viewportState.centerMessage
            color: "#BDBDBD"
            font.pixelSize: viewport.compact ? AppTheme.smallSize : AppTheme.bodySize
        }
    }

    component StatusPill: Rectangle {
        property string text
        property color textColor: "white"
        implicitWidth: pillText.implicitWidth + (viewport.compact ? 12 : 16) * AppTheme.wScale
        implicitHeight: pillText.implicitHeight + (viewport.compact ? 4 : 8) * AppTheme.hScale
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.55)
        border.width: 1
        border.color: Qt.rgba(textColor.r, textColor.g, textColor.b, 0.5)
        Label {
            id: pillText
            anchors.centerIn: parent
            text: parent.text
            color: parent.textColor
            font.pixelSize: viewport.compact ? AppTheme.smallSize - 1 : AppTheme.smallSize
        }
    }

    Flow {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: (viewport.compact ? 16 : 24) * AppTheme.rScale
        spacing: AppTheme.elementSpacing / 2
        StatusPill {
            objectName: "badgePill"
            text: viewportState.badge
            textColor: viewportState.statusColor
        }
        StatusPill {
            objectName: "freshnessPill"
            text: viewportState.freshness
            textColor: Qt.rgba(1, 1, 1, 0.85)
        }
        StatusPill {
            objectName: "ratePill"
            visible: viewportState.rate !== ""
            text: viewportState.rate
            textColor: Qt.rgba(1, 1, 1, 0.85)
        }
    }

    Rectangle {
        visible: titleText.text !== ""
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: (viewport.compact ? 10 : 16) * AppTheme.rScale
        implicitWidth: titleText.implicitWidth + 16 * AppTheme.wScale
        implicitHeight: titleText.implicitHeight + 6 * AppTheme.hScale
        radius: height / 2
        color: Qt.rgba(0, 0, 0, 0.6)
        Label {
            id: titleText
            anchors.centerIn: parent
            text: viewportState.title
            color: "white"
            font.pixelSize: AppTheme.smallSize
        }
    }
}
